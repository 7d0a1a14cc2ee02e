#include "storage/match_finder.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <iterator>
#include <utility>

namespace vq {
namespace {

// Prefix lengths of the chains, ascending; the first, pairs, is exact (one
// chain per pair of byte values). Dense at the short end, where text and
// small alphabets have their matches, and sparser further on: a match of
// length b walks the chain of the longest length not above b + 1, so a gap
// costs the candidates whose common prefix falls inside it.
constexpr unsigned kPrefixLengths[] = {2, 3, 4, 6, 8, 9, 12, 16, 24, 32};
constexpr unsigned kLevels = static_cast<unsigned>(std::size(kPrefixLengths));

// Positions are below 65535 (an indexed position has a byte after it), so
// the largest 16-bit value can mean none.
constexpr std::uint16_t kNone = 0xFFFF;
// Buckets of the hashed chains at most: 2^kMaxHashBits.
constexpr unsigned kMaxHashBits = 14;
// The chains are built ahead of the search in steps of this many positions.
constexpr std::uint32_t kBuildStep = 4096;
// A candidate walked costs about as much as this many positions built.
constexpr std::uint32_t kVisitCost = 2;

// The chain to walk when a match needs `length` common bytes to win: the
// longest prefix length not above it (length >= 3, so never the pairs).
constexpr unsigned LevelFor(std::uint32_t length) {
  unsigned level = 0;
  while (level + 1 < kLevels && kPrefixLengths[level + 1] <= length) ++level;
  return level;
}

// Eight bytes as a little-endian number, so that the first k bytes of a word
// are its k low bytes on every machine.
std::uint64_t Load64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) {
    std::uint64_t r = 0;
    for (int k = 0; k < 8; ++k) r |= ((v >> (8 * (7 - k))) & 0xFF) << (8 * k);
    v = r;
  }
  return v;
}

// The first min(8, available) bytes, the rest 0: for the last bytes of a
// block, where a full word would read past it.
std::uint64_t LoadFirst(const std::uint8_t* p, std::uint32_t available) {
  if (available >= 8) return Load64(p);
  std::uint64_t v = 0;
  for (std::uint32_t k = 0; k < available; ++k) v |= static_cast<std::uint64_t>(p[k]) << (8 * k);
  return v;
}

// A number that depends only on the first `length` bytes at p, given their
// first eight in `first`. Longer prefixes use their first and last eight
// bytes: any function of the prefix keeps the chains exact, since every
// candidate's bytes are compared anyway.
std::uint64_t PrefixKey(std::uint64_t first, const std::uint8_t* p, unsigned length) {
  if (length < 8) return first & ((std::uint64_t{1} << (8 * length)) - 1);
  if (length == 8) return first;
  return first ^ std::rotl(Load64(p + length - 8), 29);
}

std::uint32_t Bucket(std::uint64_t key, unsigned shift) {
  return static_cast<std::uint32_t>((key * 0x9E3779B97F4A7C15ull) >> shift);
}

// Number of leading bytes two 8-byte words share (x = a XOR b, not 0; both
// loaded little-endian).
std::uint32_t SharedBytes(std::uint64_t x) {
  return static_cast<std::uint32_t>(std::countr_zero(x)) >> 3;
}

// Length of the common prefix of a and b, at most `limit` bytes.
std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
  std::uint32_t k = 0;
  while (k + 8 <= limit) {
    const std::uint64_t diff = Load64(a + k) ^ Load64(b + k);
    if (diff != 0) return k + SharedBytes(diff);
    k += 8;
  }
  while (k < limit && a[k] == b[k]) ++k;
  return k;
}

}  // namespace

struct MatchFinder::Tables {
  // prev[level][q]: the newest indexed position before q whose prefix of the
  // level's length falls into the same bucket as q's (kNone for none). For an
  // indexed q that is the next older position of its chain; for any q it is
  // the chain's newest position when the search reaches q, less q - 1, which
  // is not indexed yet then. Filled for the q below built[level] whose prefix
  // fits the block, except, for the longer prefixes, positions deep in a run
  // (see DeepInRun).
  std::uint16_t prev[kLevels][kMaxBlockLength];
  // The newest indexed position of each bucket, as far as prev is filled:
  // for pairs, one bucket per pair (first byte * 256 + second byte); for the
  // longer prefixes, the first 2^hashBits of their tables. heads[0] is not
  // used.
  std::uint16_t PairHeads[65536];
  std::uint16_t heads[kLevels][std::size_t{1} << kMaxHashBits];
  std::uint32_t built[kLevels];
  // Whether a level's chains are kept up to date when a search wants them.
  // A level starts out not kept: its searches walk the chains of a shorter
  // prefix instead, and the candidates that costs are its debt. Once the
  // debt would have paid for building the chains, it is kept (so a block
  // pays at most about twice what the better choice would have cost).
  bool kept[kLevels];
  std::uint32_t debt[kLevels];
};

namespace {

// Whether q is indexed: every position with a byte after it, except inside a
// run of equal bytes, where the run's first position stands for all.
bool Indexed(const std::uint8_t* src, std::uint32_t q) {
  return q == 0 || (static_cast<unsigned>(src[q - 1] != src[q]) | (src[q] != src[q + 1])) != 0;
}

// The end of the run of the byte value `value` that goes on at `from`: the
// first position at or after it (below n) holding another value, else n.
std::uint32_t RunEnd(const std::uint8_t* src, std::uint32_t from, std::uint32_t n,
                     std::uint8_t value) {
  const std::uint64_t pattern = 0x0101010101010101ull * value;
  while (from + 8 <= n) {
    const std::uint64_t diff = Load64(src + from) ^ pattern;
    if (diff != 0) return from + SharedBytes(diff);
    from += 8;
  }
  while (from < n && src[from] == value) ++from;
  return from;
}

// Whether q lies in a run of equal bytes together with its whole prefix of
// `length` bytes and the byte before: then q is not indexed, and its prefix
// is that of every such position of the run and of the run's first position.
bool DeepInRun(const std::uint8_t* src, std::uint32_t n, std::uint32_t q, unsigned length) {
  return q != 0 && src[q - 1] == src[q] && RunEnd(src, q, n, src[q]) - q >= length;
}

// The bucket of the prefix whose first eight bytes (or fewer, the rest 0)
// are `first`.
template <unsigned kLength>
std::uint32_t BucketOf(std::uint64_t first, const std::uint8_t* p, unsigned bits) {
  if constexpr (kLength == 2) {
    return static_cast<std::uint32_t>(((first & 0xFF) << 8) | ((first >> 8) & 0xFF));
  } else {
    return Bucket(PrefixKey(first, p, kLength), 64 - bits);
  }
}

// Fills prev for the level's positions up to `to` (exclusive).
template <unsigned kLevel>
void BuildChains(MatchFinder::Tables& t, const std::uint8_t* src, std::uint32_t n, unsigned bits,
                 std::uint32_t to) {
  constexpr unsigned kLength = kPrefixLengths[kLevel];
  std::uint16_t* prev = t.prev[kLevel];
  std::uint16_t* heads = kLength == 2 ? t.PairHeads : t.heads[kLevel];
  std::uint32_t q = t.built[kLevel];
  if (q == 0) {
    const std::size_t buckets = kLength == 2 ? std::size(t.PairHeads) : std::size_t{1} << bits;
    std::memset(heads, 0xFF, buckets * sizeof heads[0]);
  }
  t.built[kLevel] = to;
  // Positions whose prefix does not fit the block are in no chain.
  if (n < kLength) return;
  if (to > n - kLength + 1) to = n - kLength + 1;

  // One step: a position joins the chain of its bucket, as its newest one when
  // it is indexed. Without a branch: in data of few byte values short runs
  // come and go at random.
  auto step = [&](std::uint32_t position, std::uint32_t bucket, bool indexed) {
    const std::uint16_t newest = heads[bucket];
    prev[position] = newest;
    const std::uint16_t keep = static_cast<std::uint16_t>(0u - !indexed);
    heads[bucket] = static_cast<std::uint16_t>((newest & keep) | (position & ~keep));
  };

  if (q == 0 && q < to) {
    step(0, BucketOf<kLength>(LoadFirst(src, n), src, bits), true);
    q = 1;
  }
  // Most positions: one word from the byte before q tells whether q is
  // indexed and whether a long run starts there, and holds the first seven
  // bytes of q's prefix.
  std::uint32_t wordsEnd = n >= 7 ? n - 7 : 0;  // the word from q - 1 ends in the block
  if (wordsEnd > to) wordsEnd = to;
  while (q < wordsEnd) {
    const std::uint8_t* p = src + q;
    const std::uint64_t word = Load64(p - 1);
    const std::uint64_t same = word ^ (word >> 8);  // byte k is 0 where bytes k and k + 1 agree
    if ((same & 0x00FFFFFFFFFFFFFFull) == 0) {
      // Eight equal bytes from q - 1 on: the run is passed over in one step
      // (shorter ones are left to the plain steps, whose branches then stay
      // predictable).
      const std::uint32_t end = RunEnd(src, q + 7, n, p[0]);
      if (end - q >= kLength) {
        // Every position up to `last` lies deep in the run (see DeepInRun):
        // all share one prefix, hence one chain, whose newest position they
        // all see, and none is indexed. Pairs note it for each; the longer
        // prefixes leave them out, and their searches ask the pairs.
        std::uint32_t last = end - kLength + 1;  // exclusive
        if (last > to) last = to;
        if constexpr (kLength == 2) std::fill(prev + q, prev + last, heads[(p[0] << 8) | p[0]]);
        q = last;
        continue;
      }
    }
    const std::uint64_t first = kLength < 8 ? word >> 8 : Load64(p);
    step(q, BucketOf<kLength>(first, p, bits), (same & 0xFFFF) != 0);
    ++q;
  }
  for (; q < to; ++q) {
    const std::uint8_t* p = src + q;
    step(q, BucketOf<kLength>(LoadFirst(p, n - q), p, bits), Indexed(src, q));
  }
}

// Counts the common bytes of position i and its candidates, which come
// newest first; a candidate's count stops at its distance to i plus one
// (its match stops at the distance, and one byte more tells whether it
// shares a prefix that long, that is, which chains it belongs to) and at the
// block's end.
//
// In periodic data the candidates follow each other at one gap g, and each
// shares a little more with i than the one before: comparing each from the
// start would cost the square of the stretch. Instead the count of s comes
// from the previous candidate t = s + g: s shares P bytes with t (g plus
// what t shares with t + g, when s and t agree in their first g bytes), t
// shares T bytes with i, so s shares min(P, T) bytes with i when P and T
// differ, and at least that many when they are equal.
class CommonBytes {
 public:
  CommonBytes(const std::uint8_t* block, std::uint32_t n, std::uint32_t i)
      : block_(block), n_(n), i_(i) {}

  std::uint32_t With(std::uint32_t s) {
    const std::uint8_t* here = block_ + i_;
    const std::uint32_t distance = i_ - s;
    const std::uint32_t limit = distance < n_ - i_ ? distance + 1 : n_ - i_;
    const std::uint32_t t = last_.position;
    const bool follows = t != kNone && t > s;
    Candidate next{s, 0, false, follows ? t - s : 0, 0, false};
    if (follows && t - s == last_.gap) {
      const std::uint32_t gap = last_.gap;
      if (!last_.periodicKnown)
        last_.periodic = CommonLength(block_ + t, block_ + t + gap, n_ - t - gap);
      const std::uint32_t head = CommonLength(block_ + s, block_ + t, gap);
      next.periodic = head == gap ? gap + last_.periodic : head;  // P
      next.periodicKnown = true;
      const std::uint32_t p = next.periodic;
      const std::uint32_t known = p < last_.count ? p : last_.count;
      if (p < last_.count || (last_.exact && p > last_.count)) {
        next.count = known < limit ? known : limit;
      } else {
        next.count = known >= limit
                         ? limit
                         : known + CommonLength(here + known, block_ + s + known, limit - known);
      }
    } else {
      next.count = CommonLength(here, block_ + s, limit);
    }
    next.exact = next.count < limit;
    last_ = next;
    return next.count;
  }

 private:
  struct Candidate {
    std::uint32_t position;
    std::uint32_t count;     // common bytes with i, as counted
    bool exact;              // count is all it shares with i
    std::uint32_t gap;       // to the candidate before it
    std::uint32_t periodic;  // common bytes with position + gap
    bool periodicKnown;
  };

  const std::uint8_t* block_;
  std::uint32_t n_;
  std::uint32_t i_;
  Candidate last_{kNone, 0, false, 0, 0, false};
};

using Builder = void (*)(MatchFinder::Tables&, const std::uint8_t*, std::uint32_t, unsigned,
                         std::uint32_t);

template <std::size_t... kLevel>
constexpr std::array<Builder, kLevels> MakeBuilders(std::index_sequence<kLevel...>) {
  return {&BuildChains<kLevel>...};
}

constexpr std::array<Builder, kLevels> kBuilders =
    MakeBuilders(std::make_index_sequence<kLevels>());

}  // namespace

MatchFinder::MatchFinder() : tables_(new Tables) {}
MatchFinder::~MatchFinder() = default;

void MatchFinder::Reset(const std::uint8_t* block, std::uint32_t n) {
  block_ = block;
  n_ = n;
  // About one bucket per position: short blocks clear and touch little.
  unsigned bits = static_cast<unsigned>(std::bit_width(n));
  if (bits < 6) bits = 6;
  if (bits > kMaxHashBits) bits = kMaxHashBits;
  hashBits_ = bits;
  Tables& t = *tables_;
  for (unsigned level = 0; level < kLevels; ++level) {
    t.built[level] = 0;
    t.kept[level] = level == 0;  // pairs stand in for all
    t.debt[level] = 0;
  }
}

std::uint32_t MatchFinder::BuildEnd(unsigned level, std::uint32_t i) const {
  const std::uint32_t built = tables_->built[level];
  if (built > i) return built;
  return n_ - i > kBuildStep ? i + kBuildStep : n_;
}

void MatchFinder::Build(unsigned level, std::uint32_t i) {
  Tables& t = *tables_;
  if (t.built[level] > i) return;
  kBuilders[level](t, block_, n_, hashBits_, BuildEnd(level, i));
}

unsigned MatchFinder::Choose(unsigned wanted, std::uint32_t i) {
  Tables& t = *tables_;
  if (!t.kept[wanted]) {
    const std::uint32_t cost = BuildEnd(wanted, i) - t.built[wanted];
    if (t.debt[wanted] * kVisitCost >= cost) t.kept[wanted] = true;
  }
  unsigned level = wanted;
  while (!t.kept[level]) --level;
  return level;
}

std::uint32_t MatchFinder::Newest(unsigned level, std::uint32_t i) const {
  const Tables& t = *tables_;
  // Deep in a run the longer prefixes have no entry; the run's first position
  // (the pairs') is the newest of their chain too.
  std::uint32_t s = level != 0 && DeepInRun(block_, n_, i, kPrefixLengths[level])
                        ? t.prev[0][i]
                        : t.prev[level][i];
  // q - 1 is not indexed yet when the search reaches q.
  if (s != kNone && s + 1 == i) s = t.prev[level][s];
  return s;
}

MatchFinder::Match MatchFinder::Longest(std::uint32_t i) {
  if (i + 2 > n_) return {0, 0};
  Build(0, i);
  const std::uint32_t newest = Newest(0, i);
  if (newest == kNone) return {0, 0};
  Tables& t = *tables_;
  const std::uint8_t* src = block_;
  const std::uint8_t* here = src + i;
  const std::uint32_t maxLength = n_ - i;

  // The chains that hold every candidate able to beat a match of `length`.
  auto wantedFor = [&](std::uint32_t length) {
    return LevelFor(length + 1 < maxLength ? length + 1 : maxLength);
  };

  CommonBytes common(src, n_, i);
  // The newest candidate always gives a match of at least 2.
  std::uint32_t shared = common.With(newest);  // common bytes of the best, as far as compared
  Match best{newest, shared < i - newest ? shared : i - newest};

  while (best.length < maxLength) {
    // Only a candidate sharing best.length + 1 bytes can win; all of them
    // are in the wanted chain, and in the chains of shorter prefixes, one of
    // which stands in while the wanted one is not kept.
    unsigned wanted = wantedFor(best.length);
    const unsigned level = Choose(wanted, i);
    Build(level, i);
    // Candidates newer than the best were all tried (or cannot win): go on
    // after the best when it is in this chain, else skip them from the
    // newest.
    const std::uint16_t* prev = t.prev[level];
    std::uint32_t s = shared >= kPrefixLengths[level] ? prev[best.position] : Newest(level, i);
    std::uint32_t walked = 0;  // candidates a stand-in chain cost
    bool longerChain = false;
    for (; s != kNone; s = prev[s]) {
      ++walked;
      if (s >= best.position) continue;
      // Winning needs the byte at the current best length to match.
      if (src[s + best.length] != here[best.length]) continue;
      const std::uint32_t count = common.With(s);
      const std::uint32_t distance = i - s;
      const std::uint32_t length = count < distance ? count : distance;
      if (length <= best.length) continue;
      best = {s, length};
      shared = count;
      if (length >= maxLength) return best;
      const unsigned next = wantedFor(length);
      if (next != wanted) {
        if (level != wanted) t.debt[wanted] += walked;
        walked = 0;
        wanted = next;
        if (Choose(wanted, i) != level) {
          longerChain = true;
          break;
        }
      }
    }
    if (level != wanted) t.debt[wanted] += walked;
    if (!longerChain) break;
  }
  return best;
}

}  // namespace vq
