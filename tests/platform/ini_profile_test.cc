/*
 * Checks INI reading and writing on two levels: tables of literal texts go through the functions
 * that take a file's content as a string, and the IniFile functions run on real files. A table row
 * is a whole input with its exact expected output. The writer returns the complete new text, so a
 * result can be read back or passed to the next write. The file tests add creation, mode bits and
 * refused writes.
 */
#include "platform/ini_profile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "support/temp_dir.h"

namespace vq {
namespace {

struct ReadCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* defaultValue;
  // Counts the terminating null of a C buffer, so at most bufferSize - 1 characters come back: 4
  // turns abcdef into abc, and 1 and 0 both give an empty string.
  std::size_t bufferSize;
  const char* expected;
};

// The rows also fix the order of steps. One matching pair of quotes is removed before the cut, so
// "abcdef" in quotes with size 4 gives abc. The search ends with the first section of a matching
// name: a key that stands only in a second [header] yields the default, which is cut like a value.
const ReadCase kReadCases[] = {
    {"exact", "[HEADER]\nDataFileVersion=1.2.3.4\n", "HEADER", "DataFileVersion", "d", 64, "1.2.3.4"},
    {"names ignore case", "[Header]\ndatafileversion=1.2\n", "HEADER", "DATAFILEVERSION", "d", 64, "1.2"},
    {"white space around names and value", "  [  HEADER  ]  \n \t Key \t=  some value \t \n",
     "HEADER", "Key", "d", 64, "some value"},
    {"white space around requested names", "[HEADER]\nKey=v\n", "  HEADER ", " Key ", "d", 64, "v"},
    {"crlf lines", "[HEADER]\r\nKey=v\r\nOther=w\r\n", "HEADER", "Key", "d", 64, "v"},
    {"last line without newline", "[HEADER]\nKey=v", "HEADER", "Key", "d", 64, "v"},
    {"missing file or empty text", "", "HEADER", "Key", "fallback", 64, "fallback"},
    {"missing section", "[OTHER]\nKey=v\n", "HEADER", "Key", "fallback", 64, "fallback"},
    {"missing key", "[HEADER]\nKeyX=v\n", "HEADER", "Key", "fallback", 64, "fallback"},
    {"key of a later section is not found", "[HEADER]\nA=1\n[OTHER]\nKey=v\n", "HEADER", "Key",
     "fallback", 64, "fallback"},
    {"keys before the first section belong to none", "Key=v\n[HEADER]\nA=1\n", "HEADER", "Key",
     "fallback", 64, "fallback"},
    {"first key of a name wins", "[HEADER]\nKey=first\nKey=second\n", "HEADER", "Key", "d", 64,
     "first"},
    {"first section of a name wins", "[HEADER]\nA=1\n[header]\nKey=v\n", "HEADER", "Key",
     "fallback", 64, "fallback"},
    {"value keeps later equals signs", "[S]\nKey=a=b = c\n", "S", "Key", "d", 64, "a=b = c"},
    {"empty value is not the default", "[S]\nKey=\n", "S", "Key", "fallback", 64, ""},
    {"comment line is no key", "[S]\n;Key=v\n", "S", "Key", "fallback", 64, "fallback"},
    {"line without equals is no key", "[S]\nKey\n", "S", "Key", "fallback", 64, "fallback"},
    {"section name up to the last bracket", "[a]b]\nKey=v\n", "a]b", "Key", "d", 64, "v"},
    {"double quotes removed", "[S]\nKey=\"quoted value\"\n", "S", "Key", "d", 64, "quoted value"},
    {"single quotes removed", "[S]\nKey='x'\n", "S", "Key", "d", 64, "x"},
    {"only one pair of quotes removed", "[S]\nKey=\"\"x\"\"\n", "S", "Key", "d", 64, "\"x\""},
    {"mismatched quotes kept", "[S]\nKey=\"x'\n", "S", "Key", "d", 64, "\"x'"},
    {"lone quote kept", "[S]\nKey=\"\n", "S", "Key", "d", 64, "\""},
    {"value cut to bufferSize - 1", "[S]\nKey=abcdef\n", "S", "Key", "d", 4, "abc"},
    {"value exactly fitting", "[S]\nKey=abc\n", "S", "Key", "d", 4, "abc"},
    {"bufferSize 1 gives empty", "[S]\nKey=abc\n", "S", "Key", "d", 1, ""},
    {"bufferSize 0 gives empty", "[S]\nKey=abc\n", "S", "Key", "d", 0, ""},
    {"quotes removed before cutting", "[S]\nKey=\"abcdef\"\n", "S", "Key", "d", 4, "abc"},
    {"default cut to bufferSize - 1", "", "S", "Key", "0.1.10000.040104", 5, "0.1."},
    {"default loses trailing spaces", "", "S", "Key", "dflt   ", 64, "dflt"},
};

TEST(IniReadStringTest, BehavesLikeGetPrivateProfileString) {
  for (const ReadCase& c : kReadCases) {
    EXPECT_EQ(IniReadString(c.text, c.section, c.key, c.defaultValue, c.bufferSize), c.expected)
        << c.name;
  }
}

struct IntCase {
  const char* value;  // null: the key is missing
  std::uint32_t defaultValue;
  std::uint32_t expected;
};

// Results wrap modulo 2^32: 4294967297 is 2^32 + 1 and gives 1, and its negative gives 2^32 - 1.
// Reading stops at the first character that is no digit, so 42A94967297 gives 42, while
// B4294967297 and 0x10 give 0, not the default. A pair of quotes with nothing inside counts as
// empty and gives the default.
const IntCase kIntCases[] = {
    {nullptr, 7, 7},
    {"", 7, 7},  // an empty value reads as the default
    {"\"\"", 7, 7},
    {"0", 7, 0},
    {"1", 7, 1},
    {"+1", 7, 1},
    {"-1", 7, 0xFFFFFFFFu},
    {"4294967295", 7, 0xFFFFFFFFu},
    {"4294967296", 7, 0},
    {"4294967297", 7, 1},
    {"-4294967297", 7, 0xFFFFFFFFu},
    {"42A94967297", 7, 42},
    {"B4294967297", 7, 0},
    {"0x10", 7, 0},
    {"007", 7, 7},
    {"  17  ", 7, 17},
    {"\"12\"", 7, 12},
    {"3735928559", 0, 3735928559u},
};

TEST(IniReadIntTest, BehavesLikeGetPrivateProfileInt) {
  for (const IntCase& c : kIntCases) {
    std::string text = "[vq00000010]\n";
    // A null value leaves the section in place without the key, so that row tests a missing key
    // and not a missing section.
    if (c.value != nullptr) text += std::string("vq100006.vqi=") + c.value + "\n";
    // The text holds the names in lower case and the lookup asks in upper case, so a number is
    // found only if names ignore case.
    EXPECT_EQ(IniReadInt(text, "VQ00000010", "VQ100006.VQI", c.defaultValue), c.expected)
        << (c.value ? c.value : "(missing)");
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

// A new line takes the line ending the text already uses, and CR LF when the text is empty. A
// replaced line keeps the file's spelling of the key but loses its old blanks. A new key goes
// directly after the last key of its section, ahead of blank lines and comments, which keeps ";
// about B" next to [B].
const WriteCase kWriteCases[] = {
    {"new file", "", "HEADER", "lasterror", "000", "[HEADER]\r\nlasterror=000\r\n"},
    {"replace in place, other lines byte for byte",
     "; stamp file\n[HEADER]\n  DataFileVersion = 1.0  \n;note\nDataFileTime=t\n\n[vq00000010]\nx=1\n",
     "HEADER", "DataFileVersion", "2.0",
     "; stamp file\n[HEADER]\nDataFileVersion=2.0\n;note\nDataFileTime=t\n\n[vq00000010]\nx=1\n"},
    {"replace keeps the spelling of the file", "[Header]\r\nLastError=1\r\n", "HEADER",
     "lasterror", "2", "[Header]\r\nLastError=2\r\n"},
    {"replace only the first of duplicate keys", "[S]\nk=1\nk=2\n", "S", "k", "9",
     "[S]\nk=9\nk=2\n"},
    {"replace the last line without newline", "[S]\nk=1", "S", "k", "2", "[S]\nk=2"},
    {"new key after the last key of its section", "[A]\nx=1\n; about B\n\n[B]\ny=2\n", "a", "z",
     "3", "[A]\nx=1\nz=3\n; about B\n\n[B]\ny=2\n"},
    {"new key in a section without keys", "[A]\n\n[B]\ny=2\n", "A", "z", "3",
     "[A]\nz=3\n\n[B]\ny=2\n"},
    {"new key at the end of the last section", "[A]\nx=1\n\n", "A", "z", "3",
     "[A]\nx=1\nz=3\n\n"},
    {"new key after a last line without newline", "[A]\nx=1", "A", "z", "3",
     "[A]\nx=1\nz=3\n"},
    {"new key into the first of duplicate sections", "[A]\nx=1\n[A]\ny=2\n", "A", "z", "3",
     "[A]\nx=1\nz=3\n[A]\ny=2\n"},
    {"new section at the end of the file", "[A]\nx=1\n\n; end\n", "vq00000010",
     "vq100006.vqi", "4294967295", "[A]\nx=1\n\n; end\n[vq00000010]\nvq100006.vqi=4294967295\n"},
    {"new section after a last line without newline", "[A]\r\nx=1", "B", "k", "v",
     "[A]\r\nx=1\r\n[B]\r\nk=v\r\n"},
    {"keys before any section are left alone", "k=1\n", "S", "k", "2", "k=1\n[S]\nk=2\n"},
    {"names are written trimmed", "", " S ", " k ", "v", "[S]\r\nk=v\r\n"},
    {"leading blanks of the value are dropped", "[S]\nk=1\n", "S", "k", "  v w", "[S]\nk=v w\n"},
    {"empty value", "[S]\nk=1\n", "S", "k", "", "[S]\nk=\n"},
};

TEST(IniWriteValueTest, EditsOnlyTheKeyLine) {
  for (const WriteCase& c : kWriteCases) {
    std::string after = IniWriteValue(c.before, c.section, c.key, c.value);
    EXPECT_EQ(after, c.after) << c.name;
    // Whatever was written reads back.
    std::string expected = c.value;
    // The writer drops leading blanks, so the expected value loses them too. For an empty value
    // find_first_not_of returns npos, and erase(0, npos) leaves the string empty.
    expected.erase(0, expected.find_first_not_of(" \t"));
    // No row writes the word unread, so a failed lookup cannot pass as a match, and 260 is more
    // than any value here needs, so nothing is cut.
    EXPECT_EQ(IniReadString(after, c.section, c.key, "unread", 260), expected) << c.name;
  }
}

TEST(IniWriteValueTest, RepeatedWritesKeepOneLinePerKey) {
  std::string text;
  // Round 0 creates the lines and the later rounds must replace them. The first lasterror is
  // written when [vq00000010] already follows, so it has to be inserted in the middle of the text,
  // below DataFileVersion.
  for (int i = 0; i < 3; ++i) {
    text = IniWriteValue(text, "HEADER", "DataFileVersion", "1." + std::to_string(i));
    text = IniWriteValue(text, "vq00000010", "vq100006.vqi", std::to_string(i));
    text = IniWriteValue(text, "HEADER", "lasterror", std::string(33, '0' + i));
  }
  EXPECT_EQ(text,
            "[HEADER]\r\nDataFileVersion=1.2\r\nlasterror=" + std::string(33, '2') +
                "\r\n[vq00000010]\r\nvq100006.vqi=2\r\n");
}

#ifndef _WIN32

// These tests rely on ::chmod, mode bits and slash paths. GoogleTest builds a new fixture object,
// and with it a new TempDir, for each test.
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
  // The default is 0 here, unlike in the read before the writes, so 0xFFFFFFFF can only come from
  // the file.
  EXPECT_EQ(IniFileReadInt("vq00000010", "vq100006.vqi", 0, path), 0xFFFFFFFFu);
  EXPECT_FALSE(test::FileExists(path + ".vqtmp"));
}

TEST_F(IniFileTest, WriteKeepsTheRestOfAnExistingFile) {
  const std::string path = dir_.Path("stamp.ini");
  const std::string before = "; made by the packager\r\n[HEADER]\r\nDataFileTime = 2004\r\n\r\n";
  test::WriteBytes(path, before);
  ::chmod(path.c_str(), 0640);
  ASSERT_TRUE(IniFileWriteString("HEADER", "lasterror", "0", path));
  EXPECT_EQ(test::ReadBytes(path),
            "; made by the packager\r\n[HEADER]\r\nDataFileTime = 2004\r\nlasterror=0\r\n\r\n");
  // The mode has to survive even if the write builds a new file and renames it into place.
  EXPECT_EQ(test::FileMode(path), 0640u);
}

TEST_F(IniFileTest, ReadOnlyFileRefusesWritesUntilWritable) {
  const std::string path = dir_.Path("stamp.ini");
  test::WriteBytes(path, "[HEADER]\nlasterror=1\n");
  ::chmod(path.c_str(), 0444);
  EXPECT_FALSE(IniFileWriteString("HEADER", "lasterror", "2", path));
  EXPECT_EQ(test::ReadBytes(path), "[HEADER]\nlasterror=1\n");
  EXPECT_EQ(IniFileReadString("HEADER", "lasterror", "", 50, path), "1");  // reading still works

  ::chmod(path.c_str(), 0644);
  // Repeats the refused call with the same arguments, so the mode alone decided the refusal.
  EXPECT_TRUE(IniFileWriteString("HEADER", "lasterror", "2", path));
  EXPECT_EQ(test::ReadBytes(path), "[HEADER]\nlasterror=2\n");
}

TEST_F(IniFileTest, WriteFailsWithoutItsDirectoryOrOnADirectory) {
  EXPECT_FALSE(IniFileWriteString("S", "k", "v", dir_.Path("no/such/dir/f.ini")));
  EXPECT_FALSE(test::FileExists(dir_.Path("no")));
  EXPECT_FALSE(IniFileWriteString("S", "k", "v", dir_.Directory()));
  EXPECT_EQ(IniFileReadString("S", "k", "d", 10, dir_.Directory()), "d");
}

TEST_F(IniFileTest, BackslashPathsReachTheSameFile) {
  const std::string path = dir_.Path("stamp.ini");
  std::string windowsPath = path;
  // Only the last separator changes. To POSIX a backslash is an ordinary name character, so
  // without conversion the write would create a differently named file one directory up, and the
  // read through path would return the empty default.
  windowsPath[windowsPath.rfind('/')] = '\\';
  ASSERT_TRUE(IniFileWriteString("S", "k", "v", windowsPath));
  EXPECT_EQ(IniFileReadString("S", "k", "", 10, path), "v");
  EXPECT_EQ(IniFileReadString("S", "k", "", 10, windowsPath), "v");
}

#endif  // !_WIN32

}  // namespace
}  // namespace vq
