// The producer's half of signed package sets: ECDSA P-256 keys, signatures
// in the raw r||s form the manifest carries, and SHA-256, all through
// OpenSSL's libcrypto. Only vqtool links it; the library checks signatures
// through its own platform layer.
#ifndef VQ_TOOLS_VQTOOL_P256_KEY_H_
#define VQ_TOOLS_VQTOOL_P256_KEY_H_

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "vqtool/records.h"

namespace vq::tool {

using Sha256Digest = std::array<std::uint8_t, 32>;
Sha256Digest Sha256(const std::uint8_t* data, std::size_t n);
inline Sha256Digest Sha256(const Bytes& b) { return Sha256(b.data(), b.size()); }

// The size of a raw signature: r and s, 32 bytes each, big-endian.
inline constexpr std::size_t kRawSignatureBytes = 64;

class P256PrivateKey {
 public:
  // A fresh key from the system's random source.
  static P256PrivateKey Generate();
  // Reads a PEM private key; ToolError when it cannot be read or is not a
  // P-256 key.
  static P256PrivateKey Load(const std::string& pemPath);

  P256PrivateKey(P256PrivateKey&&) noexcept;
  P256PrivateKey& operator=(P256PrivateKey&&) noexcept;
  ~P256PrivateKey();

  // Writes the key as PEM (PKCS#8), readable by its owner only. Refuses an
  // existing file unless `replace`.
  void WritePem(const std::string& path, bool replace) const;
  // The public key as SubjectPublicKeyInfo DER.
  Bytes PublicKeyDer() const;
  // ECDSA over SHA-256 of `message`, as r||s.
  Bytes Sign(const Bytes& message) const;

 private:
  struct Impl;
  explicit P256PrivateKey(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// True when `spkiDer` is a P-256 public key as SubjectPublicKeyInfo DER,
// nothing after it: the form PackageTrustKeys and --trust take.
bool IsP256PublicKey(const Bytes& spkiDer);

// True when `signature` (r||s) is ECDSA over SHA-256 of `message` under the
// P-256 public key `spkiDer`. False for a key that is not P-256 or does not
// parse, and for a signature of the wrong length.
bool VerifyP256(const Bytes& spkiDer, const Bytes& message, const Bytes& signature);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_P256_KEY_H_
