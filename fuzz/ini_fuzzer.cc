// IniDocument on any bytes, as a stamp file from the download folder may hold
// them. The image it writes back is the input (a UTF-16 text loses only a
// last odd byte); a string read into a smaller buffer is a prefix of the one
// read into a larger, and never fills the buffer; the free profile calls
// read what the document reads. Writing a value changes that value only: it
// reads back exactly after the image is parsed again, and every other key
// reads as before.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ini/ini_document.h"
#include "ini/ini_profile.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

struct Key {
  const char* section;
  const char* key;
};

// The keys a run reads and writes, one in the lines before any section, and
// names that differ from them only in case and blanks.
constexpr std::array<Key, 7> kKeys = {{
    {"HEADER", "DataFileVersion"},
    {"HEADER", "lasterror"},
    {"header", " DATAFILETIME "},
    {"vq00000010", "vq100006.vqi"},
    {" VQ00000010", "vq100028.vqr"},
    {"", "a"},
    {"x", "y"},
}};

constexpr std::array<std::size_t, 8> kBufferSizes = {0, 1, 2, 3, 4, 8, 30, 260};

// What ReadString gives for every buffer size, and the int.
struct Reading {
  std::array<std::string, kBufferSizes.size()> strings;
  std::uint32_t number = 0;
  bool found = false;
  std::string value;

  bool operator==(const Reading&) const = default;
};

Reading Read(const vq::IniDocument& document, std::string_view text, const Key& key) {
  Reading reading;
  for (std::size_t i = 0; i < kBufferSizes.size(); ++i) {
    const std::size_t size = kBufferSizes[i];
    std::string& s = reading.strings[i];
    s = document.ReadString(key.section, key.key, "default  ", size);
    Require(size == 0 ? s.empty() : s.size() < size);
    if (i > 0) Require(s.starts_with(reading.strings[i - 1]));
  }
  Require(reading.strings.back() ==
          vq::IniReadString(text, key.section, key.key, "default  ", kBufferSizes.back()));
  reading.number = document.ReadInt(key.section, key.key, 77);
  Require(reading.number == vq::IniReadInt(text, key.section, key.key, 77));
  reading.found = document.FindValue(key.section, key.key, &reading.value);
  return reading;
}

// The image of an unchanged document.
std::string_view Unchanged(std::string_view input) {
  if (input.starts_with("\xFF\xFE") || input.starts_with("\xFE\xFF")) {
    return input.substr(0, input.size() - input.size() % 2);
  }
  return input;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The last byte picks the key to write and, with the two before it, the
  // value (printable, without blanks, so that it reads back as written).
  std::size_t pick = 0;
  std::string value;
  for (std::size_t i = 0; i < 3 && i < size; ++i) {
    const std::uint8_t byte = data[size - 1 - i];
    if (i == 0) pick = byte % kKeys.size();
    value.push_back(static_cast<char>('!' + byte % ('~' - '!' + 1)));
  }
  if (value.empty()) value = "v";
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  vq::IniDocument document(text);
  const std::string image = document.Bytes();
  Require(image == Unchanged(text));
  std::array<Reading, kKeys.size()> before;
  for (std::size_t k = 0; k < kKeys.size(); ++k) before[k] = Read(document, text, kKeys[k]);

  const Key& written = kKeys[pick];
  if (written.section[0] == '\0') return 0;  // keys are written into named sections only
  document.WriteValue(written.section, written.key, value);
  const std::string changed = document.Bytes();
  Require(vq::IniWriteValue(text, written.section, written.key, value) == changed);
  const vq::IniDocument reread(changed);
  Require(reread.Bytes() == changed);
  for (std::size_t k = 0; k < kKeys.size(); ++k) {
    const Reading after = Read(reread, changed, kKeys[k]);
    if (k == pick) {
      Require(after.found && after.value == value);
    } else {
      Require(after == before[k]);
    }
  }
  return 0;
}
