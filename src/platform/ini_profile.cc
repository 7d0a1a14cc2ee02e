/*
 * Applies the profile calls to text in memory and, outside Windows, to files named by path. A file
 * read loads the whole file and hands its text to the in-memory call. A file write checks the
 * target, edits the text in memory and replaces the file through a temporary sibling, unless the
 * file exists and its bytes would not change.
 */
#include "platform/ini_profile.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

#include "platform/durability.h"
#include "platform/paths.h"

namespace vq {

bool IniFindValue(std::string_view text, std::string_view section, std::string_view key,
                  std::string* value) {
  return IniDocument(text).FindValue(section, key, value);
}

std::string IniReadString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize) {
  return IniDocument(text).ReadString(section, key, defaultValue, bufferSize);
}

std::uint32_t IniReadInt(std::string_view text, std::string_view section, std::string_view key,
                         std::uint32_t defaultValue) {
  return IniDocument(text).ReadInt(section, key, defaultValue);
}

std::uint32_t IniParseUnsigned(std::string_view value) { return ParseProfileInteger(value); }

std::string IniWriteValue(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value) {
  IniDocument document(text);
  document.WriteValue(section, key, value);
  return document.Bytes();
}

#ifndef _WIN32

namespace {

// The whole file; false when it does not exist or cannot be read.
bool ReadWholeFile(const std::string& path, std::string* text) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // Opening a directory read-only succeeds, so it has to be turned away here.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return false;
  }
  text->clear();
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    // A signal arrived before any data was read; the read is simply repeated.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    text->append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

// Loops because write may take fewer bytes than asked: if 4096 of 10000 go out, the next round
// starts 4096 further on with 5904 left.
bool WriteAll(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, data, n);
    if (w < 0 && errno == EINTR) continue;
    // A result of zero counts as failure too, since repeating it might never end.
    if (w <= 0) return false;
    data += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Makes the rename itself durable, as the name is stored in the directory. The new file is already
// in place by then, so a failure here is not reported.
void SyncDirectory(const std::string& path) {
  int fd = ::open(DirectoryPart(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DurableSync(fd);
  ::close(fd);
}

// Writes the text to a temporary sibling, syncs it and renames it over the
// target, so that the target is always either the old or the new file.
bool ReplaceFile(const std::string& path, const std::string& text, mode_t mode) {
  const std::string temp = path + ".vqtmp";
  // O_TRUNC empties a temporary file left by an interrupted run.
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, text.data(), text.size());
  // The mode given to open is cut by the umask and ignored for a leftover file, so the wanted mode
  // is set explicitly, before the file takes the target's name.
  ok = ok && ::fchmod(fd, mode) == 0;
  ok = ok && DurableSync(fd) == 0;
  // The descriptor is closed whether or not the earlier steps succeeded.
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncDirectory(path);
  return true;
}

}  // namespace

std::string IniFileReadString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, std::size_t bufferSize,
                              const std::string& path) {
  std::string text;
  // A read that fails midway leaves its first bytes in text; clearing them makes the lookup give
  // the default.
  if (!ReadWholeFile(NormalizePath(path), &text)) text.clear();
  return IniReadString(text, section, key, defaultValue, bufferSize);
}

std::uint32_t IniFileReadInt(const std::string& section, const std::string& key,
                             std::uint32_t defaultValue, const std::string& path) {
  std::string text;
  if (!ReadWholeFile(NormalizePath(path), &text)) text.clear();
  return IniReadInt(text, section, key, defaultValue);
}

bool IniFileWriteString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path) {
  const std::string file = NormalizePath(path);
  std::string text;
  mode_t mode = 0644;
  struct stat st;
  bool exists = ::stat(file.c_str(), &st) == 0;
  if (exists) {
    // A rename needs write permission on the directory, not on the file, so without this test a
    // read-only file would be replaced.
    if (!S_ISREG(st.st_mode) || (st.st_mode & S_IWUSR) == 0) return false;
    if (!ReadWholeFile(file, &text)) return false;
    // Drops the file type and keeps the permission bits: 0100640 becomes 0640.
    mode = st.st_mode & 07777;
  } else if (errno != ENOENT) {
    // Only a missing file may be created; after any other stat error it is unknown what stands at
    // the path.
    return false;
  }
  std::string updated = IniWriteValue(text, section, key, value);
  if (exists && updated == text) return true;
  return ReplaceFile(file, updated, mode);
}

#endif  // !_WIN32

}  // namespace vq
