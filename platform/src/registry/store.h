// The registry's tree and its text file format.
//
//   ORVANE REGISTRY 1
//   K "HKEY_CLASSES_ROOT" "CLSID" "{...}"      a key, by its full path
//   V "" 1 s "text"                            a value of the key above:
//   V "Merit" 4 d 0x00200000                   name, type, then the data as a
//   V "Data" 3 x 0a0b0c                        string (s), a DWORD (d) or hex (x)
//
// Quoted strings hold printable ASCII; '"' and '\' are escaped with '\', and
// every other UTF-16 unit is written \uXXXX. The s form stands for the UTF-16
// text with one terminating null, the d form for 4 little-endian bytes. Blank
// lines and lines starting with '#' are ignored; an empty file is an empty
// store. Parsing is bounded (file size, depth, name lengths) and rejects
// anything else.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace orv::reg {

constexpr size_t kMaxFileSize = 64u << 20;
constexpr size_t kMaxDepth = 512;  // levels below a root
constexpr size_t kMaxKeyName = 255;
constexpr size_t kMaxValueName = 16383;

// The predefined roots, as their names appear in the file.
extern const char16_t* const kRootNames[4];

struct Value {
  std::u16string name;
  uint32_t type = 0;
  std::vector<uint8_t> data;
};

struct Key {
  std::u16string name;
  std::vector<Value> values;  // in the order they were first set
  // Subkeys by folded name: enumeration is in case-insensitive order.
  std::map<std::u16string, std::unique_ptr<Key>> children;

  Key* Child(const std::u16string& name) const;
  Value* FindValue(const std::u16string& name);
};

// ASCII case folding, as the registry compares names.
std::u16string Fold(const std::u16string& name);

// A fresh tree: the root key (no name) with the four predefined roots.
void InitTree(Key* root);
// Parses a store file into root (which is reset first). False for a damaged file.
bool Parse(const char* data, size_t size, Key* root);
std::string Serialize(const Key& root);

}  // namespace orv::reg
