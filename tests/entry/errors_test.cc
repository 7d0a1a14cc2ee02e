/*
 * Checks the mapping from return codes to messages through its two entry points and the table
 * behind them. ErrorText gives the message, or a text with the number in it, and prints a line;
 * ErrorMessage gives the bare message or null. The set of valid codes is written out again here as
 * ranges, so a code added to the catalogue needs a change here too.
 */
#include "entry/errors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vq {
namespace {

struct TextCase {
  std::int32_t code;
  std::string text;
};

TEST(ErrorTextTest, GivesTheMessageOrTheUnknownTextAndPrintsTheLine) {
  const TextCase cases[] = {
      {2007, "record not match"},
      {8, "return code: 8: UNKNOWN"},
      {132, "return code: 132: UNKNOWN"},
      {-1, "return code: -1: UNKNOWN"},
      {0, "SUCCESS"},
      {-9, "log clear error"},
      {3010, "unknown command"},
      {102, "Open File Error"},
      {1201, "open file error"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.code);
    // The capture has to surround the call, because ErrorText prints to stdout as a side effect of
    // building its result.
    testing::internal::CaptureStdout();
    const std::string text = ErrorText(c.code);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(printed, "return code:" + std::to_string(c.code) + "\t" + c.text + "\n");
  }
}

// The numbers that carry a message, range by range; every other number has none.
std::set<std::int32_t> CodesWithMessages() {
  // Both ends are included: {-9, -2} gives 8 codes, {130, 130} gives one, and the twelve ranges
  // add up to 99.
  const std::vector<std::pair<std::int32_t, std::int32_t>> ranges = {
      {-9, -2},     {0, 6},       {100, 117},   {120, 128},   {130, 130},   {1000, 1012},
      {1100, 1109}, {1200, 1204}, {1800, 1803}, {1900, 1902}, {2000, 2009}, {3000, 3010}};
  std::set<std::int32_t> codes;
  for (const auto& [first, last] : ranges) {
    for (std::int32_t code = first; code <= last; ++code) codes.insert(code);
  }
  return codes;
}

TEST(ErrorCatalogueTest, HoldsExactlyTheNinetyNineCodes) {
  const std::set<std::int32_t> expected = CodesWithMessages();
  ASSERT_EQ(expected.size(), 99u);
  ASSERT_EQ(kErrorCatalogueSize, 99u);
  // Runs past both ends of the ranges and through the gaps, so a message on a number such as 118
  // is caught.
  for (std::int32_t code = -100; code <= 4000; ++code) {
    const char* message = ErrorMessage(code);
    EXPECT_EQ(message != nullptr, expected.count(code) == 1) << code;
    if (message != nullptr) {
      EXPECT_STRNE(message, "") << code;
    }
  }
  // Strictly ascending order also rules out duplicate codes.
  for (std::size_t i = 1; i < kErrorCatalogueSize; ++i) {
    EXPECT_LT(kErrorCatalogue[i - 1].code, kErrorCatalogue[i].code) << "entry " << i;
  }
}

// Near-identical texts are separate entries: 1901 has "open file error" while 102 has "Open File
// Error", so merging them would change output.
TEST(ErrorCatalogueTest, TextsThatDifferOnlyByRangeKeepTheirOwnSpelling) {
  EXPECT_STREQ(ErrorMessage(-4), "argument error");
  EXPECT_STREQ(ErrorMessage(123), "argument error");
  EXPECT_STREQ(ErrorMessage(-3), "file doesn't exist");
  EXPECT_STREQ(ErrorMessage(115), "file not exist");
  EXPECT_STREQ(ErrorMessage(1901), "open file error");
  EXPECT_STREQ(ErrorMessage(1107), "list_virus link null");
  EXPECT_STREQ(ErrorMessage(124), "argument null");
  EXPECT_STREQ(ErrorMessage(116), "Convert Version Error");
  EXPECT_STREQ(ErrorMessage(117), "record not found");
  EXPECT_STREQ(ErrorMessage(2), "not snatch characters when be told to do");
  EXPECT_STREQ(ErrorMessage(2005), "update no-shell trojan packet error");
  EXPECT_STREQ(ErrorMessage(3007), "Windows socket not initialize");
}

}  // namespace
}  // namespace vq
