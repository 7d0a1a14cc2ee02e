// Calls UpDate the way a host does: consumer ROOT PACKAGE... prints and
// returns UpDate's result.
#include <cstdio>
#include <cstring>
#include <vector>

#include "vqupdate/vqupdate.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: consumer ROOT PACKAGE...\n");
    return 2;
  }
  std::vector<PackageEntry> packages(argc - 2);
  for (int i = 2; i < argc; ++i) {
    if (std::strlen(argv[i]) >= VQ_PATH_CAPACITY) return 2;
    std::strcpy(packages[i - 2].path, argv[i]);
  }
  UpdateOptions options{};
  options.packageCount = static_cast<uint32_t>(packages.size());
  const int32_t result = UpDate(argv[1], &options, packages.data(), 0, 0);
  std::printf("UpDate returned %d\n", static_cast<int>(result));
  return result;
}
