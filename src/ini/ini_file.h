// An INI file held whole in memory: read and parsed once, queried and edited
// as an IniDocument (the profile rules of ini_document.h), and written back
// by one atomic replace. Reading a file once means every value of a run comes
// from one version of it, and a file that cannot be read is told apart from
// a missing one.
#ifndef VQ_INI_INI_FILE_H_
#define VQ_INI_INI_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include "ini/ini_document.h"
#include "platform/platform.h"

namespace vq {

class IniFile {
 public:
  // Reads and writes through `platform`.
  IniFile(std::string path, Platform& platform) : platform_(&platform), path_(std::move(path)) {}

  // Reads the whole file. A missing file is an empty one; false (and an empty
  // image) when the file exists but cannot be opened or read.
  bool Load();

  // GetPrivateProfileStringA / GetPrivateProfileIntA on the image.
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& defaultValue, std::size_t bufferSize) const;
  std::uint32_t ReadInt(const std::string& section, const std::string& key,
                        std::uint32_t defaultValue) const;
  // WritePrivateProfileStringA on the image; nothing reaches the file before Save.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  // True when the image differs from what Load read.
  bool Modified() const { return written_ && document_.Bytes() != loaded_; }
  // Replaces the file with the image through a flushed temporary sibling, so
  // that the file always holds its old or its new contents. Does nothing when
  // the image is unchanged. False when the replace fails (a read-only file
  // fails, as under Windows): the file is then as it was.
  bool Save();

 private:
  Platform* platform_;
  std::string path_;
  IniDocument document_;
  std::string loaded_;    // the bytes Load read
  bool written_ = false;  // WriteString since Load or Save
};

// One read or write of a single key, for tools and tests that touch one
// value at a time, always through the native platform (never a test's
// decorator). A read of a file that cannot be read gives the default.
std::string IniFileReadString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, std::size_t bufferSize,
                              const std::string& path);
std::uint32_t IniFileReadInt(const std::string& section, const std::string& key,
                             std::uint32_t defaultValue, const std::string& path);
// Creates the file when missing (not its directory).
bool IniFileWriteString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path);

}  // namespace vq

#endif  // VQ_INI_INI_FILE_H_
