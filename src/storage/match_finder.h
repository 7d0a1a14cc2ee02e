// The longest-match search of the block packer. The candidates for a match at
// position i are the indexed positions that start with the same pair of bytes
// as i: every position whose pair is complete, except that a run of equal
// bytes is indexed once, at its first position (matches into a run begin at
// its start). The match is the longest earlier copy among all of them: its
// length is the common prefix, but no more than the distance (a copy may not
// overlap the bytes it produces) nor the bytes left in the block; on equal
// lengths the newer position wins. Walking every candidate of the pair, as the
// plain rules describe, costs thousands of candidates per position in text or
// in data of two or three byte values.
//
// MatchFinder gives the same answer from far fewer candidates. Besides the
// chains of the pairs it keeps the same positions in chains keyed on longer
// prefixes (3, 4, 6, ... 32 bytes), newest first. Once a match of length b is
// known, only candidates sharing at least b + 1 bytes can beat it, and all of
// them sit in the chain of the longest prefix length not above b + 1; the
// search walks that chain from where it stands and moves on to a longer
// prefix as b grows. The chains of a prefix length are built only as far as
// searches need them, and only once the searches that did without them (in
// the chains of a shorter prefix) have cost about as much as building them.
#ifndef VQ_STORAGE_MATCH_FINDER_H_
#define VQ_STORAGE_MATCH_FINDER_H_

#include <cstdint>
#include <memory>

namespace vq {

class MatchFinder {
 public:
  struct Match {
    std::uint32_t position;
    std::uint32_t length;
  };

  // Blocks of at most this many bytes.
  static constexpr std::uint32_t kMaxBlockLength = 65536;

  MatchFinder();
  ~MatchFinder();
  MatchFinder(const MatchFinder&) = delete;
  MatchFinder& operator=(const MatchFinder&) = delete;

  // Starts a block of n <= kMaxBlockLength bytes.
  void Reset(const std::uint8_t* block, std::uint32_t n);

  // The longest match at i among the indexed positions up to i - 2 (those
  // whose pair the packer has consumed); length 0 when none of them shares
  // i's first two bytes. Calls for one block go forward: i never decreases.
  Match Longest(std::uint32_t i);

  struct Tables;  // the chains; defined with the code that builds them

 private:
  // How far the level's chains reach once built past i.
  std::uint32_t BuildEnd(unsigned level, std::uint32_t i) const;
  // Fills the level's chains past i.
  void Build(unsigned level, std::uint32_t i);
  // The level whose chains a search at i walks when it wants `wanted`'s: the
  // longest prefix not above it whose chains are kept up to date.
  unsigned Choose(unsigned wanted, std::uint32_t i);
  // The newest indexed position up to i - 2 in the chain of i's prefix at a
  // level built past i.
  std::uint32_t Newest(unsigned level, std::uint32_t i) const;

  const std::uint8_t* block_ = nullptr;
  std::uint32_t n_ = 0;
  unsigned hashBits_ = 0;  // the hashed chains have 2^hashBits_ buckets
  std::unique_ptr<Tables> tables_;
};

}  // namespace vq

#endif  // VQ_STORAGE_MATCH_FINDER_H_
