/*
 * Carries an INI file through a load, edit and save cycle in memory. Load parses the bytes into
 * document_ and keeps them in loaded_ as the baseline; reads and edits then touch document_ alone,
 * and Save compares its image with that baseline before anything goes to disk. The free functions
 * run the cycle once per call, so each call reads the file anew.
 */
#include "ini/ini_file.h"

#include "platform/atomic_file.h"

namespace vq {

bool IniFile::Load() {
  const ReadStatus status = platform_->ReadWholeFile(path_, &loaded_);
  // Whatever a failed read left in the buffer must not be parsed or serve as the baseline.
  if (status != ReadStatus::kOk) loaded_.clear();
  document_ = IniDocument(loaded_);
  written_ = false;
  return status != ReadStatus::kFailed;
}

std::string IniFile::ReadString(const std::string& section, const std::string& key,
                                const std::string& defaultValue, std::size_t bufferSize) const {
  return document_.ReadString(section, key, defaultValue, bufferSize);
}

std::uint32_t IniFile::ReadInt(const std::string& section, const std::string& key,
                               std::uint32_t defaultValue) const {
  return document_.ReadInt(section, key, defaultValue);
}

void IniFile::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  document_.WriteValue(section, key, value);
  written_ = true;
}

bool IniFile::Save() {
  if (!written_) return true;
  std::string image = document_.Bytes();
  // written_ only tells that WriteString ran; setting a key to the value it already has can give
  // the same bytes, and then no replace is needed.
  if (image == loaded_) return true;
  AtomicFileWriter writer(*platform_);
  // On failure loaded_ and written_ stay as they are, so a later Save tries again.
  if (!writer.Open(path_) || !writer.Append(image.data(), image.size()) || !writer.Commit()) {
    return false;
  }
  loaded_ = std::move(image);
  written_ = false;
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
  // Going on here would edit an empty document and replace the unreadable file with this one key.
  if (!file.Load()) return false;
  file.WriteString(section, key, value);
  return file.Save();
}

}  // namespace vq
