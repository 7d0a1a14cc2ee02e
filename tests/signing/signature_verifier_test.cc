// The system verifier (OpenSSL, or CNG under Windows) on a fixed vector made
// with the test key pair, and the key form CNG imports.
#include "signing/signature_verifier.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "signing/key_encoding.h"
#include "signing/manifest.h"

namespace vq {
namespace {

std::string ReadData(const std::string& name) {
  // Opened as binary because a signature covers exact bytes, and a translated line ending would
  // change the message. A missing file gives an empty string, which the check below reports by
  // name.
  std::ifstream in(std::string(VQ_SIGNING_DATA_DIR) + "/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string s = text.str();
  EXPECT_FALSE(s.empty()) << name;
  return s;
}

std::vector<std::uint8_t> HexData(const std::string& name) {
  std::string hex = ReadData(name);
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  std::vector<std::uint8_t> bytes;
  // FromHex takes nothing but digits, which is why the line ending of the data file is removed
  // first.
  EXPECT_TRUE(signing::FromHex(hex, &bytes)) << name;
  return bytes;
}

// Gives a view without copying, so the string must live as long as the span is used. A temporary
// as in Bytes("abc") lasts until the call it is passed to returns.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Vector {
  std::string message = ReadData("vector.message");
  std::vector<std::uint8_t> key = HexData("trusted1.pub.hex");
  signing::RawSignature signature{};
  Vector() {
    const std::vector<std::uint8_t> raw = HexData("vector.trusted1.sig.hex");
    // The array has a fixed size and the copy below takes its length from the file, so the file
    // must hold exactly 64 bytes, written as 128 digits.
    EXPECT_EQ(raw.size(), signature.size());
    std::copy(raw.begin(), raw.end(), signature.begin());
  }
};

TEST(SignatureVerifierTest, Sha256OfKnownInputs) {
  signing::Sha256Digest digest;
  // An empty span is valid input with a digest of its own, not an error.
  ASSERT_TRUE(ComputeSha256({}, &digest));
  EXPECT_EQ(signing::ToHex(digest),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  ASSERT_TRUE(ComputeSha256(Bytes("abc"), &digest));
  EXPECT_EQ(signing::ToHex(digest),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SignatureVerifierTest, VerifiesTheVectorAndNothingElse) {
  const Vector v;
  // Starts at -1 so that the 0 expected below shows the call has set it.
  long status = -1;
  EXPECT_TRUE(VerifyP256Signature(v.key, Bytes(v.message), v.signature, &status))
      << "system status " << status;
  EXPECT_EQ(status, 0);

  std::string message = v.message;
  message.back() = ' ';
  EXPECT_FALSE(VerifyP256Signature(v.key, Bytes(message), v.signature));
  // These are the first and last bytes of r (0 and 31) and of s (32 and 63); a single flipped bit
  // in either half must be enough to fail.
  for (std::size_t at : {0u, 31u, 32u, 63u}) {
    signing::RawSignature damaged = v.signature;
    damaged[at] ^= 0x01;
    EXPECT_FALSE(VerifyP256Signature(v.key, Bytes(v.message), damaged)) << at;
  }
  EXPECT_FALSE(VerifyP256Signature(HexData("trusted2.pub.hex"), Bytes(v.message), v.signature));
  // r = 0 and s = 0 are never valid.
  EXPECT_FALSE(VerifyP256Signature(v.key, Bytes(v.message), signing::RawSignature{}));
  // Not a key: cut short, or a point not on the curve.
  std::vector<std::uint8_t> cut(v.key.begin(), v.key.end() - 1);
  EXPECT_FALSE(VerifyP256Signature(cut, Bytes(v.message), v.signature));
  std::vector<std::uint8_t> offCurve = v.key;
  // Changes the low end of Y, so the length and the header stay right and just the point is wrong.
  offCurve.back() ^= 0x01;
  EXPECT_FALSE(VerifyP256Signature(offCurve, Bytes(v.message), v.signature));
}

TEST(KeyEncodingTest, EccPublicBlobIsMagicLengthAndThePoint) {
  const std::vector<std::uint8_t> spki = HexData("trusted1.pub.hex");
  // Stops the test before the fixed offsets below are used: 27 bytes up to and including the 0x04,
  // then 64 of point, make 91.
  ASSERT_EQ(spki.size(), signing::kP256SpkiSize);
  const std::vector<std::uint8_t> blob = signing::EccPublicBlobFromSpki(spki);
  ASSERT_EQ(blob.size(), 8u + 64u);
  // "ECS1" (BCRYPT_ECDSA_PUBLIC_P256_MAGIC) and cbKey 32, little-endian.
  EXPECT_EQ(std::vector<std::uint8_t>(blob.begin(), blob.begin() + 8),
            (std::vector<std::uint8_t>{0x45, 0x43, 0x53, 0x31, 0x20, 0x00, 0x00, 0x00}));
  // X and Y follow the 0x04 of the uncompressed point.
  EXPECT_EQ(spki[26], 0x04);
  EXPECT_TRUE(std::equal(blob.begin() + 8, blob.end(), spki.begin() + 27));

  std::vector<std::uint8_t> compressed = spki;
  // 0x02 marks a compressed point, which carries X alone, so there is no Y to copy. Refusal shows
  // as an empty blob.
  compressed[26] = 0x02;
  EXPECT_TRUE(signing::EccPublicBlobFromSpki(compressed).empty());
  std::vector<std::uint8_t> otherCurve = spki;
  otherCurve[22] = 0x08;  // the last byte of the curve's OID
  EXPECT_TRUE(signing::EccPublicBlobFromSpki(otherCurve).empty());
  // One byte short of the full 91.
  EXPECT_TRUE(signing::EccPublicBlobFromSpki({spki.data(), 90}).empty());
}

}  // namespace
}  // namespace vq
