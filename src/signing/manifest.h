// The signed manifest of a package set (vq120011.sig, beside the package
// stamp file): the set's data version, an optional expiry, the SHA-256 of
// the stamp file and the name, size and SHA-256 of every file of the set,
// then an ECDSA P-256 signature over everything before the signature line.
//
// The format is strict so that one manifest has exactly one text:
//   vq-manifest 1
//   version <data version, 1-63 printable ASCII characters>
//   expires <YYYYMMDDhhmmss, UTC>            (optional)
//   stamp-sha256 <64 lowercase hex>
//   file <name> <size, decimal> <64 lowercase hex>   (0 or more)
//   signature <128 lowercase hex: r || s, 32 bytes each>
// Every line ends in LF; nothing follows the signature line. Names are
// compared ASCII case-insensitively (as Windows does) and may not repeat.
//
// Standard library only: every configuration and vqtool can read and write
// manifests; only a build with trusted keys verifies them.
#ifndef VQ_SIGNING_MANIFEST_H_
#define VQ_SIGNING_MANIFEST_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vq::signing {

inline constexpr char kManifestFileName[] = "vq120011.sig";
inline constexpr int kManifestFormatVersion = 1;
inline constexpr std::size_t kMaxManifestBytes = 1 << 20;
inline constexpr std::size_t kMaxManifestFiles = 10000;
inline constexpr std::size_t kMaxVersionLength = 63;
inline constexpr std::size_t kMaxFileNameLength = 255;

using Sha256Digest = std::array<std::uint8_t, 32>;
// Raw r || s, big-endian, 32 bytes each (the form CNG takes and gives).
using RawSignature = std::array<std::uint8_t, 64>;

struct ManifestFile {
  std::string name;
  std::uint64_t size = 0;
  Sha256Digest sha256{};
};

struct Manifest {
  int formatVersion = kManifestFormatVersion;
  std::string version;
  std::string expires;  // empty: never expires; else YYYYMMDDhhmmss, UTC
  Sha256Digest stampSha256{};
  std::vector<ManifestFile> files;
  RawSignature signature{};
};

// The bytes the signature covers: every line before the signature line.
// REQUIRES: `manifest` is valid (ValidateManifest returns true); otherwise
// the text would not parse back.
std::string SerializeManifestBody(const Manifest& manifest);

// The body followed by the signature line.
std::string SerializeManifest(const Manifest& manifest);

// Checks what the text form needs: format version, version and name
// characters and lengths, the expiry's form, no duplicate names (ASCII
// case-insensitive), at most kMaxManifestFiles files. On failure, and when
// `error` is not null, says why.
bool ValidateManifest(const Manifest& manifest, std::string* error);

// Parses a whole manifest. Accepts exactly the texts SerializeManifest
// writes for a valid manifest and at most kMaxManifestBytes long. On
// success fills `*manifest` and, when `signedBody` is not null, points it
// at the part of `text` the signature covers. On failure returns false,
// leaves `*manifest` unspecified and says why in `*error` (when not null).
bool ParseManifest(std::string_view text, Manifest* manifest, std::string* error,
                   std::string_view* signedBody = nullptr);

// The listed file of that name, compared ASCII case-insensitively; null
// when there is none.
const ManifestFile* FindManifestFile(const Manifest& manifest, std::string_view name);

// True when `expires` is set and `nowUtc` (YYYYMMDDhhmmss) is past it.
bool ManifestExpired(const Manifest& manifest, std::string_view nowUtc);

// Lowercase hex of the bytes, and the way back (lowercase only; false on
// any other character or an odd length).
std::string ToHex(std::span<const std::uint8_t> bytes);
bool FromHex(std::string_view hex, std::vector<std::uint8_t>* bytes);

}  // namespace vq::signing

#endif  // VQ_SIGNING_MANIFEST_H_
