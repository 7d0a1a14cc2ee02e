// Pairs 3 and 4: the block codec against zlib on the same inputs. Each side
// compresses the input itself and expands its own compressed form. zlib runs
// as raw deflate (no header, no Adler-32), which is pure codec work like ours.
#include <zlib.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "bench_groups.h"
#include "harness.h"
#include "inputs.h"
#include "recordstore/record_header.h"
#include "storage/block_codec.h"

namespace vq::bench {

namespace {

constexpr char kDecompressGroup[] = "3 DecompressBlocks vs zlib inflate";
constexpr char kCompressGroup[] = "4 CompressBlocks vs zlib deflate -6";
// 8 MiB, the nominal size of the four large inputs. The table inputs hold whole records only, so
// they can come out a few bytes shorter.
constexpr std::size_t kInputSize = 8u << 20;

// Holds one deflate and one inflate stream for the whole benchmark. Each call resets its stream
// instead of setting it up again, so zlib's allocations stay out of the timed runs and no state
// passes from one input to the next.
class Zlib {
 public:
  explicit Zlib(int level) {
    // Window bits of -15 select raw deflate with a 32 KiB window. The inflate side must use the
    // same sign and at least this window, or it cannot read what Compress wrote.
    Check(deflateInit2(&deflate_, level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK,
          "deflateInit2 failed");
    Check(inflateInit2(&inflate_, -15) == Z_OK, "inflateInit2 failed");
  }
  ~Zlib() {
    deflateEnd(&deflate_);
    inflateEnd(&inflate_);
  }

  // Worst-case compressed size for this stream's settings. A buffer of this size lets Compress
  // finish in a single deflate call.
  std::size_t Bound(std::size_t n) { return deflateBound(&deflate_, static_cast<uLong>(n)); }

  std::size_t Compress(const Bytes& in, Bytes* out) {
    deflateReset(&deflate_);
    deflate_.next_in = const_cast<Bytef*>(in.data());
    deflate_.avail_in = static_cast<uInt>(in.size());
    deflate_.next_out = out->data();
    deflate_.avail_out = static_cast<uInt>(out->size());
    // With Z_FINISH, Z_STREAM_END comes back only if the whole output fitted, so a buffer that is
    // too small fails the run. `out` keeps its full size and the return value says how many bytes
    // of it count.
    Check(deflate(&deflate_, Z_FINISH) == Z_STREAM_END, "deflate did not finish");
    return deflate_.total_out;
  }

  void Expand(const std::uint8_t* in, std::size_t n, Bytes* out) {
    inflateReset(&inflate_);
    inflate_.next_in = const_cast<Bytef*>(in);
    inflate_.avail_in = static_cast<uInt>(n);
    inflate_.next_out = out->data();
    inflate_.avail_out = static_cast<uInt>(out->size());
    // `out` must already have exactly the original size: a longer result does not reach the stream
    // end, and a shorter one fails the total_out comparison.
    Check(inflate(&inflate_, Z_FINISH) == Z_STREAM_END && inflate_.total_out == out->size(),
          "inflate failed");
  }

 private:
  z_stream deflate_{};
  z_stream inflate_{};
};

struct CodecInput {
  const char* name;
  Bytes data;
  // CRC-32 of today's CompressBlocks output; the codec must keep producing
  // exactly these bytes.
  std::uint32_t expectedCrc;
};

std::uint32_t Crc(const std::uint8_t* p, std::size_t n) {
  return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

std::string Hex(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return buf;
}

// Our compressed form of `in`; fails the run when the codec cannot compress
// it or does not restore it.
std::uint32_t OurCompress(const Bytes& in, Bytes* packed) {
  // `packed` stays at its worst-case size so that the timed runs can write into it again. Only the
  // first n bytes, the returned count, are compressed data.
  packed->assign(CompressBound(static_cast<std::uint32_t>(in.size())), 0);
  const std::uint32_t n =
      CompressBlocks(in.data(), static_cast<std::uint32_t>(in.size()), packed->data());
  Check(n != 0, "CompressBlocks refused a compressible input");
  Bytes back(in.size());
  Check(DecompressBlocks(back.data(), static_cast<std::uint32_t>(back.size()), n, packed->data()) ==
                1 &&
            back == in,
        "DecompressBlocks does not restore CompressBlocks' output");
  return n;
}

}  // namespace

void RunCodecBenches() {
  // Rounds down to whole records: with 28-byte records, 8388608 / 28 gives 299593 records, or
  // 8388604 bytes.
  const std::size_t tableRecords = kInputSize / kNarrowMainRecordSize;
  CodecInput inputs[] = {
      {"(a) plain 28-byte table", PlainTable28(tableRecords), 0xb2fe7e01u},
      {"(b) 28-byte table, cipher mode 1", Mode1Table28(tableRecords), 0x6f0a9d5fu},
      {"(c) English-like text", EnglishLikeText(kInputSize), 0xf3708091u},
      {"(d) long runs", LongRuns(kInputSize), 0x2f584d79u},
  };
  CodecInput adversarial[] = {
      {"adversarial: two-letter alphabet, 1 block", TwoLetterAlphabet(65535), 0x5fea3b95u},
      {"adversarial: period 2, rare changes, 1 block", ShortPeriodRareChanges(65535), 0xb563cc79u},
  };

  Zlib zlib(6);
  // Throughput of input (a), the yardstick for the adversarial inputs below. It stays 0 when the
  // filter leaves out that row, and the relative rows are then skipped.
  double plainTableCompressMBps = 0;
  // Compares only the first n bytes, since the rest of the buffer is slack. An expectedCrc of 0
  // turns the comparison off, and the note then just shows the checksum.
  auto checkIdentical = [](const CodecInput& input, const Bytes& packed, std::uint32_t n) {
    const std::uint32_t crc = Crc(packed.data(), n);
    std::string note = "output crc32 " + Hex(crc);
    if (input.expectedCrc != 0 && crc != input.expectedCrc) {
      note += " CHANGED (expected " + Hex(input.expectedCrc) + ")";
      NoteProblem(std::string("CompressBlocks output of ") + input.name + " changed");
    }
    return note;
  };

  for (const CodecInput& input : inputs) {
    const std::string decompressName = std::string("DecompressBlocks ") + input.name;
    const std::string compressName = std::string("CompressBlocks ") + input.name;
    const bool wantDecompress = Selected(kDecompressGroup, decompressName);
    const bool wantCompress = Selected(kCompressGroup, compressName);
    if (!wantDecompress && !wantCompress) continue;
    Bytes ours;
    const std::uint32_t oursSize = OurCompress(input.data, &ours);
    Bytes theirs(zlib.Bound(input.data.size()));
    const std::size_t theirsSize = zlib.Compress(input.data, &theirs);
    // Uncompressed size, used for both directions, so compression and expansion rates are per byte
    // of original data.
    const double bytes = static_cast<double>(input.data.size());

    if (wantDecompress) {
      Bytes out(input.data.size());
      const PairTiming t = TimePair(
          [&] {
            if (DecompressBlocks(out.data(), static_cast<std::uint32_t>(out.size()), oursSize,
                                 ours.data()) != 1)
              Fail("DecompressBlocks failed");
          },
          [&] { zlib.Expand(theirs.data(), theirsSize, &out); });
      Result r = PairRow(kDecompressGroup, decompressName, "zlib inflate (raw)", bytes, t, 1.0);
      r.oursBytes = oursSize;
      r.anchorBytes = theirsSize;
      Report(r);
    }
    if (wantCompress) {
      const PairTiming t = TimePair(
          [&] {
            // The result is not checked here, to keep the timed work to the codec. checkIdentical
            // later takes the checksum of what these runs left in `ours`.
            CompressBlocks(input.data.data(), static_cast<std::uint32_t>(input.data.size()),
                           ours.data());
          },
          [&] { zlib.Compress(input.data, &theirs); });
      Result r = PairRow(kCompressGroup, compressName, "zlib deflate -6 (raw)", bytes, t, 1.0);
      r.oursBytes = oursSize;
      r.anchorBytes = theirsSize;
      r.note = checkIdentical(input, ours, oursSize);
      // Index 1 is the letter in names such as "(a) plain 28-byte table", so the names must keep
      // this form. The large inputs must also run before the adversarial ones, which need this
      // figure.
      if (input.name[1] == 'a') plainTableCompressMBps = r.oursMBps;
      Report(r);
    }
  }

  for (const CodecInput& input : adversarial) {
    const std::string name = std::string("CompressBlocks ") + input.name;
    if (!Selected(kCompressGroup, name)) continue;
    Bytes ours;
    const std::uint32_t oursSize = OurCompress(input.data, &ours);
    Bytes theirs(zlib.Bound(input.data.size()));
    const std::size_t theirsSize = zlib.Compress(input.data, &theirs);
    const PairTiming t = TimePair(
        [&] {
          CompressBlocks(input.data.data(), static_cast<std::uint32_t>(input.data.size()),
                         ours.data());
        },
        [&] { zlib.Compress(input.data, &theirs); });
    // No target against zlib: these inputs are judged against our own speed on the plain table.
    Result r = PairRow(kCompressGroup, name, "zlib deflate -6 (raw)",
                       static_cast<double>(input.data.size()), t, std::nullopt);
    r.oursBytes = oursSize;
    r.anchorBytes = theirsSize;
    r.note = checkIdentical(input, ours, oursSize);
    Report(r);
    // Per byte, at most 20 times slower than the plain table.
    if (plainTableCompressMBps > 0) {
      Result slow;
      slow.group = kCompressGroup;
      // Skips the 13 characters of "adversarial: ", leaving for example "two-letter alphabet, 1
      // block".
      slow.name = std::string("  per byte vs (a): ") + (input.name + 13);
      slow.anchor = "CompressBlocks (a) plain table";
      slow.oursMBps = r.oursMBps;
      slow.anchorMBps = plainTableCompressMBps;
      slow.ratio = slow.oursMBps / slow.anchorMBps;
      // The ratio is a speed, so the limit is a lower bound: if the plain table runs at 200 MB/s,
      // an adversarial input needs at least 10 MB/s, a ratio of 0.05.
      slow.target = 1.0 / 20;
      Report(slow);
    }
  }
}

}  // namespace vq::bench
