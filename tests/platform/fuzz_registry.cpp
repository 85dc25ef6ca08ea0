// Fuzzes the registry's store parser: no input may crash it, and whatever it
// accepts must write back to text that reads to the same tree.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "registry/store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  orv::reg::Key root;
  if (!orv::reg::Parse(reinterpret_cast<const char*>(data), size, &root)) return 0;
  std::string text = orv::reg::Serialize(root);
  orv::reg::Key again;
  if (!orv::reg::Parse(text.data(), text.size(), &again)) abort();
  if (orv::reg::Serialize(again) != text) abort();
  return 0;
}
