#include "storage/match_finder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vq {
namespace {

using Bytes = std::vector<std::uint8_t>;

// ---- The plain rules ----------------------------------------------------------
// Every position with a byte after it is a candidate, except inside a run of
// equal bytes, where only the run's first position is; a match at i may use
// the candidates up to i - 2 that share i's first two bytes, its length is the
// common prefix capped by the distance and by the bytes left, and the newest
// of the longest wins.

bool Indexed(const Bytes& b, std::size_t q) {
  return q == 0 || b[q - 1] != b[q] || b[q] != b[q + 1];
}

MatchFinder::Match PlainLongest(const Bytes& b, std::uint32_t i) {
  const std::size_t n = b.size();
  MatchFinder::Match best{0, 0};
  if (i + 2 > n) return best;
  for (std::uint32_t s = i >= 2 ? i - 2 : 0; i >= 2; --s) {
    if (Indexed(b, s) && b[s] == b[i] && b[s + 1] == b[i + 1]) {
      const std::uint32_t limit = std::min<std::uint32_t>(i - s, static_cast<std::uint32_t>(n - i));
      std::uint32_t k = 0;
      while (k < limit && b[s + k] == b[i + k]) ++k;
      if (k > best.length) best = {s, k};
    }
    if (s == 0) break;
  }
  return best;
}

// ---- Inputs ---------------------------------------------------------------------

Bytes Alphabet(std::size_t size, std::uint32_t seed, unsigned symbols) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<std::uint8_t>('a' + rng() % symbols);
  return out;
}

// A pattern of `period` random bytes repeated, with a changed byte every
// `gap` bytes or so: long stretches where candidates follow each other at
// one distance and each shares a little more than the one before.
Bytes Periodic(std::size_t size, std::uint32_t seed, unsigned period, unsigned gap) {
  std::mt19937 rng(seed);
  Bytes pattern(period);
  for (auto& b : pattern) b = static_cast<std::uint8_t>('a' + rng() % 3);
  Bytes out(size);
  for (std::size_t k = 0; k < size; ++k) out[k] = pattern[k % period];
  for (std::size_t k = rng() % gap; k < size; k += 1 + rng() % (2 * gap)) {
    out[k] = static_cast<std::uint8_t>('x' + rng() % 3);
  }
  return out;
}

// Runs of one byte value, short and long (past eight bytes, the chains pass
// over them in one step), between stray bytes.
Bytes Runs(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const auto value = static_cast<std::uint8_t>("aab\0"[rng() % 4]);
    const std::size_t length = rng() % 2 ? 1 + rng() % 6 : 8 + rng() % 80;
    out.insert(out.end(), std::min(length, size - out.size()), value);
    if (out.size() < size && rng() % 3 == 0) out.push_back(static_cast<std::uint8_t>(rng()));
  }
  return out;
}

Bytes Text(std::size_t size, std::uint32_t seed) {
  static const char* const kWords[] = {"the ",    "then ",    "there ", "record ", "records ",
                                       "update ", "updated ", "a ",     "an ",     "and "};
  std::mt19937 rng(seed);
  std::string text;
  while (text.size() < size) text += kWords[rng() % std::size(kWords)];
  return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(size));
}

// Earlier stretches copied with a few bytes changed: candidates share long
// prefixes of every length, so every prefix length's chains are walked.
Bytes Copies(std::size_t size, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out;
  for (int k = 0; k < 40; ++k) out.push_back(static_cast<std::uint8_t>(rng()));
  while (out.size() < size) {
    const std::size_t from = rng() % out.size();
    const std::size_t length = 1 + rng() % 90;
    for (std::size_t k = 0; k < length && out.size() < size; ++k) {
      const std::uint8_t b = out[from + k % (out.size() - from)];
      out.push_back(rng() % 30 == 0 ? static_cast<std::uint8_t>(rng()) : b);
    }
  }
  out.resize(size);
  return out;
}

struct Case {
  std::string name;
  Bytes block;
};

std::vector<Case> Cases() {
  std::vector<Case> cases;
  for (std::size_t size : {0u, 1u, 2u, 3u, 4u, 9u, 40u}) {
    cases.push_back({"two letters, " + std::to_string(size) + " bytes", Alphabet(size, 1, 2)});
  }
  for (unsigned symbols : {1u, 2u, 3u, 4u, 40u}) {
    cases.push_back({"alphabet " + std::to_string(symbols), Alphabet(2000, symbols, symbols)});
  }
  for (unsigned period : {1u, 2u, 3u, 5u, 8u, 13u}) {
    for (unsigned gap : {7u, 300u, 5000u}) {
      cases.push_back(
          {"period " + std::to_string(period) + ", changes every " + std::to_string(gap),
           Periodic(1000, period * 100 + gap, period, gap)});
    }
  }
  cases.push_back({"runs", Runs(2000, 2)});
  cases.push_back({"one long run", Bytes(500, 'a')});
  cases.push_back({"text", Text(2000, 3)});
  cases.push_back({"copies", Copies(2500, 4)});
  return cases;
}

// ---- Tests ------------------------------------------------------------------------

// A search at every position, one block after another through one finder:
// each answer is the plain rules' (position and length, so ties too).
TEST(MatchFinder, EveryPositionMatchesPlainRules) {
  MatchFinder finder;
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::uint32_t>(c.block.size());
    finder.Reset(c.block.data(), n);
    for (std::uint32_t i = 0; i < n; ++i) {
      const MatchFinder::Match expected = PlainLongest(c.block, i);
      const MatchFinder::Match found = finder.Longest(i);
      ASSERT_EQ(found.length, expected.length) << "at " << i;
      if (expected.length != 0) {
        ASSERT_EQ(found.position, expected.position) << "at " << i;
      }
    }
  }
}

// Searches that skip ahead as a packer does (past each match), on blocks up
// to the longest; the plain answers are taken only where the finder is asked.
TEST(MatchFinder, SearchesThatSkipMatchPlainRules) {
  std::vector<Case> cases = {
      {"two letters", Alphabet(20000, 5, 2)},
      {"period 2, rare changes", Periodic(30000, 6, 2, 6000)},
      {"period 7, changes", Periodic(20000, 7, 7, 400)},
      {"runs", Runs(20000, 8)},
      {"text", Text(20000, 9)},
      {"copies", Copies(30000, 10)},
      // the longest block: positions reach 65534, one below "none"
      {"65536 bytes of copies", Copies(MatchFinder::kMaxBlockLength, 11)},
      {"65536 bytes of one value", Bytes(MatchFinder::kMaxBlockLength, 'z')},
  };
  MatchFinder finder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<std::uint32_t>(c.block.size());
    finder.Reset(c.block.data(), n);
    std::uint32_t checked = 0;
    for (std::uint32_t i = 0; i < n;) {
      const MatchFinder::Match expected = PlainLongest(c.block, i);
      const MatchFinder::Match found = finder.Longest(i);
      ASSERT_EQ(found.length, expected.length) << "at " << i;
      if (expected.length != 0) {
        ASSERT_EQ(found.position, expected.position) << "at " << i;
      }
      ++checked;
      i += std::max<std::uint32_t>(1, found.length);
    }
    EXPECT_GT(checked, 0u);
  }
}

// The last bytes of a block: prefixes that do not fit, matches that end at
// the block's end, a run that reaches it.
TEST(MatchFinder, BlockEnd) {
  const struct {
    const char* name;
    Bytes block;
    std::uint32_t i;
    MatchFinder::Match expected;
  } kCases[] = {
      // "abcab": at 3, "ab" at 0, two bytes left
      {"two bytes left", {'a', 'b', 'c', 'a', 'b'}, 3, {0, 2}},
      {"one byte left", {'a', 'b', 'c', 'a', 'b'}, 4, {0, 0}},
      // a run of 40: at 30 the run's first position, capped by the ten left
      {"run to the end", Bytes(40, 'a'), 30, {0, 10}},
      // at 20 the distance caps it
      {"run, capped by distance", Bytes(40, 'a'), 20, {0, 20}},
  };
  MatchFinder finder;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    finder.Reset(c.block.data(), static_cast<std::uint32_t>(c.block.size()));
    const MatchFinder::Match found = finder.Longest(c.i);
    EXPECT_EQ(found.length, c.expected.length);
    if (c.expected.length != 0) {
      EXPECT_EQ(found.position, c.expected.position);
    }
  }
}

}  // namespace
}  // namespace vq
