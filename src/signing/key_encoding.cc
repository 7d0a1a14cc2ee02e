/*
 * Turns a DER-encoded P-256 public key into the blob CNG imports, by matching a fixed prefix
 * rather than parsing DER.
 */
#include "signing/key_encoding.h"

#include <algorithm>

namespace vq::signing {
namespace {

// Matched byte for byte, so the same key in another encoding is refused.
constexpr std::uint8_t kP256SpkiPrefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2a, 0x86, 0x48,
                                            0xce, 0x3d, 0x02, 0x01, 0x06, 0x08, 0x2a, 0x86, 0x48,
                                            0xce, 0x3d, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

void AppendLittleEndian32(std::uint32_t value, std::vector<std::uint8_t>* out) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace

bool P256PointFromSpki(std::span<const std::uint8_t> spkiDer, std::array<std::uint8_t, 64>* xy) {
  constexpr std::size_t kPrefixSize = sizeof kP256SpkiPrefix;
  // The size test comes first because the others read without bounds checks. After 26 prefix bytes
  // and the 0x04 of an uncompressed point, exactly 64 must remain to fit xy.
  if (spkiDer.size() != kP256SpkiSize ||
      !std::equal(std::begin(kP256SpkiPrefix), std::end(kP256SpkiPrefix), spkiDer.begin()) ||
      spkiDer[kPrefixSize] != 0x04) {
    return false;
  }
  std::copy(spkiDer.begin() + kPrefixSize + 1, spkiDer.end(), xy->begin());
  return true;
}

// The result is 4 + 4 + 64 = 72 bytes, or empty when the key is refused. X and Y are big-endian in
// both formats, so only the two header numbers need little-endian order.
std::vector<std::uint8_t> EccPublicBlobFromSpki(std::span<const std::uint8_t> spkiDer) {
  std::array<std::uint8_t, 64> xy;
  if (!P256PointFromSpki(spkiDer, &xy)) return {};
  std::vector<std::uint8_t> blob;
  AppendLittleEndian32(kEcdsaPublicP256Magic, &blob);
  AppendLittleEndian32(32, &blob);
  blob.insert(blob.end(), xy.begin(), xy.end());
  return blob;
}

}  // namespace vq::signing
