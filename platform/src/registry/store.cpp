// The registry's text file format.
#include "registry/store.h"

#include <stdio.h>
#include <string.h>

#include <string_view>

namespace orv::reg {

// Turns a tree of keys and values into line-based text and back. Serialize walks the tree depth
// first and writes a line for each key with its full path, then that key's values. Parse resets
// the tree, checks the header and hands each later line to a Reader confined to that line: a K
// line selects the current key, creating what is missing, and a V line adds a value to it. Child
// maps are keyed by folded names, so insertion and lookup must both go through Fold. When Parse
// fails, root keeps what was read before the bad line.
const char16_t* const kRootNames[4] = {u"HKEY_CLASSES_ROOT", u"HKEY_CURRENT_USER", u"HKEY_LOCAL_MACHINE",
                                       u"HKEY_USERS"};

static const char kHeader[] = "ORVANE REGISTRY 1";

// Changes A to Z alone, so names that differ in the case of an accented letter stay distinct keys.
std::u16string Fold(const std::u16string& name) {
  std::u16string out = name;
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  }
  return out;
}

Key* Key::Child(const std::u16string& childName) const {
  auto it = children.find(Fold(childName));
  return it == children.end() ? nullptr : it->second.get();
}

// Scans in order and folds each stored name. The result points into the values vector, so adding
// or removing a value can invalidate it.
Value* Key::FindValue(const std::u16string& valueName) {
  std::u16string folded = Fold(valueName);
  for (Value& v : values) {
    if (Fold(v.name) == folded) return &v;
  }
  return nullptr;
}

// Clearing children destroys the whole old tree, so Key pointers taken from it earlier must not be
// used afterwards.
void InitTree(Key* root) {
  root->name.clear();
  root->values.clear();
  root->children.clear();
  for (const char16_t* name : kRootNames) {
    auto key = std::make_unique<Key>();
    key->name = name;
    root->children[Fold(name)] = std::move(key);
  }
}

// ---- Writing ----

static const char kHex[] = "0123456789abcdef";

static void PutQuoted(const std::u16string& text, std::string* out) {
  out->push_back('"');
  for (char16_t c : text) {
    if (c == u'"' || c == u'\\') {
      out->push_back('\\');
      out->push_back(char(c));
    } else if (c >= 0x20 && c < 0x7F) {
      out->push_back(char(c));
    } else {
      out->append("\\u");
      for (int shift = 12; shift >= 0; shift -= 4) out->push_back(kHex[(c >> shift) & 0xF]);
    }
  }
  out->push_back('"');
}

// The text of a value stored in the s form, when its bytes have that form.
static bool AsString(const Value& v, std::u16string* text) {
  const std::vector<uint8_t>& d = v.data;
  // Empty or odd-sized data cannot be whole UTF-16 units, so it goes to another form.
  if (d.size() < 2 || d.size() % 2 != 0) return false;
  size_t units = d.size() / 2;
  text->clear();
  for (size_t i = 0; i < units; ++i) {
    char16_t c = char16_t(d[2 * i] | (d[2 * i + 1] << 8));
    if (c == 0) {
      // The reader adds exactly one null at the end, so data with an earlier null is left to the
      // forms that keep raw bytes.
      if (i != units - 1) return false;
    } else {
      text->push_back(c);
    }
  }
  // Data with no terminator also gets through the loop and is refused here. Bytes 61 00 00 00 give
  // "a", 00 00 gives an empty text, and 61 00 alone fails.
  return d[d.size() - 1] == 0 && d[d.size() - 2] == 0;
}

// The path holds pointers to the names of the keys being visited; the push here and the pop at the
// end must stay paired, or later siblings get a wrong path. A key without values still gets its
// line, so it survives a reload.
static void PutKey(const Key& key, std::vector<const std::u16string*>* path, std::string* out) {
  path->push_back(&key.name);
  out->push_back('K');
  for (const std::u16string* part : *path) {
    out->push_back(' ');
    PutQuoted(*part, out);
  }
  out->push_back('\n');
  for (const Value& v : key.values) {
    out->append("V ");
    PutQuoted(v.name, out);
    out->push_back(' ');
    out->append(std::to_string(v.type));
    std::u16string text;
    // The s form is tried first whatever the type. A DWORD of 0x41 has bytes 41 00 00 00 and is
    // written as s "A"; the type number is kept and the reader rebuilds the same four bytes.
    if (AsString(v, &text)) {
      out->append(" s ");
      PutQuoted(text, out);
    } else if (v.type == 4 && v.data.size() == 4) {
      char buffer[16];
      uint32_t d = uint32_t(v.data[0]) | (uint32_t(v.data[1]) << 8) | (uint32_t(v.data[2]) << 16) |
                   (uint32_t(v.data[3]) << 24);
      snprintf(buffer, sizeof buffer, "0x%08x", d);
      out->append(" d ");
      out->append(buffer);
    } else {
      out->append(" x ");
      // Empty data leaves nothing after the space, which HexBytes accepts as zero bytes.
      for (uint8_t b : v.data) {
        out->push_back(kHex[b >> 4]);
        out->push_back(kHex[b & 0xF]);
      }
    }
    out->push_back('\n');
  }
  for (const auto& child : key.children) PutKey(*child.second, path, out);
  path->pop_back();
}

std::string Serialize(const Key& root) {
  std::string out = kHeader;
  out.push_back('\n');
  std::vector<const std::u16string*> path;
  for (const auto& top : root.children) PutKey(*top.second, &path, &out);
  return out;
}

// ---- Reading ----

namespace {

class Reader {
 public:
  Reader(const char* p, const char* end) : p_(p), end_(end) {}
  bool AtEnd() const { return p_ == end_; }
  // Moves on only when the character matches, so a caller can try several form letters in turn.
  bool Eat(char c) {
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }
  bool Quoted(std::u16string* out, size_t limit) {
    out->clear();
    if (!Eat('"')) return false;
    while (p_ != end_) {
      char c = *p_++;
      if (c == '"') return true;
      if (out->size() >= limit) return false;
      if (c == '\\') {
        if (p_ == end_) return false;
        char e = *p_++;
        if (e == '"' || e == '\\') {
          out->push_back(char16_t(e));
        } else if (e == 'u') {
          uint32_t v;
          if (!HexDigits(4, &v)) return false;
          out->push_back(char16_t(v));
        } else {
          return false;
        }
      } else if (c >= 0x20 && c < 0x7F) {
        out->push_back(char16_t(c));
      } else {
        // Bytes from 0x7F up fail whether char is signed or unsigned.
        return false;
      }
    }
    return false;
  }
  bool Number(uint32_t* out) {
    uint64_t v = 0;
    const char* start = p_;
    while (p_ != end_ && *p_ >= '0' && *p_ <= '9' && p_ - start < 10) v = v * 10 + uint64_t(*p_++ - '0');
    // At most ten digits are taken, so v cannot overflow 64 bits before this check. 4294967295
    // passes and 4294967296 fails.
    if (p_ == start || v > 0xFFFFFFFFu) return false;
    *out = uint32_t(v);
    return true;
  }
  bool HexDigits(int count, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < count; ++i) {
      int d;
      if (p_ == end_ || (d = Digit(*p_)) < 0) return false;
      v = (v << 4) | uint32_t(d);
      ++p_;
    }
    *out = v;
    return true;
  }
  bool HexBytes(std::vector<uint8_t>* out) {
    while (p_ != end_ && Digit(*p_) >= 0) {
      uint32_t b;
      // Digits must come in pairs: 0a0 fails on the single last digit.
      if (!HexDigits(2, &b)) return false;
      out->push_back(uint8_t(b));
    }
    return true;
  }
  static int Digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

 private:
  const char* p_;
  const char* end_;
};

// Each line is walked from the root, so a parent needs no line of its own before its child. The
// current key changes only when the whole line is good.
bool ParseKeyLine(Reader& r, Key* root, Key** current) {
  Key* key = root;
  size_t depth = 0;
  std::u16string part;
  while (!r.AtEnd()) {
    if (!r.Eat(' ') || !r.Quoted(&part, kMaxKeyName) || part.empty() || part.find(u'\\') != part.npos) {
      return false;
    }
    if (++depth > kMaxDepth + 1) return false;  // the root, then up to kMaxDepth levels
    Key* child = key->Child(part);
    if (!child) {
      // Only the predefined roots may stand at the top.
      if (key == root) return false;
      auto made = std::make_unique<Key>();
      // The first spelling is kept; a later line that differs only in ASCII case reaches the same
      // key.
      made->name = part;
      child = made.get();
      key->children[Fold(part)] = std::move(made);
    }
    key = child;
  }
  if (depth == 0) return false;
  *current = key;
  return true;
}

bool ParseValueLine(Reader& r, Key* key) {
  Value v;
  if (!key || !r.Eat(' ') || !r.Quoted(&v.name, kMaxValueName) || !r.Eat(' ') || !r.Number(&v.type) ||
      !r.Eat(' ')) {
    return false;
  }
  // A second value whose name differs only in ASCII case makes the file invalid rather than
  // replacing the first.
  if (key->FindValue(v.name)) return false;
  if (r.Eat('s')) {
    std::u16string text;
    if (!r.Eat(' ') || !r.Quoted(&text, kMaxFileSize)) return false;
    v.data.reserve((text.size() + 1) * 2);
    for (char16_t c : text) {
      v.data.push_back(uint8_t(c & 0xFF));
      v.data.push_back(uint8_t(c >> 8));
    }
    v.data.push_back(0);
    v.data.push_back(0);
  } else if (r.Eat('d')) {
    uint32_t d;
    if (!r.Eat(' ') || !r.Eat('0') || !r.Eat('x') || !r.HexDigits(8, &d)) return false;
    // Lowest byte first: 0x00200000 is stored as 00 00 20 00.
    for (int i = 0; i < 4; ++i) v.data.push_back(uint8_t(d >> (8 * i)));
  } else if (r.Eat('x')) {
    if (!r.Eat(' ') || !r.HexBytes(&v.data)) return false;
  } else {
    return false;
  }
  if (!r.AtEnd()) return false;
  key->values.push_back(std::move(v));
  return true;
}

}  // namespace

bool Parse(const char* data, size_t size, Key* root) {
  InitTree(root);
  if (size == 0) return true;  // a file just created, or cut to nothing: no keys yet
  if (size > kMaxFileSize) return false;
  const char* p = data;
  const char* end = data + size;
  bool first = true;
  Key* current = nullptr;
  while (p < end) {
    const char* eol = static_cast<const char*>(memchr(p, '\n', size_t(end - p)));
    const char* lineEnd = eol ? eol : end;
    const char* next = eol ? eol + 1 : end;
    // Accepts files with CRLF line ends.
    if (lineEnd > p && lineEnd[-1] == '\r') --lineEnd;
    std::string_view line(p, size_t(lineEnd - p));
    p = next;
    if (first) {
      // The header must be the very first line; blank lines and # lines are skipped only after it.
      if (line != kHeader) return false;
      first = false;
      continue;
    }
    if (line.empty() || line[0] == '#') continue;
    Reader r(line.data() + 1, line.data() + line.size());
    if (line[0] == 'K') {
      if (!ParseKeyLine(r, root, &current)) return false;
    } else if (line[0] == 'V') {
      if (!ParseValueLine(r, current)) return false;
    } else {
      return false;
    }
  }
  return !first;
}

}  // namespace orv::reg
