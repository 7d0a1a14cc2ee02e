// Pairs 1 and 2: the record ciphers against OpenSSL's DES-EDE3 in ECB mode
// on the same bytes with the same key. Both sides run triple DES over every
// 8-byte block: the same amount of DES work.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/des.h>
#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "bench_groups.h"
#include "harness.h"
#include "storage/des.h"
#include "storage/record_cipher.h"
#include "vq_build_settings.h"

namespace vq::bench {

namespace {

constexpr char kGroup[] = "1-2 record ciphers vs OpenSSL DES-EDE3";
constexpr char kAnchor[] = "OpenSSL EVP des-ede3-ecb";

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

  void Encrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) { Run(encrypt_, in, out, n); }
  void Decrypt(const std::uint8_t* in, std::uint8_t* out, std::size_t n) { Run(decrypt_, in, out, n); }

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

void RunCipherBenches() {
  SetCipherPassPhrase(settings::kCipherPassPhrase);
  const std::uint8_t* key = RecordKey();
  CheckSameKey(key);
  OpenSslEde3 ossl(key);

  // Pair 1: whole bodies of 16 MiB, mode 4.
  constexpr std::size_t kBodySize = 16u << 20;
  if (Selected(kGroup, "EncodeBody") || Selected(kGroup, "DecodeBody")) {
    std::vector<std::uint8_t> data = PseudoRandomBytes(kBodySize, 1);
    const std::vector<std::uint8_t> original = data;
    EncodeBody(data.data(), kBodySize);
    DecodeBody(data.data(), kBodySize);
    Check(data == original, "DecodeBody does not undo EncodeBody");
    std::vector<std::uint8_t> out(kBodySize);

    if (Selected(kGroup, "EncodeBody")) {
      const PairTiming t = TimePair([&] { EncodeBody(data.data(), kBodySize); },
                                    [&] { ossl.Encrypt(data.data(), out.data(), kBodySize); });
      Report(PairRow(kGroup, "EncodeBody 16 MiB", kAnchor, kBodySize, t, 1.0));
    }
    if (Selected(kGroup, "DecodeBody")) {
      const PairTiming t = TimePair([&] { DecodeBody(data.data(), kBodySize); },
                                    [&] { ossl.Decrypt(data.data(), out.data(), kBodySize); });
      Report(PairRow(kGroup, "DecodeBody 16 MiB", kAnchor, kBodySize, t, 1.0));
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
      EncryptRecords(copy.data(), kRecordSize, kRecords);
      for (std::uint32_t i = 0; i < 1000; ++i) {
        const std::uint8_t* c = EncryptRecord(key, table.data() + i * kRecordSize, kRecordSize);
        Check(std::memcmp(c + 4, copy.data() + i * kRecordSize, kRecordSize) == 0,
              "EncryptRecords differs from EncryptRecord");
      }
      DecryptRecords(copy.data(), kRecordSize, kRecords);
      Check(copy == table, "DecryptRecords does not undo EncryptRecords");
    }

    auto encryptEach = [&] {
      std::uint8_t* p = table.data();
      for (std::uint32_t i = 0; i < kRecords; ++i, p += kRecordSize) {
        std::memcpy(p, EncryptRecord(key, p, kRecordSize) + 4, kRecordSize);
      }
    };
    auto decryptEach = [&] {
      std::uint8_t* p = table.data();
      for (std::uint32_t i = 0; i < kRecords; ++i, p += kRecordSize) {
        std::memcpy(p, DecryptRecord(key, p, kRecordSize), kRecordSize);
      }
    };
    if (Selected(kGroup, "EncryptRecord")) {
      PairTiming t = TimePair(encryptEach, [&] { ossl.Encrypt(table.data(), out.data(), kTableSize); });
      Report(PairRow(kGroup, "EncryptRecord 1M x 32 B, per record", kAnchor, kTableSize, t, 1.0));
      t = TimePair([&] { EncryptRecords(table.data(), kRecordSize, kRecords); },
                   [&] { ossl.Encrypt(table.data(), out.data(), kTableSize); });
      Report(PairRow(kGroup, "EncryptRecords 1M x 32 B, saver run", kAnchor, kTableSize, t, 1.0));
    }
    if (Selected(kGroup, "DecryptRecord")) {
      PairTiming t = TimePair(decryptEach, [&] { ossl.Decrypt(table.data(), out.data(), kTableSize); });
      Report(PairRow(kGroup, "DecryptRecord 1M x 32 B, per record", kAnchor, kTableSize, t, 1.0));
      t = TimePair([&] { DecryptRecords(table.data(), kRecordSize, kRecords); },
                   [&] { ossl.Decrypt(table.data(), out.data(), kTableSize); });
      Report(PairRow(kGroup, "DecryptRecords 1M x 32 B, loader run", kAnchor, kTableSize, t, 1.0));
    }
  }
}

}  // namespace vq::bench
