// The producer's keys and signatures: raw r||s that any ECDSA P-256
// verifier (OpenSSL here, CNG on Windows) accepts, whatever the length of r
// and s as numbers.
#ifdef VQ_HAVE_VQTOOLKIT
#include "vqtool/p256_key.h"

#include <gtest/gtest.h>

#include <string>

#include "support/temp_dir.h"

namespace vq::tool {
namespace {

Bytes Message(int i) {
  const std::string text = "manifest body " + std::to_string(i) + "\n";
  return Bytes(text.begin(), text.end());
}

// One signature in 128 has an r or s below 2^248: those must still be 32
// bytes each, padded with zeros, or a verifier reads other numbers.
TEST(VqtoolP256Test, EverySignatureIsSixtyFourBytesAndVerifies) {
  const P256PrivateKey key = P256PrivateKey::Generate();
  const Bytes pub = key.PublicKeyDer();
  int shortNumbers = 0;
  // At least 600 signatures, and on until one has a short number: the
  // chance that 6000 hold none is below 1e-20.
  for (int i = 0; i < 6000 && (i < 600 || shortNumbers == 0); ++i) {
    const Bytes message = Message(i);
    const Bytes sig = key.Sign(message);
    ASSERT_EQ(sig.size(), kRawSignatureBytes);
    shortNumbers += sig[0] == 0 || sig[32] == 0;
    ASSERT_TRUE(VerifyP256(pub, message, sig)) << i;
  }
  EXPECT_GT(shortNumbers, 0);
}

TEST(VqtoolP256Test, VerificationRefusesWhatWasNotSigned) {
  const P256PrivateKey key = P256PrivateKey::Generate();
  const P256PrivateKey other = P256PrivateKey::Generate();
  const Bytes pub = key.PublicKeyDer();
  const Bytes message = Message(1);
  const Bytes sig = key.Sign(message);
  Bytes changedMessage = message;
  changedMessage[3] ^= 1;
  Bytes changedSig = sig;
  changedSig[40] ^= 1;
  Bytes zeroS = sig;
  std::fill(zeroS.begin() + 32, zeroS.end(), 0);
  Bytes truncatedKey = pub;
  truncatedKey.pop_back();
  struct Case {
    const char* name;
    Bytes publicKey, signedText, signature;
  } cases[] = {
      {"message changed", pub, changedMessage, sig},
      {"signature changed", pub, message, changedSig},
      {"s zero", pub, message, zeroS},
      {"signature short", pub, message, Bytes(sig.begin(), sig.end() - 1)},
      {"other key", other.PublicKeyDer(), message, sig},
      {"key truncated", truncatedKey, message, sig},
      {"key garbage", Bytes(91, 0x30), message, sig},
  };
  EXPECT_TRUE(VerifyP256(pub, message, sig));
  for (const Case& c : cases)
    EXPECT_FALSE(VerifyP256(c.publicKey, c.signedText, c.signature)) << c.name;

  // What --trust takes: the whole SPKI of a P-256 key, nothing less or more.
  Bytes trailing = pub;
  trailing.push_back(0);
  EXPECT_TRUE(IsP256PublicKey(pub));
  for (const Bytes& notAKey : {truncatedKey, trailing, Bytes(91, 0x30), Bytes{0x12, 0x34}, Bytes{}})
    EXPECT_FALSE(IsP256PublicKey(notAKey)) << notAKey.size();
}

TEST(VqtoolP256Test, KeyFileRoundTripAndRefusals) {
  test::TempDir dir;
  const P256PrivateKey key = P256PrivateKey::Generate();
  key.WritePem(dir / "k.pem", false);
  const P256PrivateKey loaded = P256PrivateKey::Load(dir / "k.pem");
  EXPECT_EQ(loaded.PublicKeyDer(), key.PublicKeyDer());
  EXPECT_TRUE(VerifyP256(key.PublicKeyDer(), Message(2), loaded.Sign(Message(2))));
  EXPECT_THROW(key.WritePem(dir / "k.pem", false), ToolError);

  // A throwaway P-384 key (openssl ecparam -genkey -name secp384r1 | openssl pkey).
  dir.MakeFile("p384.pem",
               "-----BEGIN PRIVATE KEY-----\n"
               "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDBz+MkxjjraUf4CK0PO\n"
               "bl91o5ph+l4OjvSrH1td7aPW5nUq7TFxKHRWhaX+HnVmG9yhZANiAASRZiX69ly9\n"
               "kBGtvVHAhVuhtEj9OXJ+X/0lUvhn44ZZIphRR+3GiNrWPwGa5/cLYl3TLHaOBGhf\n"
               "+dJK7gr6OS+q7ZhjUA8YwHb/ulC/MCtvr4O0nh9WyCDQXeroGeWoMCo=\n"
               "-----END PRIVATE KEY-----\n");
  dir.MakeFile("junk.pem", "not a key\n");
  for (const char* name : {"p384.pem", "junk.pem", "missing.pem"})
    EXPECT_THROW(P256PrivateKey::Load(dir / name), ToolError) << name;
}

}  // namespace
}  // namespace vq::tool
#endif
