// The public key form CNG takes: it imports a P-256 key as a
// BCRYPT_ECCPUBLIC_BLOB, not as the SubjectPublicKeyInfo DER the build
// setting holds. Plain byte work, so that it is tested on every system.
#ifndef VQ_SIGNING_KEY_ENCODING_H_
#define VQ_SIGNING_KEY_ENCODING_H_

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace vq::signing {

// An ECDSA P-256 public key in SubjectPublicKeyInfo DER is always these 26
// bytes (id-ecPublicKey, prime256v1, a 66-byte BIT STRING) followed by the
// uncompressed point 04 || X || Y.
inline constexpr std::size_t kP256SpkiSize = 91;
// BCRYPT_ECDSA_PUBLIC_P256_MAGIC ("ECS1").
inline constexpr std::uint32_t kEcdsaPublicP256Magic = 0x31534345;

// X || Y of the key; false when `spkiDer` is not an uncompressed P-256 key.
bool P256PointFromSpki(std::span<const std::uint8_t> spkiDer, std::array<std::uint8_t, 64>* xy);

// BCRYPT_ECCPUBLIC_BLOB of the key: BCRYPT_ECCKEY_BLOB {magic, cbKey = 32},
// both little-endian, then X and Y. Empty when the key is not P-256.
std::vector<std::uint8_t> EccPublicBlobFromSpki(std::span<const std::uint8_t> spkiDer);

}  // namespace vq::signing

#endif  // VQ_SIGNING_KEY_ENCODING_H_
