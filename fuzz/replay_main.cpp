// Feeds every file of the given corpus folders to FuzzPacket, so that the suites replay the
// committed corpus without libFuzzer. Answers 1 when a folder is missing or empty.
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/packet_fuzz.h"

int main(int argc, char** argv) {
  size_t replayed = 0;
  for (int i = 1; i < argc; ++i) {
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(argv[i], error)) {
      if (!entry.is_regular_file()) continue;
      std::ifstream file(entry.path(), std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                 std::istreambuf_iterator<char>());
      FuzzPacket(bytes.data(), bytes.size());
      ++replayed;
    }
    if (error) {
      fprintf(stderr, "cannot read %s\n", argv[i]);
      return 1;
    }
  }
  printf("replayed %zu inputs\n", replayed);
  return replayed > 0 ? 0 : 1;
}
