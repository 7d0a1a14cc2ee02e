// A scratch directory removed with everything in it when the object dies,
// and small file helpers for tests.
#ifndef VQ_TESTS_SUPPORT_TEMP_DIR_H_
#define VQ_TESTS_SUPPORT_TEMP_DIR_H_

#include <cstdint>
#include <string>
#include <vector>

namespace vq::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // The directory, ending with '/'.
  const std::string& path() const { return path_; }
  // The directory without its trailing separator.
  std::string Directory() const { return path_.substr(0, path_.size() - 1); }
  // The path of an entry of the directory.
  std::string Path(const std::string& name) const { return path_ + name; }
  std::string operator/(const std::string& name) const { return path_ + name; }
  // Writes an entry of the directory and returns its path.
  std::string MakeFile(const std::string& name, const std::string& bytes) const;
  std::string MakeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const;

 private:
  std::string path_;
};

std::vector<std::uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes);
bool FileExists(const std::string& path);
// The same as text, for tests that think of files as strings.
void WriteBytes(const std::string& path, const std::string& bytes);
inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  WriteFileBytes(path, bytes);
}
std::string ReadBytes(const std::string& path);  // empty when unreadable
// Permission bits of a file, 0 when it cannot be examined.
unsigned FileMode(const std::string& path);
std::vector<std::uint8_t> FromHex(const std::string& hex);
std::string ToHex(const std::uint8_t* data, std::size_t n);
inline std::string ToHex(const std::vector<std::uint8_t>& v) { return ToHex(v.data(), v.size()); }
std::string VectorsDir();

}  // namespace vq::test

#endif  // VQ_TESTS_SUPPORT_TEMP_DIR_H_
