/*
 * Checks an ini reader and writer that works on bytes and follows the Windows profile functions,
 * quirks included. Tables of cases drive the free functions: IniReadString and IniReadInt on a
 * text, and IniWriteValue, which returns the edited text. IniDocument holds a parsed text through
 * several edits and has to agree with re-reading the bytes after each one. The IniFile functions
 * do the same on a file and are tested last, in a temporary directory. A read that finds nothing
 * gives the default, while a write to a file returns false on failure.
 */
#include "ini/ini_profile.h"
#include "ini/ini_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/temp_dir.h"

namespace vq {
namespace {

using std::literals::string_view_literals::operator""sv;

// Each case as GetPrivateProfileStringA answered it under Wine.
struct ReadCase {
  const char* name;
  std::string_view text;  // may hold NUL bytes
  const char* section;
  const char* key;
  // Returned for a missing key and for a key without '='; it goes through the same quote removal
  // and cut as a value.
  const char* defaultValue;
  // Counts the terminating NUL, so 4 leaves room for three characters; 0 and 1 both give an empty
  // string.
  std::size_t bufferSize;
  // For a quoted value the opening quote is skipped, the rest is cut to bufferSize - 1, and one
  // more character is dropped if the rest, closing quote included, was no longer than bufferSize.
  // Quoted abc leaves four characters: size 4 cuts them to abc and then to ab, while size 5 gives
  // abc.
  const char* expected;
};

// The first match decides even when it is of no use: a key without '=' hides a later line with a
// value, and an empty first section hides a second one of its name. The section "" exists from the
// start of the text, so a later [] is its duplicate and is not read.
const ReadCase kReadCases[] = {
    {"exact", "[HEADER]\nDataFileVersion=1.2.3.4\n", "HEADER", "DataFileVersion", "d", 64,
     "1.2.3.4"},
    {"names ignore case", "[Header]\ndatafileversion=1.2\n", "HEADER", "DATAFILEVERSION", "d", 64,
     "1.2"},
    {"white space around names and value", "  [  HEADER  ]  \n \t Key \t=  some value \t \n",
     "HEADER", "Key", "d", 64, "some value"},
    {"white space around requested names", "[HEADER]\nKey=v\n", "  HEADER ", " Key ", "d", 64, "v"},
    {"vertical tab, form feed and 0x1A are blanks", "[S]\n\v\x1AKey\f=\x1A v\v\n", "S", "Key", "d",
     64, "v"},
    {"other control characters are not blanks", "[S]\n\x01Key=v\n", "S", "Key", "d", 64, "d"},
    {"blanks inside a name count", "[S]\nK  L=v\n", "S", "K L", "d", 64, "d"},
    {"crlf lines", "[HEADER]\r\nKey=v\r\nOther=w\r\n", "HEADER", "Key", "d", 64, "v"},
    {"last line without newline", "[HEADER]\nKey=v", "HEADER", "Key", "d", 64, "v"},
    {"a lone carriage return ends a line", "[S]\rKey=a\rb\n", "S", "Key", "d", 64, "a"},
    {"the line after a lone carriage return", "[S]\rKey=a\rb=c\n", "S", "b", "d", 64, "c"},
    {"utf-8 byte-order mark is not text", "\xEF\xBB\xBF[HEADER]\r\nDataFileVersion=1.0.1\r\n",
     "HEADER", "DataFileVersion", "d", 64, "1.0.1"},
    {"a second mark is text", "\xEF\xBB\xBF\xEF\xBB\xBF[S]\nKey=v\n", "S", "Key", "d", 64, "d"},
    {"utf-16 little endian", "\xFF\xFE[\0S\0]\0\r\0\n\0K\0=\0v\0"sv, "S", "K", "d", 64, "v"},
    {"utf-16 big endian", "\xFE\xFF\0[\0S\0]\0\n\0K\0=\0v"sv, "S", "K", "d", 64, "v"},
    {"utf-16 without mark is no text", "[\0S\0]\0\n\0K\0=\0v\0"sv, "S", "K", "d", 64, "d"},
    {"missing file or empty text", "", "HEADER", "Key", "fallback", 64, "fallback"},
    {"missing section", "[OTHER]\nKey=v\n", "HEADER", "Key", "fallback", 64, "fallback"},
    {"missing key", "[HEADER]\nKeyX=v\n", "HEADER", "Key", "fallback", 64, "fallback"},
    {"key of a later section is not found", "[HEADER]\nA=1\n[OTHER]\nKey=v\n", "HEADER", "Key",
     "fallback", 64, "fallback"},
    {"keys before the first section belong to none", "Key=v\n[HEADER]\nA=1\n", "HEADER", "Key",
     "fallback", 64, "fallback"},
    {"keys before the first section form the section \"\"", "Key=v\n[HEADER]\nA=1\n", " ", "Key",
     "d", 64, "v"},
    {"a later [] is a second section \"\"", "[]\nKey=v\n", "", "Key", "d", 64, "d"},
    {"first key of a name wins", "[HEADER]\nKey=first\nKey=second\n", "HEADER", "Key", "d", 64,
     "first"},
    {"first section of a name wins", "[HEADER]\nA=1\n[header]\nKey=v\n", "HEADER", "Key",
     "fallback", 64, "fallback"},
    {"first section wins without keys", "[S]\n[s]\nKey=v\n", "S", "Key", "d", 64, "d"},
    {"section name trimmed, text after ] ignored", "[ HEADER ] junk\nKey=v\n", "HEADER", "Key", "d",
     64, "v"},
    {"section name up to the last bracket", "[a]b]\nKey=v\n", "a]b", "Key", "d", 64, "v"},
    {"section name up to the last bracket, trimmed", "[A] x ] y\nKey=v\n", "A] x", "Key", "d", 64,
     "v"},
    {"[ without ] is no section", "[HEADER\nKey=v\n", "HEADER", "Key", "d", 64, "d"},
    {"[ without ] is a key of the section before", "[S]\n[HEADER=x\n", "S", "[HEADER", "d", 64,
     "x"},
    {"value keeps later equals signs", "[S]\nKey=a=b = c\n", "S", "Key", "d", 64, "a=b = c"},
    {"empty value is not the default", "[S]\nKey=\n", "S", "Key", "fallback", 64, ""},
    {"key without value reads as the default", "[S]\nKey\n", "S", "Key", "fallback", 64,
     "fallback"},
    {"key without value hides a later line",
     "[HEADER]\nDataFileVersion\nDataFileVersion=1.0.1.000001\n", "HEADER", "DataFileVersion", "",
     64, ""},
    {"; line is a key like any other", "[S]\n;Key=v\nKey=w\n", "S", ";Key", "d", 64, "v"},
    {"; line hides no real key", "[S]\n;Key=v\nKey=w\n", "S", "Key", "d", 64, "w"},
    {"key with empty name", "[S]\n = v\n", "S", "", "d", 64, "v"},
    {"value ends at NUL", "[S]\nKey=a\0b\nL=w\n"sv, "S", "Key", "d", 64, "a"},
    {"key name ends at NUL", "[S]\nKey\0x=v\n"sv, "S", "Key", "d", 64, "v"},
    {"section name ends at NUL", "[S\0x]\nKey=v\n"sv, "S", "Key", "d", 64, "v"},
    {"double quotes removed", "[S]\nKey=\"quoted value\"\n", "S", "Key", "d", 64, "quoted value"},
    {"single quotes removed", "[S]\nKey='x'\n", "S", "Key", "d", 64, "x"},
    {"blanks inside quotes kept", "[S]\nKey=\" a \"\n", "S", "Key", "d", 64, " a "},
    {"empty quotes", "[S]\nKey=\"\"\n", "S", "Key", "d", 64, ""},
    {"only one pair of quotes removed", "[S]\nKey=\"\"x\"\"\n", "S", "Key", "d", 64, "\"x\""},
    {"mismatched quotes kept", "[S]\nKey=\"x'\n", "S", "Key", "d", 64, "\"x'"},
    {"lone quote kept", "[S]\nKey=\"\n", "S", "Key", "d", 64, "\""},
    {"opening quote only kept", "[S]\nKey=\"abc\n", "S", "Key", "d", 64, "\"abc"},
    {"value cut to bufferSize - 1", "[S]\nKey=abcdef\n", "S", "Key", "d", 4, "abc"},
    {"value exactly fitting", "[S]\nKey=abc\n", "S", "Key", "d", 4, "abc"},
    {"bufferSize 1 gives empty", "[S]\nKey=abc\n", "S", "Key", "d", 1, ""},
    {"bufferSize 0 gives empty", "[S]\nKey=abc\n", "S", "Key", "d", 0, ""},
    {"quotes removed before cutting", "[S]\nKey=\"abcdef\"\n", "S", "Key", "d", 4, "abc"},
    {"quoted value one short of fitting loses a character", "[S]\nKey=\"abc\"\n", "S", "Key", "d",
     4, "ab"},
    {"quoted value fitting", "[S]\nKey=\"abc\"\n", "S", "Key", "d", 5, "abc"},
    {"default cut to bufferSize - 1", "", "S", "Key", "0.1.10000.040104", 5, "0.1."},
    {"default loses trailing spaces", "", "S", "Key", "dflt   ", 64, "dflt"},
    {"default keeps its first character", "", "S", "Key", "   ", 64, " "},
    {"default keeps trailing tabs", "", "S", "Key", "a\t ", 64, "a\t"},
    {"default loses its quotes", "[S]\n", "S", "Key", "\"abc\"", 64, "abc"},
    {"default of a key without value", "[S]\nKey\n", "S", "Key", "'x'", 64, "x"},
};

// The round trip matters most for rows whose text the reader skips or trims: parsing has to keep
// what it ignores, or an edit of one key would alter the rest of the file.
TEST(IniReadStringTest, BehavesLikeGetPrivateProfileString) {
  for (const ReadCase& c : kReadCases) {
    EXPECT_EQ(IniReadString(c.text, c.section, c.key, c.defaultValue, c.bufferSize), c.expected)
        << c.name;
    // Reading and writing back without a change gives the same bytes.
    EXPECT_EQ(IniDocument(c.text).Bytes(), c.text) << c.name;
  }
}

// GetPrivateProfileIntA on one key line, as Wine answered.
struct IntCase {
  std::string_view line;  // the key line; empty: no key
  std::uint32_t defaultValue;
  // Unsigned, so a negative number appears wrapped: -1 as 0xFFFFFFFF and -0x10 as 0xFFFFFFF0.
  std::uint32_t expected;
};

// Numbers wrap modulo 2^32: 99999999999 - 23 * 4294967296 = 1215752191. Parsing stops at the first
// character that is no digit of the base and keeps what it has, so 42A94967297 gives 42 and 0X1F
// gives 0. The prefixes 0x, 0b and 0o choose the base, and a leading 0 alone does not mean octal,
// as 09 gives 9. A value that is not empty but holds no number gives 0, not the default.
const IntCase kIntCases[] = {
    {"", 7, 7},
    {"vq100006.vqi", 7, 7},   // a key without value
    {"vq100006.vqi=", 7, 7},  // an empty value reads as the default
    {"vq100006.vqi=\"\"", 7, 7},
    {"vq100006.vqi=0", 7, 0},
    {"vq100006.vqi=1", 7, 1},
    {"vq100006.vqi=+1", 7, 1},
    {"vq100006.vqi=-1", 7, 0xFFFFFFFFu},
    {"vq100006.vqi=4294967295", 7, 0xFFFFFFFFu},
    {"vq100006.vqi=4294967296", 7, 0},
    {"vq100006.vqi=4294967297", 7, 1},
    {"vq100006.vqi=-4294967297", 7, 0xFFFFFFFFu},
    {"vq100006.vqi=99999999999", 7, 1215752191u},
    // Only the first 29 characters are read: 29 nines.
    {"vq100006.vqi=999999999999999999999999999999999999999999999999999999999999", 7, 2684354559u},
    // Quoted, 29 nines lose the last one to the cut of the closing quote.
    {"vq100006.vqi=\"99999999999999999999999999999\"", 7, 268435455u},
    {"vq100006.vqi=42A94967297", 7, 42},
    {"vq100006.vqi=B4294967297", 7, 0},
    {"vq100006.vqi=0x10", 7, 16},
    {"vq100006.vqi=0x1F", 7, 31},
    {"vq100006.vqi=0xFFFFFFFFF", 7, 0xFFFFFFFFu},
    {"vq100006.vqi=-0x10", 7, 0xFFFFFFF0u},
    {"vq100006.vqi=0X1F", 7, 0},  // only a small x
    {"vq100006.vqi=0x", 7, 0},
    {"vq100006.vqi=0xg", 7, 0},
    {"vq100006.vqi=0b101", 7, 5},
    {"vq100006.vqi=+0b11", 7, 3},
    {"vq100006.vqi=0b2", 7, 0},
    {"vq100006.vqi=0o17", 7, 15},
    {"vq100006.vqi=0o8", 7, 0},
    {"vq100006.vqi=09", 7, 9},
    {"vq100006.vqi=007", 7, 7},
    {"vq100006.vqi=1e5", 7, 1},
    {"vq100006.vqi=  17  ", 7, 17},
    {"vq100006.vqi=\"12\"", 7, 12},
    {"vq100006.vqi='12'", 7, 12},
    {"vq100006.vqi=\" \x01 12\"", 7, 12},  // control characters skipped like blanks
    {"vq100006.vqi=\" \"", 7, 0},
    {"vq100006.vqi=- 5", 7, 0},
    {"vq100006.vqi=--1", 7, 0},
    {"vq100006.vqi=+-1", 7, 0},
    {"vq100006.vqi=\"-\"", 7, 0},
    {"vq100006.vqi=\"", 7, 0},
    {"vq100006.vqi=abc", 7, 0},
    {"vq100006.vqi=3735928559", 0, 3735928559u},
};

// The longest rows show where reading stops: 29 nines are 10^29 - 1, which is 2684354559 modulo
// 2^32, while the quoted row is left with 28 nines, which give 268435455.
TEST(IniReadIntTest, BehavesLikeGetPrivateProfileInt) {
  for (const IntCase& c : kIntCases) {
    std::string text = "[vq00000010]\n";
    text.append(c.line).append("\n");
    EXPECT_EQ(IniReadInt(text, "VQ00000010", "VQ100006.VQI", c.defaultValue), c.expected) << c.line;
  }
}

struct WriteCase {
  const char* name;
  const char* before;
  const char* section;
  const char* key;
  const char* value;
  const char* after;
};

// A replaced line keeps its own ending and the key's spelling in the file, but loses the blanks
// around its name and value. A new key goes after the last line of its section that is not blank,
// so blank lines before the next header stay there; comment lines count as text. A new section
// goes to the very end, after trailing blank lines. Added lines end like the first line of the
// text, or with CR LF if it has no line end yet; a last line without an ending gets one before
// anything follows it.
const WriteCase kWriteCases[] = {
    {"new file", "", "HEADER", "lasterror", "000", "[HEADER]\r\nlasterror=000\r\n"},
    {"replace in place, other lines byte for byte",
     "; stamp file\n[HEADER]\n  DataFileVersion = 1.0  "
     "\n;note\nDataFileTime=t\n\n[vq00000010]\nx=1\n",
     "HEADER", "DataFileVersion", "2.0",
     "; stamp file\n[HEADER]\nDataFileVersion=2.0\n;note\nDataFileTime=t\n\n[vq00000010]\nx=1\n"},
    {"replace keeps the spelling of the file", "[Header]\r\nLastError=1\r\n", "HEADER", "lasterror",
     "2", "[Header]\r\nLastError=2\r\n"},
    {"replace only the first of duplicate keys", "[S]\nk=1\nk=2\n", "S", "k", "9",
     "[S]\nk=9\nk=2\n"},
    {"a key without value is the one replaced", "[HEADER]\nDataFileVersion\nDataFileVersion=1.0\n",
     "HEADER", "DataFileVersion", "2.0", "[HEADER]\nDataFileVersion=2.0\nDataFileVersion=1.0\n"},
    {"replace the last line without newline", "[S]\nk=1", "S", "k", "2", "[S]\nk=2"},
    {"replace a line ended by a lone carriage return", "[S]\rk=1\rx=2\r", "S", "k", "3",
     "[S]\rk=3\rx=2\r"},
    {"new key after the last line of its section", "[A]\nx=1\n; about B\n\n[B]\ny=2\n", "a", "z",
     "3", "[A]\nx=1\n; about B\nz=3\n\n[B]\ny=2\n"},
    {"new key in a section without keys", "[A]\n\n[B]\ny=2\n", "A", "z", "3",
     "[A]\nz=3\n\n[B]\ny=2\n"},
    {"new key at the end of the last section", "[A]\nx=1\n\n", "A", "z", "3", "[A]\nx=1\nz=3\n\n"},
    {"new key after a last line without newline", "[A]\nx=1", "A", "z", "3", "[A]\nx=1\nz=3\n"},
    {"new key after a header without newline", "[A]", "A", "z", "3", "[A]\r\nz=3\r\n"},
    {"new key ends like the first line", "[A]\rx=1\r", "A", "z", "3", "[A]\rx=1\rz=3\r"},
    {"new key into the first of duplicate sections", "[A]\nx=1\n[A]\ny=2\n", "A", "z", "3",
     "[A]\nx=1\nz=3\n[A]\ny=2\n"},
    {"new key into the section \"\"", "x=1\n\n[A]\n", "", "z", "3", "x=1\nz=3\n\n[A]\n"},
    {"new section at the end of the file", "[A]\nx=1\n\n; end\n", "vq00000010", "vq100006.vqi",
     "4294967295", "[A]\nx=1\n\n; end\n[vq00000010]\nvq100006.vqi=4294967295\n"},
    {"new section after a last line without newline", "[A]\r\nx=1", "B", "k", "v",
     "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
    {"new section after an unclosed [", "[A\n", "A", "k", "v", "[A\n[A]\nk=v\n"},
    {"keys before any section are left alone", "k=1\n", "S", "k", "2", "k=1\n[S]\nk=2\n"},
    {"byte-order mark kept on replace", "\xEF\xBB\xBF[HEADER]\r\nDataFileTime=1\r\n", "HEADER",
     "DataFileTime", "2", "\xEF\xBB\xBF[HEADER]\r\nDataFileTime=2\r\n"},
    {"byte-order mark: the first section is the one written",
     "\xEF\xBB\xBF[HEADER]\r\nDataFileVersion=1\r\n", "HEADER", "DataFileTime", "t",
     "\xEF\xBB\xBF[HEADER]\r\nDataFileVersion=1\r\nDataFileTime=t\r\n"},
    {"byte-order mark alone", "\xEF\xBB\xBF", "S", "k", "v", "\xEF\xBB\xBF[S]\r\nk=v\r\n"},
    {"names are written trimmed", "", " S ", " k ", "v", "[S]\r\nk=v\r\n"},
    {"leading blanks of the value are dropped", "[S]\nk=1\n", "S", "k", " \t\v\x1Av w",
     "[S]\nk=v w\n"},
    {"empty value", "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"},
};

TEST(IniWriteValueTest, EditsOnlyTheKeyLine) {
  for (const WriteCase& c : kWriteCases) {
    std::string after = IniWriteValue(c.before, c.section, c.key, c.value);
    EXPECT_EQ(after, c.after) << c.name;
    // Whatever was written reads back.
    std::string expected = c.value;
    // Takes off the leading blanks that the writer drops. For an empty value npos is passed, which
    // erases nothing. No row's value has trailing blanks or quotes, which reading would remove.
    expected.erase(0, expected.find_first_not_of(" \t\v\x1A"));
    EXPECT_EQ(IniReadString(after, c.section, c.key, "unread", 260), expected) << c.name;
  }
}

// Only the first round adds lines; lasterror then goes into HEADER although another section
// already follows it. Rounds two and three replace in place, so the third leaves 1.2, 33 twos and
// 2. The empty start has no line end to copy, hence CR LF.
TEST(IniWriteValueTest, RepeatedWritesKeepOneLinePerKey) {
  std::string text;
  for (int i = 0; i < 3; ++i) {
    text = IniWriteValue(text, "HEADER", "DataFileVersion", "1." + std::to_string(i));
    text = IniWriteValue(text, "vq00000010", "vq100006.vqi", std::to_string(i));
    text = IniWriteValue(text, "HEADER", "lasterror", std::string(33, '0' + i));
  }
  EXPECT_EQ(text, "[HEADER]\r\nDataFileVersion=1.2\r\nlasterror=" + std::string(33, '2') +
                      "\r\n[vq00000010]\r\nvq100006.vqi=2\r\n");
}

// Writes a byte-order mark and then two bytes per character. The high byte is 0, so the input must
// be ASCII; the low byte comes first unless bigEndian.
std::string Utf16(std::string_view ascii, bool bigEndian) {
  std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(bigEndian ? '\0' : c);
    out.push_back(bigEndian ? c : '\0');
  }
  return out;
}

// The mark decides how names and values passed as plain bytes are stored: both the replaced line
// and the added section come out in the file's own encoding and byte order.
TEST(IniDocumentTest, Utf16FilesAreEditedInUtf16) {
  for (bool bigEndian : {false, true}) {
    IniDocument document(Utf16("[HEADER]\r\nDataFileVersion=1\r\n", bigEndian));
    EXPECT_EQ(document.ReadString("HEADER", "DataFileVersion", "", 64), "1");
    document.WriteValue("HEADER", "DataFileVersion", "2");
    document.WriteValue("vq00000010", "vq100006.vqi", "3");
    EXPECT_EQ(
        document.Bytes(),
        Utf16("[HEADER]\r\nDataFileVersion=2\r\n[vq00000010]\r\nvq100006.vqi=3\r\n", bigEndian));
  }
  // Text beyond ASCII, surrogate pairs and lone surrogates come back unit for
  // unit; a last odd byte is dropped.
  // k = U+00E9, U+1F600, a lone high surrogate, 'x', a lone low surrogate.
  const std::string units("\xFF\xFE[\0S\0]\0\n\0k\0=\0\xE9\0\x3D\xD8\x00\xDE\x00\xD8x\0\x00\xDC"sv);
  IniDocument document(units + "\x01");
  EXPECT_EQ(document.Bytes(), units);
  // ReadString answers in UTF-8: U+00E9 becomes C3 A9 and the pair D83D DE00 becomes F0 9F 98 80.
  // A lone surrogate is encoded like any other three-byte value, D800 as ED A0 80 and DC00 as ED
  // B0 80, so it is not lost.
  EXPECT_EQ(document.ReadString("S", "k", "", 64),
            "\xC3\xA9\xF0\x9F\x98\x80\xED\xA0\x80x\xED\xB0\x80");
}

// A document edited in place serializes and reads as if each edit had been
// made on the bytes the one before it wrote: a held document and a file
// re-read after every write agree.
TEST(IniDocumentTest, EditsInPlaceMatchEditsOnTheWrittenBytes) {
  struct Write {
    const char* section;
    const char* key;
    const char* value;
  };
  // In the second case a=2 ends in the lone CR of the first line and lands before a blank line
  // that is just LF. In the bytes the two join to one CR LF, which a re-read takes for a single
  // line end, so the held document must count its lines that way too. The third puts bytes that
  // are not valid UTF-8 into UTF-16 text, where whatever is stored must be the same both ways.
  const struct {
    const char* name;
    std::string text;
    std::vector<Write> writes;
  } cases[] = {
      {"stamps of a run",
       "[HEADER]\r\nDataFileVersion=1\r\n",
       {{"HEADER", "DataFileVersion", "2"},
        {"HEADER", "lasterror", "000"},
        {"vq00000010", "vq100006.vqi", "7"},
        {"HEADER", "lasterror", "003"}}},
      {"new lines end in a lone CR before a blank LF line",
       "[S]\rk=1\n\n[T]\r",
       {{"S", "a", "2"}, {"S", "b", "3"}, {"S", "a", "4"}}},
      {"UTF-16 text given bytes beyond ASCII",
       Utf16("[S]\r\nk=1\r\n", false),
       {{"S", "k", "\xFF"}, {"S", "j", "\xC3"}, {"S", "i", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    IniDocument document(c.text);
    std::string written = c.text;
    for (const Write& w : c.writes) {
      document.WriteValue(w.section, w.key, w.value);
      written = IniWriteValue(written, w.section, w.key, w.value);
      EXPECT_EQ(document.Bytes(), written);
      // Reads every key of the case after each write, those not written yet as well; for these
      // both sides have to answer "-".
      for (const Write& r : c.writes) {
        EXPECT_EQ(document.ReadString(r.section, r.key, "-", 64),
                  IniReadString(written, r.section, r.key, "-", 64))
            << r.section << "/" << r.key;
      }
    }
  }
}

#ifndef _WIN32

class IniFileTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
};

TEST_F(IniFileTest, MissingFileReadsDefaultsAndWriteCreatesIt) {
  const std::string path = dir_.Path("vq120011.con");
  EXPECT_EQ(IniFileReadString("HEADER", "DataFileVersion", "0.1.10000.040104", 64, path),
            "0.1.10000.040104");
  EXPECT_EQ(IniFileReadInt("vq00000010", "vq100006.vqi", 0xFFFFFFFFu, path), 0xFFFFFFFFu);
  EXPECT_FALSE(test::FileExists(path));  // reading creates nothing

  ASSERT_TRUE(IniFileWriteString("HEADER", "DataFileVersion", "1.2.3.4", path));
  ASSERT_TRUE(IniFileWriteString("vq00000010", "vq100006.vqi", "4294967295", path));
  EXPECT_EQ(test::ReadBytes(path),
            "[HEADER]\r\nDataFileVersion=1.2.3.4\r\n[vq00000010]\r\nvq100006.vqi=4294967295\r\n");
  EXPECT_EQ(IniFileReadString("header", "datafileversion", "", 64, path), "1.2.3.4");
  // The default is 0 here, so 0xFFFFFFFF, which was the default above, can only come from the
  // 4294967295 now in the file.
  EXPECT_EQ(IniFileReadInt("vq00000010", "vq100006.vqi", 0, path), 0xFFFFFFFFu);
  EXPECT_FALSE(test::FileExists(path + ".vqtmp"));
}

// lasterror goes before the blank line at the end, and DataFileTime = 2004 keeps its blanks, since
// only a line that is itself written loses them.
TEST_F(IniFileTest, WriteKeepsTheRestOfAnExistingFile) {
  const std::string path = dir_.Path("stamp.ini");
  const std::string before = "; made by the packager\r\n[HEADER]\r\nDataFileTime = 2004\r\n\r\n";
  test::WriteBytes(path, before);
  ASSERT_TRUE(IniFileWriteString("HEADER", "lasterror", "0", path));
  EXPECT_EQ(test::ReadBytes(path),
            "; made by the packager\r\n[HEADER]\r\nDataFileTime = 2004\r\nlasterror=0\r\n\r\n");
}

// A refused write returns false and leaves the bytes as they were, so a caller has to check the
// result and lift the read-only mode itself, as the test does with chmod.
TEST_F(IniFileTest, ReadOnlyFileRefusesWritesUntilWritable) {
  const std::string path = dir_.Path("stamp.ini");
  test::WriteBytes(path, "[HEADER]\nlasterror=1\n");
  ::chmod(path.c_str(), 0444);
  EXPECT_FALSE(IniFileWriteString("HEADER", "lasterror", "2", path));
  EXPECT_EQ(test::ReadBytes(path), "[HEADER]\nlasterror=1\n");
  EXPECT_EQ(IniFileReadString("HEADER", "lasterror", "", 50, path), "1");  // reading still works

  ::chmod(path.c_str(), 0644);
  EXPECT_TRUE(IniFileWriteString("HEADER", "lasterror", "2", path));
  EXPECT_EQ(test::ReadBytes(path), "[HEADER]\nlasterror=2\n");
}

// Missing parent directories are not created for a write. A directory in place of the file fails a
// write but reads like a missing file, giving the default.
TEST_F(IniFileTest, WriteFailsWithoutItsDirectoryOrOnADirectory) {
  EXPECT_FALSE(IniFileWriteString("S", "k", "v", dir_.Path("no/such/dir/f.ini")));
  EXPECT_FALSE(test::FileExists(dir_.Path("no")));
  EXPECT_FALSE(IniFileWriteString("S", "k", "v", dir_.Directory()));
  EXPECT_EQ(IniFileReadString("S", "k", "d", 10, dir_.Directory()), "d");
}

TEST_F(IniFileTest, BackslashPathsReachTheSameFile) {
  const std::string path = dir_.Path("stamp.ini");
  std::string windowsPath = path;
  // Only the last separator is changed, so the path mixes both kinds. On POSIX systems a backslash
  // is an ordinary file name character: without translation the write would create a file of
  // another name, which the read by path would not find.
  windowsPath[windowsPath.rfind('/')] = '\\';
  ASSERT_TRUE(IniFileWriteString("S", "k", "v", windowsPath));
  EXPECT_EQ(IniFileReadString("S", "k", "", 10, path), "v");
  EXPECT_EQ(IniFileReadString("S", "k", "", 10, windowsPath), "v");
}

#endif  // !_WIN32

}  // namespace
}  // namespace vq
