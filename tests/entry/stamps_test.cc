#include "entry/stamps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>

#include "common/virus_exception.h"
#include "entry/recording_platform.h"
#include "platform/platform.h"
#include "support/temp_dir.h"

namespace vq {
namespace {

using test::TempDir;

struct ParseCase {
  const char* text;
  int result;
  std::array<std::uint32_t, 3> numbers;
};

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

TEST(IsNewerVersionTest, ComparesTheFirstThreeNumbersAsUnsigned) {
  const CompareCase cases[] = {
      {"1.10.0.000000", "1.9.99.999999", true, false},  // numbers, not text
      {"0.1.10000.040104", "0.1.10000.050101", false, false},
      {"1.2.3.050101", "1.2.3.060101", false, false},
      {"2.0.0.000000", "1.99.99.999999", true, false},
      {"1.2.4", "1.2.3.999999", true, false},
      {"1.3.0", "1.2.99", true, false},
      {"-1.0.0", "5.0.0", true, false},  // 4294967295 > 5
      {"1.2", "1.1.9", true, false},      // missing numbers count as 0
      {"1.2", "1.2.0", false, false},
      {"", "0.0.0", false, false},
      {"", "0.0.1", false, true},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(IsNewerVersion(c.a, c.b), c.aNewer);
    EXPECT_EQ(IsNewerVersion(c.b, c.a), c.bNewer);
  }
}

TEST(ErrorCountPositionTest, MapsIdsOutsideTheTableToPositionZero) {
  EXPECT_EQ(ErrorCountPosition(16), 1u);
  EXPECT_EQ(ErrorCountPosition(21), 6u);
  EXPECT_EQ(ErrorCountPosition(47), 32u);
  for (int id : {0, 5, 15, 48, 200, 255}) EXPECT_EQ(ErrorCountPosition(id), 0u) << id;
}

class StampFileTest : public testing::Test {
 protected:
  std::string Read(const char* section, const char* key, const char* defaultValue = "<none>") {
    return NativePlatform()->GetProfileString(section, key, defaultValue, 1024, stamp_);
  }
  void Write(const char* section, const char* key, const std::string& value) {
    ASSERT_TRUE(NativePlatform()->WriteProfileString(section, key, value, stamp_));
  }
  void MakeReadOnly() { ASSERT_EQ(chmod(stamp_.c_str(), 0444), 0); }

  TempDir dir_;
  std::string stamp_ = dir_ / "vq120011.con";
};

// Digits '0' with the given characters at the given positions.
std::string Counts(std::size_t length, std::initializer_list<std::pair<std::size_t, char>> set) {
  std::string s(length, '0');
  for (const auto& [pos, c] : set) s[pos] = c;
  return s;
}

struct AddErrorCase {
  const char* name;
  std::optional<std::string> before;  // unset: no "lasterror" key
  std::uint8_t typeId;
  std::string after;
};

TEST_F(StampFileTest, AddErrorCountsOnAThirtyThreeDigitString) {
  const AddErrorCase cases[] = {
      {"missing key", std::nullopt, 21, Counts(33, {{6, '1'}})},
      {"empty value", "", 16, Counts(33, {{1, '1'}})},
      {"49 zeros", std::string(49, '0'), 47, Counts(33, {{32, '1'}})},
      {"short string padded", "12", 25, "12" + Counts(31, {{8, '1'}})},
      {"nine stays", Counts(33, {{6, '9'}}), 21, Counts(33, {{6, '9'}})},
      {"nine stays, cut", Counts(49, {{6, '9'}, {40, '5'}}), 21, Counts(33, {{6, '9'}})},
      {"increments", Counts(33, {{20, '3'}}), 35, Counts(33, {{20, '4'}})},
      {"type 5", std::nullopt, 5, Counts(33, {{0, '1'}})},
      {"type 200", Counts(33, {{0, '8'}}), 200, Counts(33, {{0, '9'}})},
      {"type 15", std::nullopt, 15, Counts(33, {{0, '1'}})},
      {"type 48", std::nullopt, 48, Counts(33, {{0, '1'}})},
  };
  for (const AddErrorCase& c : cases) {
    SCOPED_TRACE(c.name);
    NativePlatform()->DeleteFile(stamp_);
    if (c.before) Write("HEADER", "lasterror", *c.before);
    bool written = false;
    EXPECT_EQ(AddError(stamp_, c.typeId, &written), 0);
    EXPECT_TRUE(written);
    EXPECT_EQ(Read("HEADER", "lasterror"), c.after);
  }
}

TEST_F(StampFileTest, AddErrorClearsTheReadOnlyAttribute) {
  Write("HEADER", "lasterror", Counts(33, {}));
  MakeReadOnly();
  bool written = false;
  EXPECT_EQ(AddError(stamp_, 46, &written), 0);
  EXPECT_TRUE(written);
  EXPECT_EQ(Read("HEADER", "lasterror"), Counts(33, {{31, '1'}}));
}

TEST_F(StampFileTest, EveryStampWriteReportsAFailedWrite) {
  Write("HEADER", "DataFileVersion", "1.0.0.000000");
  test::RecordingPlatform platform;
  platform.FailKind(PlatformCall::kProfileWrite);
  bool written = true;
  EXPECT_EQ(AddError(stamp_, 21, &written), 0);
  EXPECT_FALSE(written);
  EXPECT_FALSE(WriteDataFileVersion(stamp_, "2.0.0.000000"));
  DataFileIni ini(stamp_.c_str());
  EXPECT_FALSE(ini.CommitStamps("2.0.0.000000", "t", std::string(49, '0')));
  EXPECT_FALSE(ini.SetChecksum("vq100006.vqi", 5));
  EXPECT_FALSE(ini.SetErrorCounts(std::string(49, '0')));
  platform.ClearFailures();

  // A commit that fails half-way says so.
  platform.ResetCalls();
  platform.FailNthCall(3);  // the read of the old version, one write, then this one
  EXPECT_FALSE(ini.CommitStamps("2.0.0.000000", "t", std::string(49, '0')));
  EXPECT_GE(platform.FailedCallCount(), 1u);
}

TEST_F(StampFileTest, WriteDataFileVersionWritesTheHeaderKey) {
  EXPECT_TRUE(WriteDataFileVersion(stamp_, "1.2.3.040506"));
  EXPECT_EQ(Read("HEADER", "DataFileVersion"), "1.2.3.040506");
}

TEST(DataFileIniTest, NullPathRaisesArgumentNull) {
  try {
    DataFileIni ini(nullptr);
    FAIL() << "no exception";
  } catch (const CVirusException& e) {
    EXPECT_EQ(e.code, 124);
  }
}

TEST(DataFileIniTest, KeepsAtMost259CharactersOfThePath) {
  const std::string longPath(300, 'p');
  DataFileIni ini(longPath.c_str());
  EXPECT_EQ(std::string(ini.FilePath()), longPath.substr(0, 259));
  const std::string shortPath = "C:\\App\\VQ3/vq120011.con";
  DataFileIni other(shortPath.c_str());
  EXPECT_EQ(std::string(other.FilePath()), shortPath);
}

TEST_F(StampFileTest, ConstructorClearsReadOnlySoCommitStampsSucceeds) {
  Write("HEADER", "DataFileVersion", "1.0.0.010101");
  MakeReadOnly();
  DataFileIni ini(stamp_.c_str());
  EXPECT_TRUE(ini.CommitStamps("1.1.0.020202", "2004-02-02", std::string(49, '0')));
  EXPECT_EQ(Read("HEADER", "DataFileVersion"), "1.1.0.020202");
  EXPECT_EQ(Read("HEADER", "DataFileTime"), "2004-02-02");
  EXPECT_EQ(Read("HEADER", "lasterror"), std::string(49, '0'));
  EXPECT_EQ(Read("HEADER", "vq00000011"), "1.0.0.010101");
}

TEST_F(StampFileTest, CommitStampsWritesInOrderAndRecordsTheDefaultAsPrevious) {
  test::RecordingPlatform platform;
  DataFileIni ini(stamp_.c_str());
  ASSERT_TRUE(ini.CommitStamps("2.0.0.000001", "time", "000"));
  ASSERT_EQ(platform.writes.size(), 4u);
  const char* keys[] = {"DataFileVersion", "DataFileTime", "lasterror", "vq00000011"};
  const char* values[] = {"2.0.0.000001", "time", "000", "0.1.10000.040104"};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(platform.writes[i].section, "HEADER");
    EXPECT_EQ(platform.writes[i].key, keys[i]);
    EXPECT_EQ(platform.writes[i].value, values[i]);
    EXPECT_EQ(platform.writes[i].path, stamp_);
  }
}

TEST_F(StampFileTest, SetChecksumWritesUnsignedDecimal) {
  DataFileIni ini(stamp_.c_str());
  EXPECT_TRUE(ini.SetChecksum("vq100006.vqi", 4294967295u));
  EXPECT_TRUE(ini.SetChecksum("vq100006.vqr", 0));
  EXPECT_EQ(Read("vq00000010", "vq100006.vqi"), "4294967295");
  EXPECT_EQ(Read("vq00000010", "vq100006.vqr"), "0");
}

TEST_F(StampFileTest, SetErrorCountsClearsReadOnlyAgain) {
  DataFileIni ini(stamp_.c_str());
  ASSERT_TRUE(ini.SetChecksum("vq100047.vqi", 1));  // the file now exists
  MakeReadOnly();
  EXPECT_TRUE(ini.SetErrorCounts(Counts(49, {{32, '9'}})));
  EXPECT_EQ(Read("HEADER", "lasterror"), Counts(49, {{32, '9'}}));
}

TEST_F(StampFileTest, GetVersionReadsAtMostSixtyThreeCharacters) {
  DataFileIni ini(stamp_.c_str());
  EXPECT_STREQ(ini.GetVersion(), "0.1.10000.040104");
  Write("HEADER", "DataFileVersion", "3.4.5.060708");
  EXPECT_STREQ(ini.GetVersion(), "3.4.5.060708");
  Write("HEADER", "DataFileVersion", std::string(80, '7'));
  EXPECT_EQ(std::string(ini.GetVersion()), std::string(63, '7'));
}

}  // namespace
}  // namespace vq
