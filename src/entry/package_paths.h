// Paths of a package set as the host passes them: Windows paths whose
// separators may be '\' or '/'.
#ifndef VQ_ENTRY_PACKAGE_PATHS_H_
#define VQ_ENTRY_PACKAGE_PATHS_H_

#include <string>
#include <string_view>

namespace vq {

// Everything of path before its last separator ('\' or '/'); false when the
// path has no separator.
bool PackageDirectory(std::string_view path, std::string* directory);

}  // namespace vq

#endif  // VQ_ENTRY_PACKAGE_PATHS_H_
