/*
 * Cuts a path at its last separator; without one, the output string stays untouched.
 */
#include "entry/package_paths.h"

namespace vq {

bool PackageDirectory(std::string_view path, std::string* directory) {
  const std::size_t last = path.find_last_of("\\/");
  if (last == std::string_view::npos) return false;
  directory->assign(path.substr(0, last));
  return true;
}

}  // namespace vq
