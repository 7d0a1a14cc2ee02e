/*
 * Parses INI text into lines that keep their text and ending, answers lookups on them and edits
 * them by replacing whole lines. The constructor picks the encoding from a leading mark, and
 * UTF-16 is held as UTF-8 in between. Reads find a section's range of lines first and then the key
 * in it; names compare without regard to ASCII case. Writes build new text and hand it to Splice,
 * which parses it again so that the stored positions match. Bytes joins the lines and puts the
 * mark and encoding back.
 */
#include "ini/ini_document.h"

namespace vq {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";

// '\x1A' is the old DOS end-of-file character. Counted as blank, one at the end of a file makes a
// blank line instead of a key of that name.
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f' || c == '\x1A';
}

// The result views the same storage as the argument; SplitLines relies on this when it turns
// pointers into offsets.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The Windows calls take C strings, and the text they keep ends at a NUL.
std::string_view CutAtNul(std::string_view s) { return s.substr(0, s.find('\0')); }

// Bytes outside A to Z pass unchanged whatever the locale, so accented letters match only in the
// same case.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// The value as GetPrivateProfileString copies it into a buffer of that size
// (at least 1): one pair of surrounding quotes goes, but the closing quote
// is dropped by cutting the last character copied, which takes a content
// character instead when the buffer ends just before the closing quote.
std::string CopyEntry(std::string_view value, std::size_t bufferSize) {
  // Two characters are required, so a lone quote is kept as content.
  bool quoted = value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                value.back() == value.front();
  if (quoted) value.remove_prefix(1);
  std::string out(value.substr(0, bufferSize - 1));
  // For "abc" in double quotes, value is now abc plus the closing quote, 4 characters. A buffer of
  // 10 copies all 4 and drops the quote: abc. A buffer of 4 copies abc and drops the c: ab. A
  // buffer of 3 copies ab and drops nothing.
  if (quoted && bufferSize >= value.size() && !out.empty()) out.pop_back();
  return out;
}

// ---- UTF-16 text, handled as UTF-8 ----

void AppendUtf8(std::uint32_t cp, std::string* out) {
  // U+00E9 takes the two-byte form: 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. There is no range
  // check, as DecodeUtf16 passes 0x10FFFF at most.
  if (cp < 0x80) {
    out->push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// A lone surrogate gets its own three-byte form, so that every unit sequence
// comes back unchanged from EncodeUtf16.
std::string DecodeUtf16(std::string_view bytes, bool bigEndian) {
  auto unit = [&](std::size_t i) -> std::uint32_t {
    // Without the cast, bytes from 0x80 up could be negative as char and spoil the other half of
    // the unit.
    auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    return bigEndian ? (b0 << 8 | b1) : (b1 << 8 | b0);
  };
  // An odd last byte belongs to no unit and is left out.
  const std::size_t units = bytes.size() / 2;
  std::string out;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    std::uint32_t u = unit(i);
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      std::uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        // The units D83D DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
        // then skips the low half.
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    AppendUtf8(u, &out);
  }
  return out;
}

// Well-formed sequences (surrogate forms included) become their units; any
// other byte stands for the unit of its own value.
std::string EncodeUtf16(std::string_view text, bool bigEndian) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](std::uint32_t u) {
    char hi = static_cast<char>(u >> 8), lo = static_cast<char>(u & 0xFF);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  };
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  // The bounds test comes first, so a sequence cut off by the end of the text is not read past it;
  // its bytes are taken one by one.
  auto continuation = [&](std::size_t i) { return i < text.size() && (byte(i) & 0xC0) == 0x80; };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = byte(i);
    if (b >= 0xC0 && b < 0xE0 && continuation(i + 1)) {
      put((b & 0x1Fu) << 6 | (byte(i + 1) & 0x3Fu));
      i += 2;
    } else if (b >= 0xE0 && b < 0xF0 && continuation(i + 1) && continuation(i + 2)) {
      // Surrogates fall in this range too: ED A0 80 gives back the unit 0xD800, which is how a
      // lone one survives the round trip.
      put((b & 0x0Fu) << 12 | (byte(i + 1) & 0x3Fu) << 6 | (byte(i + 2) & 0x3Fu));
      i += 3;
    } else if (b >= 0xF0 && b < 0xF5 && continuation(i + 1) && continuation(i + 2) &&
               continuation(i + 3)) {
      std::uint32_t cp = (b & 0x07u) << 18 | (byte(i + 1) & 0x3Fu) << 12 |
                         (byte(i + 2) & 0x3Fu) << 6 | (byte(i + 3) & 0x3Fu);
      // Such a value has no surrogate pair. Just the lead byte is used up here, and the bytes
      // after it get their own turn in the loop.
      if (cp < 0x10000 || cp > 0x10FFFF) {
        put(b);
        ++i;
        continue;
      }
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
      i += 4;
    } else {
      put(b);
      ++i;
    }
  }
  return out;
}

}  // namespace

IniDocument::IniDocument(std::string_view bytes) {
  // substr shortens its count to what is there, so input shorter than a mark, even empty, simply
  // compares unequal. UTF-16 text without a mark is read as plain bytes.
  if (bytes.substr(0, kUtf8Mark.size()) == kUtf8Mark) {
    encoding_ = Encoding::kUtf8Mark;
    lines_ = SplitLines(bytes.substr(kUtf8Mark.size()));
  } else if (bytes.substr(0, 2) == "\xFF\xFE" || bytes.substr(0, 2) == "\xFE\xFF") {
    const bool bigEndian = bytes[0] == '\xFE';
    encoding_ = bigEndian ? Encoding::kUtf16Be : Encoding::kUtf16Le;
    lines_ = SplitLines(DecodeUtf16(bytes.substr(2), bigEndian));
  } else {
    lines_ = SplitLines(bytes);
  }
}

// Names and values are stored as offsets into the line's own text, which stay right when the
// vector moves its lines. A final line break adds no empty line after it, and a last line without
// one keeps an empty ending, which WriteValue checks for.
std::vector<IniDocument::Line> IniDocument::SplitLines(std::string_view text) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t brk = text.find_first_of("\r\n", pos);
    Line line;
    if (brk == std::string_view::npos) {
      line.text.assign(text.substr(pos));
      pos = text.size();
    } else {
      line.text.assign(text.substr(pos, brk - pos));
      // The pair must be tested before a lone '\r', or each Windows line break would yield an
      // extra empty line.
      if (text[brk] == '\r' && brk + 1 < text.size() && text[brk + 1] == '\n') {
        line.ending = "\r\n";
      } else {
        line.ending = text[brk] == '\r' ? "\r" : "\n";
      }
      pos = brk + line.ending.size();
    }

    const std::string_view all = line.text;
    const std::string_view s = Trim(all);
    // For the line " key = v" this stores begin 1, size 3 for the name and begin 7, size 1 for the
    // value. An empty part is stored as 0, 0.
    auto place = [&all](std::string_view part, std::size_t* begin, std::size_t* size) {
      part = CutAtNul(Trim(part));
      *begin = part.empty() ? 0 : static_cast<std::size_t>(part.data() - all.data());
      *size = part.size();
    };
    // The last bracket closes the header: "[a]b]" names the section "a]b", and in "[a] x" the rest
    // is ignored. A line that opens a bracket without closing it is a key line.
    const std::size_t close = s.rfind(']');
    if (s.empty()) {
      line.kind = Kind::kBlank;
    } else if (s.front() == '[' && close != std::string_view::npos) {
      line.kind = Kind::kSection;
      place(s.substr(1, close - 1), &line.nameBegin, &line.nameSize);
    } else {
      line.kind = Kind::kKey;
      // Without '=' the whole line is the name and hasValue stays false. Lines starting with ';'
      // get no special treatment: ";x=1" is a key named ";x".
      const std::size_t eq = s.find('=');
      place(s.substr(0, eq), &line.nameBegin, &line.nameSize);
      if (eq != std::string_view::npos) {
        line.hasValue = true;
        place(s.substr(eq + 1), &line.valueBegin, &line.valueSize);
      }
    }
    lines.push_back(std::move(line));
  }
  return lines;
}

// Yields the half-open range of lines between a header and the next one. When a name occurs twice,
// the first section wins and the second is not looked into. The empty name is found even in an
// empty document.
IniDocument::Section IniDocument::FindSection(std::string_view name) const {
  Section section;
  name = Trim(CutAtNul(name));
  std::size_t i = 0;
  if (name.empty()) {
    section.found = true;  // the lines before the first section header
  } else {
    for (; i < lines_.size(); ++i) {
      if (lines_[i].kind == Kind::kSection && NamesEqual(lines_[i].Name(), name)) break;
    }
    if (i == lines_.size()) return section;
    section.found = true;
    ++i;
  }
  section.begin = i;
  while (i < lines_.size() && lines_[i].kind != Kind::kSection) ++i;
  section.end = i;
  return section;
}

// The first key of that name wins, even if it has no '='. The pointer leads into lines_, so it
// must not be kept across a write.
const IniDocument::Line* IniDocument::FindKey(std::string_view section,
                                              std::string_view key) const {
  const Section found = FindSection(section);
  if (!found.found) return nullptr;
  key = Trim(CutAtNul(key));
  for (std::size_t i = found.begin; i < found.end; ++i) {
    if (lines_[i].kind == Kind::kKey && NamesEqual(lines_[i].Name(), key)) return &lines_[i];
  }
  return nullptr;
}

// With a null value this just tests for existence. "key=" counts as found and gives an empty
// string; quotes stay, unlike in ReadString.
bool IniDocument::FindValue(std::string_view section, std::string_view key,
                            std::string* value) const {
  const Line* line = FindKey(section, key);
  if (line == nullptr || !line->hasValue) return false;
  if (value != nullptr) value->assign(line->Value());
  return true;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view defaultValue, std::size_t bufferSize) const {
  // CopyEntry subtracts one for the NUL, so a size of 0 would wrap around to no limit at all.
  if (bufferSize == 0) return std::string();
  const Line* line = FindKey(section, key);
  // A key with an empty value gives the empty string, not the default.
  if (line != nullptr && line->hasValue) return CopyEntry(line->Value(), bufferSize);
  // Windows trims the default's trailing spaces down to its first character.
  defaultValue = CutAtNul(defaultValue);
  while (defaultValue.size() > 1 && defaultValue.back() == ' ') defaultValue.remove_suffix(1);
  return CopyEntry(defaultValue, bufferSize);
}

std::uint32_t IniDocument::ReadInt(std::string_view section, std::string_view key,
                                   std::uint32_t defaultValue) const {
  // The buffer keeps at most 29 characters. A missing or empty value gives the default, while one
  // that starts with no digit, such as "abc", gives 0.
  const std::string text = ReadString(section, key, "", 30);
  return text.empty() ? defaultValue : ParseProfileInteger(text);
}

// The first ending found sets the style for added lines, so that they match the document; without
// one it is the Windows pair.
std::string_view IniDocument::NewLine() const {
  for (const Line& line : lines_) {
    if (!line.ending.empty()) return line.ending;
  }
  return "\r\n";
}

void IniDocument::Splice(std::size_t at, std::size_t count, std::string_view text) {
  // The lines are kept as a parse of Bytes() would read them, so that edits
  // made one after another on the document give the bytes and reads of
  // edits made each on the text written by the one before.
  std::vector<Line> added;
  // The trip through UTF-16 gives the text a later read would see: a stray byte 0xE9 becomes the
  // unit 0x00E9 and comes back as C3 A9.
  if (encoding_ == Encoding::kUtf16Le || encoding_ == Encoding::kUtf16Be) {
    added = SplitLines(DecodeUtf16(EncodeUtf16(text, false), false));
  } else {
    added = SplitLines(text);
  }
  const std::size_t end = at + added.size();
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(at),
               lines_.begin() + static_cast<std::ptrdiff_t>(at + count));
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at),
                std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  // A "\r" ending before an empty line ending in "\n" is one "\r\n".
  if (end > 0 && end < lines_.size() && lines_[end - 1].ending == "\r" &&
      lines_[end].text.empty() && lines_[end].ending == "\n") {
    lines_[end - 1].ending = "\r\n";
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(end));
  }
}

// Replaces the key's line, adds a key to an existing section, or appends a new section. On an
// empty document, section S, key k and value v give "[S]", "k=v", each ended by "\r\n". Leading
// blanks of the value are dropped here; trailing ones are written, but parsing leaves them out of
// the value.
void IniDocument::WriteValue(std::string_view section, std::string_view key,
                             std::string_view value) {
  section = Trim(CutAtNul(section));
  key = Trim(CutAtNul(key));
  value = CutAtNul(value);
  while (!value.empty() && IsBlank(value.front())) value.remove_prefix(1);
  const std::string_view newline = NewLine();

  const Section found = FindSection(section);
  if (!found.found) {
    std::string text;
    // A last line without an ending needs one first, or the new header would run on from its text.
    if (!lines_.empty() && lines_.back().ending.empty()) text.append(newline);
    text.append("[").append(section).append("]").append(newline);
    text.append(key).append("=").append(value).append(newline);
    // Through the last line, so that a line without ending gets one.
    if (!lines_.empty() && lines_.back().ending.empty()) {
      Splice(lines_.size() - 1, 1, lines_.back().text + text);
    } else {
      Splice(lines_.size(), 0, text);
    }
    return;
  }

  // A new key goes just after the last non-blank line of the section (its
  // header when it has none): blank lines before the next header stay there.
  std::size_t last = found.begin;
  for (std::size_t i = found.begin; i < found.end; ++i) {
    const Line& line = lines_[i];
    if (line.kind != Kind::kKey) continue;
    if (NamesEqual(line.Name(), key)) {
      // The file's own spelling of the name is kept, but not the spacing: "  Key = 1" set to 2
      // becomes "Key=2". Reusing the line's ending leaves an unended last line unended.
      std::string text(line.Name());
      text.append("=").append(value).append(line.ending);
      Splice(i, 1, text);
      return;
    }
    // With lines "[S]", "a=1", an empty line and "[T]", last ends at 2, so the new key goes in
    // before the empty line. Comment lines are key lines and move it too.
    last = i + 1;
  }
  std::string text(key);
  text.append("=").append(value).append(newline);
  if (last > 0 && lines_[last - 1].ending.empty()) {
    Splice(last - 1, 1, lines_[last - 1].text + std::string(newline) + text);
  } else {
    Splice(last, 0, text);
  }
}

std::string IniDocument::Bytes() const {
  std::string text;
  for (const Line& line : lines_) text.append(line.text).append(line.ending);
  switch (encoding_) {
    case Encoding::kPlain:
      return text;
    case Encoding::kUtf8Mark:
      return std::string(kUtf8Mark) + text;
    case Encoding::kUtf16Le:
      return "\xFF\xFE" + EncodeUtf16(text, false);
    case Encoding::kUtf16Be:
      return "\xFE\xFF" + EncodeUtf16(text, true);
  }
  return text;
}

// Reads as many digits as fit the base and ignores the rest, so "12abc" gives 12 and text without
// digits 0. Arithmetic is modulo 2^32: "4294967297" gives 1 and "-1" gives 4294967295.
std::uint32_t ParseProfileInteger(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t base = 10;
  // "0x1F" gives 1 * 16 + 15 = 31. The prefix letter must be lower case: "0X1F" stays decimal and
  // stops at the X with 0.
  if (text.size() - i >= 2 && text[i] == '0') {
    if (text[i + 1] == 'b') base = 2;
    if (text[i + 1] == 'o') base = 8;
    if (text[i + 1] == 'x') base = 16;
    if (base != 10) i += 2;
  }
  std::uint32_t total = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    // 36 exceeds every base, so a character that is neither digit nor letter ends the number.
    std::uint32_t digit = 36;
    if (c >= '0' && c <= '9') digit = static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'z') digit = static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'Z') digit = static_cast<std::uint32_t>(c - 'A' + 10);
    if (digit >= base) break;
    total = total * base + digit;
  }
  return negative ? 0u - total : total;
}

}  // namespace vq
