/*
 * Creates and cleans up a uniquely named scratch directory, and reads, writes and converts bytes
 * for tests. The byte-vector functions throw when a file cannot be read or written, and the string
 * and MakeFile writers go through them; ReadBytes instead gives an empty string on failure.
 */
#include "support/temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <sys/stat.h>

namespace vq::test {

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs a writable buffer, and `pattern` holds the real
  // name afterwards.
  std::string pattern = (std::filesystem::temp_directory_path() / "vqtest-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern + "/";
}

TempDir::~TempDir() {
  // Every call here takes an error code, because an exception leaving a destructor would end the
  // test program.
  std::error_code ec;
  // Make read-only files removable again before cleaning up.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Rights are added before the iterator advances, so a directory that was closed to its owner
    // can still be entered on the next step.
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFileBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool FileExists(const std::string& path) { return std::filesystem::exists(path); }

void WriteBytes(const std::string& path, const std::string& bytes) {
  WriteFileBytes(path, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
}

std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Masks off the file type and keeps the permission, set-id and sticky bits: a mode of 0100644
// gives 0644.
unsigned FileMode(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return static_cast<unsigned>(st.st_mode) & 07777;
}

// Characters that are not hex digits are skipped, so "4a 0F" gives 4a and 0f. A last unpaired
// digit is dropped. A "0x" prefix is not recognised: its 0 counts as a digit and shifts the
// pairing.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> out;
  // -1 means that no high digit is waiting for its partner.
  int nibble = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      v = c - 'A' + 10;
    else
      continue;
    if (nibble < 0) {
      nibble = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(nibble * 16 + v));
      nibble = -1;
    }
  }
  return out;
}

std::string ToHex(const std::uint8_t* data, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[data[i] >> 4];
    s += digits[data[i] & 15];
  }
  return s;
}

std::string VectorsDir() { return VQ_VECTORS_DIR; }

std::string TempDir::MakeFile(const std::string& name, const std::string& bytes) const {
  const std::string path = Path(name);
  WriteBytes(path, bytes);
  return path;
}

std::string TempDir::MakeFile(const std::string& name,
                              const std::vector<std::uint8_t>& bytes) const {
  const std::string path = Path(name);
  WriteFileBytes(path, bytes);
  return path;
}

}  // namespace vq::test
