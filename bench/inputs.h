// Deterministic inputs for the codec benchmarks.
#ifndef VQ_BENCH_INPUTS_H_
#define VQ_BENCH_INPUTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vq::bench {

using Bytes = std::vector<std::uint8_t>;

// A xorshift generator: the same sequence on every machine.
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : x_(seed * 0x9E3779B97F4A7C15ull + 1) {}
  std::uint32_t Next() {
    x_ ^= x_ << 13;
    x_ ^= x_ >> 7;
    x_ ^= x_ << 17;
    return static_cast<std::uint32_t>(x_ >> 16);
  }
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }

 private:
  std::uint64_t x_;
};

// A table of 28-byte records: counting ids, then three 8-byte words from a
// vocabulary of 32.
Bytes PlainTable28(std::size_t records);
// The same table after cipher mode 1 (each record XORed with the record key).
Bytes Mode1Table28(std::size_t records);
// Words of English with their rough frequencies, in sentences and paragraphs.
Bytes EnglishLikeText(std::size_t size);
// Runs of one byte value, 64 to 4095 bytes long.
Bytes LongRuns(std::size_t size);
// Adversarial blocks for an exact match search: random letters from a
// two-letter alphabet; a period of two bytes with a changed byte every
// 8,000 to 24,000.
Bytes TwoLetterAlphabet(std::size_t size);
Bytes ShortPeriodRareChanges(std::size_t size);

}  // namespace vq::bench

#endif  // VQ_BENCH_INPUTS_H_
