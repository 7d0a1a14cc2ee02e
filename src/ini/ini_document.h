// An INI file image, read and edited by the rules of the Windows profile calls
// (GetPrivateProfileStringA, GetPrivateProfileIntA, WritePrivateProfileStringA)
// as they behave on files a person or another program may have edited. The
// same rules hold on every system; a differential test holds them against the
// Win32 calls under Wine.
//
// Text:
// - A byte-order mark at the start is not part of the text: UTF-8 (EF BB BF),
//   UTF-16 little endian (FF FE) or big endian (FE FF). UTF-16 text is handled
//   as UTF-8 and written back as UTF-16 (a last odd byte is dropped). The mark
//   is kept when the image is written back.
// - Lines end at "\r\n", "\n" or a lone "\r". Blanks (space, tab, "\v", "\f",
//   and 0x1A, the old end-of-file mark) around a line, a name or a value are
//   ignored; a blank line means nothing.
// - A line that starts with '[' and holds a ']' opens a section. Its name is the
//   text up to the last ']' of the line, trimmed; text after that is ignored.
//   '[name' without ']' is a key line.
// - Lines before the first section form a section named "".
// - Every other line is a key, ';' lines included: with a '=', the name is the
//   trimmed text before the first '=' and the value the trimmed text after it;
//   without one, the whole line is the name of a key that has no value.
// - Names and values end at a NUL byte.
//
// Lookup: names match case-insensitively (ASCII letters) and without the blanks
// around them. Only the first section of a name is read, and in it only the
// first key of a name: a key without value reads as missing and hides any later
// line of its name.
#ifndef VQ_INI_INI_DOCUMENT_H_
#define VQ_INI_INI_DOCUMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vq {

class IniDocument {
 public:
  IniDocument() = default;  // an empty (or missing) file
  explicit IniDocument(std::string_view bytes);

  // The value of a key, trimmed, quotes still on; false when the section or
  // the key is missing or the key has no value.
  bool FindValue(std::string_view section, std::string_view key, std::string* value) const;

  // GetPrivateProfileStringA. The value, or else the default with its trailing
  // spaces removed (all but its first character); then one pair of matching
  // quotes around it (" or ', at least two characters) is removed and the text
  // is cut to bufferSize - 1 characters. When the cut falls on the closing
  // quote, the character before it goes as well ("abc" in a buffer of 4 reads
  // "ab"), as Windows does.
  std::string ReadString(std::string_view section, std::string_view key,
                         std::string_view defaultValue, std::size_t bufferSize) const;

  // GetPrivateProfileIntA: the string read into a buffer of 30 (so at most 29
  // characters, quotes removed); the default when that is empty, else the
  // number ParseProfileInteger reads from it.
  std::uint32_t ReadInt(std::string_view section, std::string_view key,
                        std::uint32_t defaultValue) const;

  // WritePrivateProfileStringA, without its leading blanks. Replaces the first
  // key of the name in the first section of the name (a key without value
  // included), keeping its place and spelling; else adds the key after the
  // last non-blank line of that section; else adds the section at the end of
  // the file. Every other line keeps its bytes. New lines end like the first
  // line of the file ("\r\n" when it has no line ending).
  void WriteValue(std::string_view section, std::string_view key, std::string_view value);

  // The file image: byte-order mark, text, in the encoding it was read in.
  std::string Bytes() const;

 private:
  enum class Encoding : std::uint8_t { kPlain, kUtf8Mark, kUtf16Le, kUtf16Be };
  enum class Kind : std::uint8_t { kBlank, kSection, kKey };

  struct Line {
    std::string text;         // without its line ending
    std::string_view ending;  // "\r\n", "\n", "\r" or "" (a last line)
    Kind kind = Kind::kBlank;
    bool hasValue = false;
    std::size_t nameBegin = 0, nameSize = 0;
    std::size_t valueBegin = 0, valueSize = 0;

    std::string_view Name() const { return std::string_view(text).substr(nameBegin, nameSize); }
    std::string_view Value() const { return std::string_view(text).substr(valueBegin, valueSize); }
  };

  // Lines [begin, end) of a section's body; found false when there is none.
  struct Section {
    bool found = false;
    std::size_t begin = 0;
    std::size_t end = 0;
  };

  static std::vector<Line> SplitLines(std::string_view text);
  Section FindSection(std::string_view name) const;
  const Line* FindKey(std::string_view section, std::string_view key) const;
  std::string_view NewLine() const;
  // Replaces lines [at, at + count) by the lines of the text.
  void Splice(std::size_t at, std::size_t count, std::string_view text);

  Encoding encoding_ = Encoding::kPlain;
  std::vector<Line> lines_;
};

// RtlUnicodeStringToInteger with base 0, which GetPrivateProfileIntA uses:
// leading characters up to the space (control characters too) skipped, an
// optional sign, then "0x" hex, "0o" octal, "0b" binary or else decimal digits
// up to the first other character, modulo 2^32 ("-1" gives 0xFFFFFFFF). No
// digits give 0.
std::uint32_t ParseProfileInteger(std::string_view text);

}  // namespace vq

#endif  // VQ_INI_INI_DOCUMENT_H_
