#include "storage/mapped_file.h"

namespace vq {

MappedFile::~MappedFile() { Close(); }

void MappedFile::Open(const std::string& path, FileAccess access) {
  // Callers open the same file again and again while patching records; an
  // open file of that very path is kept with its view.
  if (IsOpen() && path == path_) return;
  path_ = path;
  Close();
  file_ = platform_->OpenMappable(path, access);
  if (!file_) return;
  // An empty file cannot be mapped: it stays open, without a mapping.
  mapped_ = file_->CreateMapping();
}

std::uint8_t* MappedFile::MapView() {
  if (!mapped_) return view_;
  if (view_ != nullptr) {
    file_->UnmapView();
    view_ = nullptr;
  }
  view_ = file_->MapView();
  return view_;
}

std::uint32_t MappedFile::Size() {
  std::uint64_t size = 0;
  if (!file_ || !file_->Size(&size)) return 0;
  return static_cast<std::uint32_t>(size);
}

bool MappedFile::QuerySize(std::uint32_t* size) {
  std::uint64_t full = 0;
  if (!file_ || !file_->Size(&full)) return false;
  *size = static_cast<std::uint32_t>(full);
  return true;
}

void MappedFile::Close() {
  if (file_ && view_ != nullptr) file_->UnmapView();
  // Destroying the platform file releases its mapping and its handle.
  file_.reset();
  view_ = nullptr;
  mapped_ = false;
}

}  // namespace vq
