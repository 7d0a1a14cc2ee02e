/*
 * Tests the version stamps and error counts that an installation keeps in an ini file. The first
 * half covers the pure text functions: parsing and comparing versions, matching a BaseVersions
 * list, and counting errors in a digit string. The second half covers DataFileIni, which loads the
 * file into memory, takes edits there and writes them out in Save, so Load comes first and nothing
 * reaches the disk before Save. StampFileTest sets up and reads back the file by other means than
 * DataFileIni, and uses RecordingPlatform where calls must fail or be counted.
 */
#include "entry/stamps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "common/virus_exception.h"
#include "entry/recording_platform.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "support/temp_dir.h"
#include "support/test_env.h"

namespace vq {
namespace {

using test::TempDir;

struct ParseCase {
  const char* text;
  int result;
  std::array<std::uint32_t, 3> numbers;
};

// A fourth number is neither needed nor reported. With fewer than three the result is 116, but the
// numbers read so far are kept: "1.2" gives {1, 2, 0}.
TEST(ParseVersionTest, ReadsTheFirstThreeNumbers) {
  const ParseCase cases[] = {
      {"0.1.10000.040104", 0, {0, 1, 10000}},
      {"1.2.3", 0, {1, 2, 3}},
      {"1. 2. 3", 0, {1, 2, 3}},  // white space before a number is skipped
      {"-1.0.7", 0, {0xFFFFFFFFu, 0, 7}},
      {"4294967296.1.1", 0, {0, 1, 1}},  // wraps like the runtime's conversion
      {"1.2", 116, {1, 2, 0}},
      {"1.2.", 116, {1, 2, 0}},
      {"1 .2.3", 116, {1, 0, 0}},  // the dot must follow the number at once
      {"7", 116, {7, 0, 0}},
      {"", 116, {0, 0, 0}},
      {"v1.2.3", 116, {0, 0, 0}},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Starts at nines, so the zeros expected for unread numbers must have been written by
    // ParseVersion.
    std::array<std::uint32_t, 3> numbers{9, 9, 9};
    EXPECT_EQ(ParseVersion(c.text, &numbers), c.result);
    EXPECT_EQ(numbers, c.numbers);
  }
}

struct CompareCase {
  const char* a;
  const char* b;
  bool aNewer;
  bool bNewer;
};

// Which installed versions a package set's BaseVersions value serves.
TEST(BaseVersionsTest, ServesTheListedVersionsInTheirFirstThreeNumbers) {
  const std::string many = [] {
    std::string text;
    // Gives 65 tokens, "1.0.0" to "1.0.64", one more than a list may hold. The last case cuts the
    // text before "1.0.64" and so has exactly 64.
    for (int i = 0; i < 65; ++i) text += "1.0." + std::to_string(i) + " ";
    return text;
  }();
  const struct {
    std::string value;
    const char* installed;
    bool serves;
  } cases[] = {
      {"", "1.0.5.000000", true},  // no key: every installation, as before
      {" \t  ", "0.1.10000.040104", true},
      {"1.0.5.000000", "1.0.5.000000", true},
      {"1.0.5", "1.0.5.999999", true},  // the fourth number is never compared
      {"1.0.6.000000", "1.0.5.000000", false},
      {"1.0.5.000000\t1.0.6.000000", "1.0.6.000001", true},
      {"  1.0.4   1.0.6  ", "1.0.5.000000", false},
      {"1.0.6", "0.1.10000.040104", false},      // a fresh installation
      {"1.0.5 garbage", "1.0.5.000000", false},  // one unreadable token: none
      {"1.0", "1.0.0.000000", false},
      {many, "1.0.0.000000", false},                             // more than 64 tokens: none
      {many.substr(0, many.rfind("1.0.64")), "1.0.63.0", true},  // 64 tokens are fine
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("\"" + c.value + "\" for " + c.installed);
    const BaseVersionList list = ParseBaseVersions(c.value);
    // A list that could not be parsed serves no installation, whereas an empty or blank one serves
    // every version tried here.
    EXPECT_EQ(ServesInstallation(list, c.installed), c.serves);
  }
}

// The first number that differs decides, so 1.10.0 is newer than 1.9.99 because 10 > 9.
TEST(IsNewerVersionTest, ComparesTheFirstThreeNumbersAsUnsigned) {
  const CompareCase cases[] = {
      {"1.10.0.000000", "1.9.99.999999", true, false},  // numbers, not text
      {"0.1.10000.040104", "0.1.10000.050101", false, false},
      {"1.2.3.050101", "1.2.3.060101", false, false},
      {"2.0.0.000000", "1.99.99.999999", true, false},
      {"1.2.4", "1.2.3.999999", true, false},
      {"1.3.0", "1.2.99", true, false},
      {"-1.0.0", "5.0.0", true, false},  // 4294967295 > 5
      {"1.2", "1.1.9", true, false},     // missing numbers count as 0
      {"1.2", "1.2.0", false, false},
      {"", "0.0.0", false, false},
      {"", "0.0.1", false, true},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(IsNewerVersion(c.a, c.b), c.aNewer);
    // Asked both ways round: versions that count as equal must give false in both directions.
    EXPECT_EQ(IsNewerVersion(c.b, c.a), c.bNewer);
  }
}

// Ids 16 to 47 map to id - 15, so 21 gives 6 and 47 gives 32. Position 0 collects the ids outside
// that range.
TEST(ErrorCountPositionTest, MapsIdsOutsideTheTableToPositionZero) {
  EXPECT_EQ(ErrorCountPosition(16), 1u);
  EXPECT_EQ(ErrorCountPosition(21), 6u);
  EXPECT_EQ(ErrorCountPosition(47), 32u);
  for (int id : {0, 5, 15, 48, 200, 255}) EXPECT_EQ(ErrorCountPosition(id), 0u) << id;
}

// Digits '0' with the given characters at the given positions.
std::string Counts(std::size_t length, std::initializer_list<std::pair<std::size_t, char>> set) {
  std::string s(length, '0');
  for (const auto& [pos, c] : set) s[pos] = c;
  return s;
}

struct AddErrorCase {
  const char* name;
  std::string before;  // what "lasterror" held ("" also when it was missing)
  std::uint8_t typeId;
  std::string after;
};

// The result has 33 digits, one for each position from 0 to 32: longer input is cut and shorter
// input padded with zeros. A digit stops at '9' and does not carry into its neighbour.
TEST(AddErrorCountTest, CountsOnAThirtyThreeDigitString) {
  const AddErrorCase cases[] = {
      {"missing or empty", "", 21, Counts(33, {{6, '1'}})},
      {"type 16", "", 16, Counts(33, {{1, '1'}})},
      {"49 zeros", std::string(49, '0'), 47, Counts(33, {{32, '1'}})},
      {"short string padded", "12", 25, "12" + Counts(31, {{8, '1'}})},
      {"nine stays", Counts(33, {{6, '9'}}), 21, Counts(33, {{6, '9'}})},
      {"nine stays, cut", Counts(49, {{6, '9'}, {40, '5'}}), 21, Counts(33, {{6, '9'}})},
      {"increments", Counts(33, {{20, '3'}}), 35, Counts(33, {{20, '4'}})},
      {"type 5", "", 5, Counts(33, {{0, '1'}})},
      {"type 200", Counts(33, {{0, '8'}}), 200, Counts(33, {{0, '9'}})},
      {"type 15", "", 15, Counts(33, {{0, '1'}})},
      {"type 48", "", 48, Counts(33, {{0, '1'}})},
  };
  for (const AddErrorCase& c : cases) {
    EXPECT_EQ(AddErrorCount(c.before, c.typeId), c.after) << c.name;
  }
}

TEST(DataFileIniTest, NullPathRaisesArgumentNull) {
  try {
    DataFileIni ini(nullptr, FixtureEnv().platform);
    FAIL() << "no exception";
  } catch (const CVirusException& e) {
    // 124 is the code whose message is "argument null".
    EXPECT_EQ(e.code(), 124);
  }
}

TEST(DataFileIniTest, KeepsAtMost259CharactersOfThePath) {
  const std::string longPath(300, 'p');
  DataFileIni ini(longPath.c_str(), FixtureEnv().platform);
  // Of 300 characters the first 259 are kept; the longer path is cut without an error.
  EXPECT_EQ(std::string(ini.FilePath()), longPath.substr(0, 259));
  const std::string shortPath = "C:\\App\\VQ3/vq120011.con";
  DataFileIni other(shortPath.c_str(), FixtureEnv().platform);
  EXPECT_EQ(std::string(other.FilePath()), shortPath);
}

class StampFileTest : public testing::Test {
 protected:
  std::string Read(const char* section, const char* key) {
    return IniFileReadString(section, key, "<none>", 1024, stamp_);
  }
  void Write(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(IniFileWriteString(section, key, value, stamp_));
  }
  std::string Text() {
    // Reads the raw bytes, so line endings and the order of keys are compared as well as the
    // values.
    std::string text;
    EXPECT_EQ(NativePlatform()->ReadWholeFile(stamp_, &text), ReadStatus::kOk);
    return text;
  }
  void MakeReadOnly() { ASSERT_EQ(chmod(stamp_.c_str(), 0444), 0); }

  TempDir dir_;
  // Declared after dir_, since its initializer uses it.
  std::string stamp_ = dir_ / "vq120011.con";
};

TEST_F(StampFileTest, AMissingFileReadsAsEmptyAndAnUnreadableOneFails) {
  DataFileIni missing(stamp_.c_str(), FixtureEnv().platform);
  EXPECT_TRUE(missing.Load());
  // With no file to read, the version falls back to the built-in default.
  EXPECT_EQ(missing.Version(100), "0.1.10000.040104");

  // A directory at the stamp's path makes the read fail while the path exists, which must not be
  // taken for a missing file.
  ASSERT_EQ(mkdir(stamp_.c_str(), 0755), 0);  // exists, but is no file
  DataFileIni unreadable(stamp_.c_str(), FixtureEnv().platform);
  EXPECT_FALSE(unreadable.Load());
  // Frees the path so that the next step can create a real file there.
  ASSERT_EQ(rmdir(stamp_.c_str()), 0);

  Write("HEADER", "DataFileVersion", "1.0.0.000000");
  test::RecordingPlatform platform;
  platform.FailKind(PlatformCall::kReadFile);
  DataFileIni failing(stamp_.c_str(), platform);
  EXPECT_FALSE(failing.Load());
}

TEST_F(StampFileTest, EditsReachTheFileTogetherInOneReplace) {
  Write("HEADER", "DataFileVersion", "1.0.0.010101");
  Write("HEADER", "unknown", "kept");
  test::RecordingPlatform platform;
  DataFileIni ini(stamp_.c_str(), platform);
  ASSERT_TRUE(ini.Load());
  // Changes only the image in memory; the read further down still finds the old version in the
  // file.
  ini.CommitStamps("1.1.0.020202", "2004-02-02", std::string(49, '0'));
  ini.SetChecksum("vq100006.vqi", 4294967295u);
  ini.SetChecksum("vq100006.vqr", 0);
  EXPECT_EQ(Read("HEADER", "DataFileVersion"), "1.0.0.010101");  // nothing written yet
  ASSERT_TRUE(ini.Save());
  // Three edits, but a single move onto the stamp file, so a reader sees either the old set of
  // values or the new one.
  EXPECT_EQ(platform.ReplacesOf(stamp_), 1u);
  // Existing keys keep their places, including the unknown one, and new keys go to the end of
  // their section. The version being replaced, 1.0.0.010101, is kept under vq00000011.
  EXPECT_EQ(Text(),
            "[HEADER]\r\nDataFileVersion=1.1.0.020202\r\nunknown=kept\r\n"
            "DataFileTime=2004-02-02\r\nlasterror=" +
                std::string(49, '0') +
                "\r\nvq00000011=1.0.0.010101\r\n"
                "[vq00000010]\r\nvq100006.vqi=4294967295\r\nvq100006.vqr=0\r\n");
}

// There is no earlier version to record, so the default that Version reports for a missing file
// goes into vq00000011.
TEST_F(StampFileTest, ANewFileRecordsTheDefaultAsThePreviousVersion) {
  DataFileIni ini(stamp_.c_str(), FixtureEnv().platform);
  ASSERT_TRUE(ini.Load());
  ini.CommitStamps("2.0.0.000001", "time", "000");
  ASSERT_TRUE(ini.Save());
  EXPECT_EQ(Text(),
            "[HEADER]\r\nDataFileVersion=2.0.0.000001\r\nDataFileTime=time\r\nlasterror=000\r\n"
            "vq00000011=0.1.10000.040104\r\n");
}

TEST_F(StampFileTest, SaveClearsTheReadOnlyAttribute) {
  Write("HEADER", "lasterror", Counts(33, {}));
  // Has to follow the Write above, which needs the file to be writable.
  MakeReadOnly();
  DataFileIni ini(stamp_.c_str(), FixtureEnv().platform);
  ASSERT_TRUE(ini.Load());
  ini.AddError(46);
  ini.AddError(46);
  EXPECT_TRUE(ini.Save());
  // Type 46 counts at index 46 - 15 = 31, and two calls before one Save add up to '2'.
  EXPECT_EQ(Read("HEADER", "lasterror"), Counts(33, {{31, '2'}}));
}

TEST_F(StampFileTest, AFailedReplaceLeavesTheFileAsItWas) {
  Write("HEADER", "DataFileVersion", "1.0.0.000000");
  const std::string before = Text();
  // One failure for each step of the replace, from creating the new file to moving it into place.
  for (PlatformCall kind : {PlatformCall::kNewWritable, PlatformCall::kAppend, PlatformCall::kSync,
                            PlatformCall::kClose, PlatformCall::kMove}) {
    SCOPED_TRACE(PlatformCallName(kind));
    test::RecordingPlatform platform;
    platform.FailKind(kind);
    DataFileIni ini(stamp_.c_str(), platform);
    ASSERT_TRUE(ini.Load());
    ini.CommitStamps("2.0.0.000000", "t", std::string(49, '0'));
    EXPECT_FALSE(ini.Save());
    EXPECT_EQ(Text(), before);
    // The temporary file beside the stamp must be gone as well, whichever step failed.
    EXPECT_FALSE(NativePlatform()->Exists(stamp_ + ".vqtmp"));
  }
}

TEST_F(StampFileTest, AnUnchangedImageWritesNothing) {
  // Already 33 digits long, because padding or cutting would alter the image and cause a write.
  Write("HEADER", "lasterror", Counts(33, {{6, '9'}}));
  test::RecordingPlatform platform;
  DataFileIni ini(stamp_.c_str(), platform);
  ASSERT_TRUE(ini.Load());
  ini.AddError(21);  // a 9 stays 9
  EXPECT_TRUE(ini.Save());
  // Save reports success without touching the disk when the edits leave the image as it was
  // loaded.
  EXPECT_EQ(platform.DiskWrites(), 0u);
}

TEST_F(StampFileTest, GetVersionReadsAtMostSixtyThreeCharacters) {
  DataFileIni ini(stamp_.c_str(), FixtureEnv().platform);
  ASSERT_TRUE(ini.Load());
  EXPECT_STREQ(ini.GetVersion(), "0.1.10000.040104");
  Write("HEADER", "DataFileVersion", std::string(80, '7'));
  // A second Load is needed to see the new value, as the image from the first was taken before the
  // file existed.
  ASSERT_TRUE(ini.Load());
  // Of the 80 characters in the file, 63 come back.
  EXPECT_EQ(std::string(ini.GetVersion()), std::string(63, '7'));
}

}  // namespace
}  // namespace vq
