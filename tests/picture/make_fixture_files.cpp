// picture_fixture_files DIR: writes the JPEG and GIF files of the picture tests into DIR (normally
// tests/picture/data, after a change to the fixtures or to the encoders).
#include <stdio.h>

#include "fixture_encoders.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s DIR\n", argv[0]);
    return 2;
  }
  for (const auto& [name, bytes] : orv::test::EncodeDataFiles()) {
    const std::string path = std::string(argv[1]) + "/" + name;
    if (bytes.empty() || !orv::test::WriteBytes(path, bytes)) {
      fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
      return 1;
    }
    printf("%s (%zu bytes)\n", path.c_str(), bytes.size());
  }
  return 0;
}
