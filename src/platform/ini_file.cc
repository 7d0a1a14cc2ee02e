/*
 * Keeps an INI file as raw text and has the profile functions parse it anew for each read or
 * write. Load fills text_ and a second copy, loaded_; WriteString swaps text_ for an edited image,
 * and Save puts text_ on disk and then makes it the new loaded_. The free functions do one load
 * and one operation each.
 */
#include "platform/ini_file.h"

#include "platform/atomic_file.h"
#include "platform/ini_profile.h"

namespace vq {

bool IniFile::Load() {
  const ReadStatus status = platform_->ReadWholeFile(path_, &text_);
  // Missing and unreadable files both become empty text; only the return value tells them apart.
  if (status != ReadStatus::kOk) text_.clear();
  loaded_ = text_;
  return status != ReadStatus::kFailed;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue, std::size_t bufferSize) const {
  return IniReadString(text_, section, key, defaultValue, bufferSize);
}

std::uint32_t IniFile::ReadInt(const std::string& section, const std::string& key,
                               std::uint32_t defaultValue) const {
  return IniReadInt(text_, section, key, defaultValue);
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  // The call builds a separate string before the assignment, so the view of text_ it reads from
  // stays valid throughout.
  text_ = IniWriteValue(text_, section, key, value);
}

bool IniFile::Save() {
  if (!Modified()) return true;
  AtomicFileWriter writer(*platform_);
  // If Append fails, Commit is skipped and the writer's destructor removes the temporary file.
  if (!writer.Open(path_) || !writer.Append(text_.data(), text_.size()) || !writer.Commit()) {
    return false;
  }
  loaded_ = text_;
  return true;
}

std::string IniFileReadString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, std::size_t bufferSize,
                              const std::string& path) {
  IniFile file(path, *NativePlatform());
  file.Load();
  return file.ReadString(section, key, defaultValue, bufferSize);
}

std::uint32_t IniFileReadInt(const std::string& section, const std::string& key,
                             std::uint32_t defaultValue, const std::string& path) {
  IniFile file(path, *NativePlatform());
  file.Load();
  return file.ReadInt(section, key, defaultValue);
}

bool IniFileWriteString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path) {
  IniFile file(path, *NativePlatform());
  // An unreadable file loads as empty text, and saving that would lose its other keys.
  if (!file.Load()) return false;
  file.WriteString(section, key, value);
  return file.Save();
}

}  // namespace vq
