// Pairs 1 and 2: the record ciphers against OpenSSL's DES-EDE3 in ECB mode
// on the same bytes with the same key. Both sides run triple DES over every
// 8-byte block: the same amount of DES work. Pair 0 shows the floor: single
// DES per 8-byte block, ours (bitsliced and table-driven) against OpenSSL's
// DES in ECB mode. Every row gives both sides in processor cycles per byte
// at a clock measured in the same run.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_groups.h"
#include "harness.h"
#include "storage/des.h"
#include "storage/des_bitslice.h"
#include "storage/record_cipher.h"
#include "vq_build_settings.h"

namespace vq::bench {

namespace {

constexpr char kGroup[] = "1-2 record ciphers vs OpenSSL DES-EDE3";
constexpr char kAnchor[] = "OpenSSL EVP des-ede3-ecb";
constexpr char kDesGroup[] = "0 single DES per 8-byte block vs OpenSSL DES-ECB";
constexpr char kDesAnchor[] = "OpenSSL DES_ecb_encrypt";

// The bulk forms must reach four times OpenSSL's DES-EDE3; the per-record
// forms, which keep the table-driven DES, its speed.
constexpr double kBulkTarget = 4.0;
constexpr double kPerRecordTarget = 1.0;

// Cycles per second of one core, from a chain of dependent additions (one
// per cycle on every x86 core); 0 elsewhere. Measured a few times and the
// median taken, close to the rows it serves, since a shared machine's
// clock varies.
double MeasureClockHz() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#define VQ_ADD4 "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
  constexpr long kLoops = 2000000;
  constexpr int kAddsPerLoop = 32;
  std::vector<double> hz;
  for (int rep = 0; rep < 5; ++rep) {
    std::uint32_t x = 0;
    const double start = NowSeconds();
    for (long i = 0; i < kLoops; ++i) {
      asm volatile(VQ_ADD4 VQ_ADD4 VQ_ADD4 VQ_ADD4 VQ_ADD4 VQ_ADD4 VQ_ADD4 VQ_ADD4 : "+r"(x));
    }
    hz.push_back(static_cast<double>(kLoops) * kAddsPerLoop / (NowSeconds() - start));
  }
#undef VQ_ADD4
  return Median(hz);
#else
  return 0;
#endif
}

// A row of this group with both sides in cycles per byte added to its
// details.
Result CycleRow(const char* group, const std::string& name, const char* anchor, double bytes,
                const PairTiming& t, std::optional<double> target, double clockHz) {
  Result r = PairRow(group, name, anchor, bytes, t, target);
  if (clockHz > 0) {
    char note[128];
    std::snprintf(note, sizeof note, "%.2f vs %.2f cycles/B at %.2f GHz (measured)",
                  t.ours * clockHz / bytes, t.anchor * clockHz / bytes, clockHz / 1e9);
    r.note = note;
  }
  return r;
}

// DES-EDE3 in ECB mode over a buffer, with RecordKey as the three-stage key
// (K1, K2, K1), as our cipher uses it.
class OpenSslEde3 {
 public:
  explicit OpenSslEde3(const std::uint8_t key16[16]) {
    std::memcpy(key_, key16, 16);
    std::memcpy(key_ + 16, key16, 8);
    encrypt_ = EVP_CIPHER_CTX_new();
    decrypt_ = EVP_CIPHER_CTX_new();
    Check(encrypt_ && decrypt_, "EVP_CIPHER_CTX_new failed");
    Check(EVP_EncryptInit_ex(encrypt_, EVP_des_ede3_ecb(), nullptr, key_, nullptr) == 1,
          "OpenSSL has no des-ede3-ecb");
    Check(EVP_DecryptInit_ex(decrypt_, EVP_des_ede3_ecb(), nullptr, key_, nullptr) == 1,
          "OpenSSL has no des-ede3-ecb");
    EVP_CIPHER_CTX_set_padding(encrypt_, 0);
    EVP_CIPHER_CTX_set_padding(decrypt_, 0);
  }
  ~OpenSslEde3() {
    EVP_CIPHER_CTX_free(encrypt_);
    EVP_CIPHER_CTX_free(decrypt_);
  }

  void Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    Run(encrypt_, in, out, n);
  }
  void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    Run(decrypt_, in, out, n);
  }

 private:
  static void Run(EVP_CIPHER_CTX* ctx, const std::uint8_t* in, std::uint8_t* out, std::size_t n) {
    // ECB without padding keeps no state between calls; one call per 1 GiB
    // keeps the int length in range.
    while (n > 0) {
      const int chunk = static_cast<int>(n < (1u << 30) ? n : (1u << 30));
      int produced = 0;
      if (EVP_CipherUpdate(ctx, out, &produced, in, chunk) != 1 || produced != chunk)
        Fail("EVP_CipherUpdate failed");
      in += chunk;
      out += chunk;
      n -= static_cast<std::size_t>(chunk);
    }
  }

  std::uint8_t key_[24];
  EVP_CIPHER_CTX* encrypt_;
  EVP_CIPHER_CTX* decrypt_;
};

std::vector<std::uint8_t> PseudoRandomBytes(std::size_t n, std::uint32_t seed) {
  std::vector<std::uint8_t> out(n);
  std::uint64_t x = 0x9E3779B97F4A7C15ull ^ seed;
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    out[i] = static_cast<std::uint8_t>(x >> 24);
  }
  return out;
}

// Both sides must use the same key the same way: one DES stage of ours with
// K1 equals OpenSSL's single DES with K1.
void CheckSameKey(const std::uint8_t key16[16]) {
  // OpenSSL's const_DES_cblock is not const: work on copies.
  DES_cblock block = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  DES_cblock k1;
  std::memcpy(k1, key16, 8);
  std::uint8_t ours[8];
  des::ProcessBlock(des::MakeKeySchedule(key16, des::Direction::kEncrypt), block, ours);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k1, &ks);
  DES_cblock theirs;
  DES_ecb_encrypt(&block, &theirs, &ks, DES_ENCRYPT);
  Check(std::memcmp(ours, theirs, 8) == 0, "DES stage differs from OpenSSL's DES");
}

}  // namespace

// Pair 0: single DES over 16 MiB with K1 of the record key.
void RunSingleDesBenches(const std::uint8_t* key) {
  const bool bitsliced = Selected(kDesGroup, "bitsliced");
  const bool tableDriven = Selected(kDesGroup, "table-driven");
  if (!bitsliced && !tableDriven) return;
  constexpr std::size_t kSize = 16u << 20;
  std::vector<std::uint8_t> data = PseudoRandomBytes(kSize, 3);
  std::vector<std::uint8_t> out(kSize);

  const des::KeySchedule schedule = des::MakeKeySchedule(key, des::Direction::kEncrypt);
  const des::BitsliceKeys keys = des::MakeBitsliceKeys(schedule);
  const des::UnitStages stages = {{&keys}, 1};
  DES_cblock k1;
  std::memcpy(k1, key, 8);
  DES_key_schedule ks;
  DES_set_key_unchecked(&k1, &ks);
  // OpenSSL's ECB mode: one call per 8-byte block.
  auto opensslEcb = [&] {
    for (std::size_t off = 0; off < kSize; off += 8) {
      DES_ecb_encrypt(reinterpret_cast<const_DES_cblock*>(data.data() + off),
                      reinterpret_cast<DES_cblock*>(out.data() + off), &ks, DES_ENCRYPT);
    }
  };
  // In place, as the record ciphers run it.
  auto bitslicedEcb = [&] {
    const std::size_t done = des::TransformUnits(stages, out.data(), kSize / 16);
    for (std::size_t off = done * 16; off < kSize; off += 8) {
      des::ProcessBlock(schedule, out.data() + off, out.data() + off);
    }
  };
  auto tableDrivenEcb = [&] {
    for (std::size_t off = 0; off < kSize; off += 8) {
      des::ProcessBlock(schedule, data.data() + off, out.data() + off);
    }
  };

  // Both of ours give OpenSSL's ciphertext.
  opensslEcb();
  const std::vector<std::uint8_t> expected = out;
  out = data;
  bitslicedEcb();
  Check(out == expected, "bitsliced DES differs from OpenSSL's DES");
  tableDrivenEcb();
  Check(out == expected, "table-driven DES differs from OpenSSL's DES");

  const double clockHz = MeasureClockHz();
  if (bitsliced) {
    const PairTiming t = TimePair(bitslicedEcb, opensslEcb);
    Report(CycleRow(kDesGroup, "DES-ECB 16 MiB, bitsliced", kDesAnchor, kSize, t, std::nullopt,
                    clockHz));
  }
  if (tableDriven) {
    const PairTiming t = TimePair(tableDrivenEcb, opensslEcb);
    Report(CycleRow(kDesGroup, "DES-ECB 16 MiB, table-driven, one block per call", kDesAnchor,
                    kSize, t, std::nullopt, clockHz));
  }
}

void RunCipherBenches() {
  RecordCipher recordCipher(settings::kCipherPassPhrase);
  const std::uint8_t* key = recordCipher.RecordKey();
  CheckSameKey(key);
  RunSingleDesBenches(key);
  OpenSslEde3 ossl(key);
  const double clockHz = Selected(kGroup, "EncodeBody") || Selected(kGroup, "DecodeBody") ||
                                 Selected(kGroup, "EncryptRecord") ||
                                 Selected(kGroup, "DecryptRecord")
                             ? MeasureClockHz()
                             : 0;

  // Pair 1: whole bodies of 16 MiB, mode 4.
  constexpr std::size_t kBodySize = 16u << 20;
  if (Selected(kGroup, "EncodeBody") || Selected(kGroup, "DecodeBody")) {
    std::vector<std::uint8_t> data = PseudoRandomBytes(kBodySize, 1);
    const std::vector<std::uint8_t> original = data;
    recordCipher.EncodeBody(data.data(), kBodySize);
    recordCipher.DecodeBody(data.data(), kBodySize);
    Check(data == original, "DecodeBody does not undo EncodeBody");
    std::vector<std::uint8_t> out(kBodySize);

    if (Selected(kGroup, "EncodeBody")) {
      const PairTiming t = TimePair([&] { recordCipher.EncodeBody(data.data(), kBodySize); },
                                    [&] { ossl.Encrypt(data.data(), out.data(), kBodySize); });
      Report(CycleRow(kGroup, "EncodeBody 16 MiB", kAnchor, kBodySize, t, kBulkTarget, clockHz));
    }
    if (Selected(kGroup, "DecodeBody")) {
      const PairTiming t = TimePair([&] { recordCipher.DecodeBody(data.data(), kBodySize); },
                                    [&] { ossl.Decrypt(data.data(), out.data(), kBodySize); });
      Report(CycleRow(kGroup, "DecodeBody 16 MiB", kAnchor, kBodySize, t, kBulkTarget, clockHz));
    }
  }

  // Pair 2: mode 2, one record at a time as the per-record interface gives
  // it (the ciphertext copied out of the scratch after the length word), and
  // the run form the savers and loaders of whole tables use.
  constexpr std::uint32_t kRecords = 1000000;
  constexpr std::uint32_t kRecordSize = 32;
  constexpr std::size_t kTableSize = std::size_t{kRecords} * kRecordSize;
  if (Selected(kGroup, "EncryptRecord") || Selected(kGroup, "DecryptRecord")) {
    std::vector<std::uint8_t> table = PseudoRandomBytes(kTableSize, 2);
    std::vector<std::uint8_t> out(kTableSize);
    {
      std::vector<std::uint8_t> copy = table;
      recordCipher.EncryptRecords(copy.data(), kRecordSize, kRecords);
      for (std::uint32_t i = 0; i < 1000; ++i) {
        const std::uint8_t* c =
            recordCipher.EncryptRecord(key, table.data() + i * kRecordSize, kRecordSize);
        Check(std::memcmp(c + 4, copy.data() + i * kRecordSize, kRecordSize) == 0,
              "EncryptRecords differs from EncryptRecord");
      }
      recordCipher.DecryptRecords(copy.data(), kRecordSize, kRecords);
      Check(copy == table, "DecryptRecords does not undo EncryptRecords");
    }

    auto encryptEach = [&] {
      std::uint8_t* p = table.data();
      for (std::uint32_t i = 0; i < kRecords; ++i, p += kRecordSize) {
        std::memcpy(p, recordCipher.EncryptRecord(key, p, kRecordSize) + 4, kRecordSize);
      }
    };
    auto decryptEach = [&] {
      std::uint8_t* p = table.data();
      for (std::uint32_t i = 0; i < kRecords; ++i, p += kRecordSize) {
        std::memcpy(p, recordCipher.DecryptRecord(key, p, kRecordSize), kRecordSize);
      }
    };
    if (Selected(kGroup, "EncryptRecord")) {
      PairTiming t =
          TimePair(encryptEach, [&] { ossl.Encrypt(table.data(), out.data(), kTableSize); });
      Report(CycleRow(kGroup, "EncryptRecord 1M x 32 B, per record", kAnchor, kTableSize, t,
                      kPerRecordTarget, clockHz));
      t = TimePair([&] { recordCipher.EncryptRecords(table.data(), kRecordSize, kRecords); },
                   [&] { ossl.Encrypt(table.data(), out.data(), kTableSize); });
      Report(CycleRow(kGroup, "EncryptRecords 1M x 32 B, saver run", kAnchor, kTableSize, t,
                      kBulkTarget, clockHz));
    }
    if (Selected(kGroup, "DecryptRecord")) {
      PairTiming t =
          TimePair(decryptEach, [&] { ossl.Decrypt(table.data(), out.data(), kTableSize); });
      Report(CycleRow(kGroup, "DecryptRecord 1M x 32 B, per record", kAnchor, kTableSize, t,
                      kPerRecordTarget, clockHz));
      t = TimePair([&] { recordCipher.DecryptRecords(table.data(), kRecordSize, kRecords); },
                   [&] { ossl.Decrypt(table.data(), out.data(), kTableSize); });
      Report(CycleRow(kGroup, "DecryptRecords 1M x 32 B, loader run", kAnchor, kTableSize, t,
                      kBulkTarget, clockHz));
    }
  }
}

}  // namespace vq::bench
