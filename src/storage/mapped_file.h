// An existing file mapped whole into memory, read-only or for patching in
// place. Failures show as a zero Size() and a null view; the callers turn
// them into their own error codes.
#ifndef VQ_STORAGE_MAPPED_FILE_H_
#define VQ_STORAGE_MAPPED_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/platform.h"

namespace vq {

class MappedFile {
 public:
  // Opens files through `platform`, which must outlive this object.
  explicit MappedFile(Platform& platform) : platform_(&platform) {}
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  // Opens the file and creates its mapping object. Re-opening the path that
  // is open already does nothing.
  void Open(const std::string& path, FileAccess access);
  // Maps a view of the whole file; returns the current view unchanged when
  // there is no mapping object (null after a failed Open).
  std::uint8_t* MapView();
  // Low 32 bits of the file size; 0 when closed.
  std::uint32_t Size();
  void Close();

  bool IsOpen() const { return file_ != nullptr; }
  bool HasMapping() const { return mapped_; }
  std::uint8_t* View() const { return view_; }
  // Like Size, but tells a failed query (false) from an empty file.
  bool QuerySize(std::uint32_t* size);
  const std::string& Path() const { return path_; }
  Platform* platform() const { return platform_; }

 private:
  Platform* platform_;
  std::unique_ptr<MappableFile> file_;
  bool mapped_ = false;
  std::uint8_t* view_ = nullptr;
  std::string path_;
};

}  // namespace vq

#endif  // VQ_STORAGE_MAPPED_FILE_H_
