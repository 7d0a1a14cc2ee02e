// Running test code as another user: `nobody` when the tests run as root.
// A test that does so first asks whether that user can reach what it needs,
// since a clone may lie below a folder closed to other users.
#ifndef VQ_TESTS_SUPPORT_UNPRIVILEGED_H_
#define VQ_TESTS_SUPPORT_UNPRIVILEGED_H_

#ifndef _WIN32
#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vq::test {

inline constexpr uid_t kNobody = 65534;
// Status of a child that could not become the unprivileged user.
inline constexpr int kCannotDrop = 99;

// In a child: becomes `nobody` when running as root; the test's own user
// stays, who may not write what the test made read-only either.
inline bool DropPrivileges() {
  if (::geteuid() != 0) return true;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0 &&
         ::geteuid() != 0;
}

// Runs `job` in a child as the unprivileged user and returns its exit
// status; kCannotDrop when root could not drop its privileges here.
inline int AsUnprivileged(const std::function<int()>& job) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(DropPrivileges() ? job() : kCannotDrop);
  int raw = 0;
  ::waitpid(child, &raw, 0);
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// The first of `paths` the unprivileged user cannot reach (search every
// folder above it, read it, and enter or run it), "" when it reaches all;
// nullopt when root could not drop its privileges here.
inline std::optional<std::string> FirstUnreachable(const std::vector<std::string>& paths) {
  const int status = AsUnprivileged([&paths] {
    for (std::size_t i = 0; i < paths.size(); ++i) {
      if (::access(paths[i].c_str(), R_OK | X_OK) != 0) return static_cast<int>(i) + 1;
    }
    return 0;
  });
  if (status == kCannotDrop) return std::nullopt;
  if (status == 0) return "";
  if (status > 0 && static_cast<std::size_t>(status) <= paths.size()) return paths[status - 1];
  return "(the probe of " + std::to_string(paths.size()) + " paths died)";
}

}  // namespace vq::test

#endif  // _WIN32
#endif  // VQ_TESTS_SUPPORT_UNPRIVILEGED_H_
