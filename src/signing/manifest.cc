/*
 * Turns a Manifest into text and text back into a Manifest, using the same line prefixes and the
 * same field checks in both directions. A writer runs ValidateManifest first, because the
 * serializers check nothing, then signs what SerializeManifestBody returns, stores the signature
 * in the Manifest and calls SerializeManifest. A reader calls ParseManifest, which applies the
 * field checks line by line and stops at the first failure. The signature is only decoded here,
 * not checked against a key; signedBody gives the caller the bytes for that. The functions share
 * no mutable state.
 */
#include "signing/manifest.h"

#include <algorithm>
#include <charconv>
#include <set>
#include <string>

#include "common/byte_units.h"

namespace vq::signing {
namespace {

// Each prefix ends in its separating space, so what remains after TakePrefix is the bare value.
// Writer and parser both use these constants; changing one makes existing manifests unreadable.
constexpr std::string_view kMagic = "vq-manifest ";
constexpr std::string_view kVersion = "version ";
constexpr std::string_view kExpires = "expires ";
constexpr std::string_view kStamp = "stamp-sha256 ";
constexpr std::string_view kFile = "file ";
constexpr std::string_view kSignature = "signature ";

// Independent of the locale; bytes outside A to Z pass through unchanged.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string LowerName(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = LowerAscii(c);
  return lower;
}

// Returns false in every case, so that a caller can report and fail in one return statement.
bool SetError(std::string* error, std::string message) {
  if (error != nullptr) *error = std::move(message);
  return false;
}

// Spaces are allowed because the version is the whole rest of its line. Control characters are
// not: an LF inside it would start a new line in the text. Bytes from 0x80 up fail whether char is
// signed or not.
bool ValidVersion(std::string_view version) {
  if (version.empty() || version.size() > kMaxVersionLength) return false;
  return std::all_of(version.begin(), version.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

// A file's own name: no spaces (the line is split on them), no path.
bool ValidFileName(std::string_view name) {
  if (name.empty() || name.size() > kMaxFileNameLength || name == "." || name == "..") return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return c > 0x20 && c <= 0x7E && c != '/' && c != '\\' && c != ':';
  });
}

bool Digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// REQUIRES: digits only, and few enough for an int; ValidTime passes two at a time. "47" gives 4,
// then 4 * 10 + 7 = 47.
int Number(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

bool ValidTime(std::string_view time) {
  // The length test comes first, so the fixed substr positions below are all inside the text.
  if (time.size() != 14 || !Digits(time)) return false;
  const int month = Number(time.substr(4, 2));
  const int day = Number(time.substr(6, 2));
  return month >= 1 && month <= 12 && day >= 1 && day <= 31 && Number(time.substr(8, 2)) < 24 &&
         Number(time.substr(10, 2)) < 60 && Number(time.substr(12, 2)) < 60;
}

// Decimal without sign or leading zeros, so that a size has one text.
bool ParseSize(std::string_view text, std::uint64_t* size) {
  // "0" passes, "007" and an empty text do not.
  if (!Digits(text) || (text.size() > 1 && text[0] == '0')) return false;
  // A value above 64 bits makes from_chars report an error, so it is refused rather than wrapped.
  const auto result = std::from_chars(text.data(), text.data() + text.size(), *size);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

template <std::size_t N>
bool ParseDigest(std::string_view hex, std::array<std::uint8_t, N>* out) {
  std::vector<std::uint8_t> bytes;
  // The length test ensures that the copy below writes exactly N bytes: 64 digits for a 32-byte
  // digest, 128 for a signature.
  if (hex.size() != 2 * N || !FromHex(hex, &bytes)) return false;
  std::copy(bytes.begin(), bytes.end(), out->begin());
  return true;
}

// Takes the next LF-terminated line off `rest`, without its LF.
bool NextLine(std::string_view* rest, std::string_view* line) {
  // A last line without LF does not count as a line, so a text cut off in mid-line fails. A CR
  // stays in the line, and so CRLF text fails at the format version ("1\r" is not "1").
  const std::size_t end = rest->find('\n');
  if (end == std::string_view::npos) return false;
  *line = rest->substr(0, end);
  rest->remove_prefix(end + 1);
  return true;
}

// Leaves the line untouched when the prefix does not match, so the caller can try another prefix
// on it.
bool TakePrefix(std::string_view* line, std::string_view prefix) {
  if (!line->starts_with(prefix)) return false;
  line->remove_prefix(prefix.size());
  return true;
}

}  // namespace

std::string ToHex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    hex.push_back(kDigits[b >> 4]);
    hex.push_back(kDigits[b & 0xF]);
  }
  return hex;
}

// An odd length leaves `bytes` as it was; a bad character leaves the bytes decoded before it.
bool FromHex(std::string_view hex, std::vector<std::uint8_t>* bytes) {
  if (hex.size() % 2 != 0) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  bytes->clear();
  bytes->reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = nibble(hex[i]);
    const int low = nibble(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    // "a7" gives 10 << 4 | 7 = 167.
    bytes->push_back(static_cast<std::uint8_t>(high << 4 | low));
  }
  return true;
}

bool ValidateManifest(const Manifest& manifest, std::string* error) {
  if (manifest.formatVersion != kManifestFormatVersion)
    return SetError(error, "unknown manifest format version");
  if (!ValidVersion(manifest.version)) return SetError(error, "bad data version");
  if (!manifest.expires.empty() && !ValidTime(manifest.expires))
    return SetError(error, "bad expiry time (YYYYMMDDhhmmss)");
  if (manifest.files.size() > kMaxManifestFiles) return SetError(error, "too many files");
  std::set<std::string> names;
  for (const ManifestFile& file : manifest.files) {
    if (!ValidFileName(file.name)) return SetError(error, "bad file name \"" + file.name + "\"");
    // The set holds lowered names, so "Data.bin" after "DATA.BIN" is a duplicate.
    if (!names.insert(LowerName(file.name)).second)
      return SetError(error, "file listed twice: " + file.name);
  }
  return true;
}

std::string SerializeManifestBody(const Manifest& manifest) {
  std::string text;
  text += kMagic;
  text += std::to_string(manifest.formatVersion) + "\n";
  text += std::string(kVersion) + manifest.version + "\n";
  // Without an expiry the line is left out, not written empty: the parser refuses an "expires"
  // line with no time.
  if (!manifest.expires.empty()) text += std::string(kExpires) + manifest.expires + "\n";
  text += std::string(kStamp) + ToHex(manifest.stampSha256) + "\n";
  for (const ManifestFile& file : manifest.files) {
    text += std::string(kFile) + file.name + " " + std::to_string(file.size) + " " +
            ToHex(file.sha256) + "\n";
  }
  return text;
}

std::string SerializeManifest(const Manifest& manifest) {
  return SerializeManifestBody(manifest) + std::string(kSignature) + ToHex(manifest.signature) +
         "\n";
}

bool ParseManifest(std::string_view text, Manifest* manifest, std::string* error,
                   std::string_view* signedBody) {
  if (text.size() > kMaxManifestBytes) {
    return SetError(error, "manifest larger than " +
                               std::to_string(kMaxManifestBytes / kBytesPerMebibyte) + " MiB");
  }
  *manifest = Manifest();
  std::string_view rest = text;
  std::string_view line;

  if (!NextLine(&rest, &line) || !TakePrefix(&line, kMagic))
    return SetError(error, "not a manifest (first line)");
  // Compared as text, so "01" or a trailing space is refused too.
  if (line != std::to_string(kManifestFormatVersion))
    return SetError(error, "unknown manifest format version");

  if (!NextLine(&rest, &line) || !TakePrefix(&line, kVersion) || !ValidVersion(line))
    return SetError(error, "line 2: expected \"version <data version>\"");
  manifest->version = std::string(line);

  // This line may be the expiry or already the stamp; only when it was the expiry is another one
  // read.
  if (!NextLine(&rest, &line)) return SetError(error, "manifest ends early");
  if (TakePrefix(&line, kExpires)) {
    if (!ValidTime(line)) return SetError(error, "bad expiry time (YYYYMMDDhhmmss)");
    manifest->expires = std::string(line);
    if (!NextLine(&rest, &line)) return SetError(error, "manifest ends early");
  }
  if (!TakePrefix(&line, kStamp) || !ParseDigest(line, &manifest->stampSha256))
    return SetError(error, "expected \"stamp-sha256 <64 hex>\"");

  std::set<std::string> names;
  for (;;) {
    // `rest` is always the tail of `text`, so this is the offset of the line about to be read.
    // With 339 bytes in all and the 139-byte signature line left, it is 200, the length of the
    // signed body.
    const std::size_t lineStart = text.size() - rest.size();
    if (!NextLine(&rest, &line)) return SetError(error, "no signature line");
    if (TakePrefix(&line, kSignature)) {
      if (!ParseDigest(line, &manifest->signature))
        return SetError(error, "expected \"signature <128 hex>\"");
      if (!rest.empty()) return SetError(error, "text after the signature line");
      // A view into the caller's text, valid only as long as that text is.
      if (signedBody != nullptr) *signedBody = text.substr(0, lineStart);
      return true;
    }
    if (!TakePrefix(&line, kFile)) return SetError(error, "expected a file or signature line");
    // Tested after the signature prefix, so a manifest with exactly the maximum number of files
    // can still end.
    if (manifest->files.size() == kMaxManifestFiles) return SetError(error, "too many files");
    const std::size_t nameEnd = line.find(' ');
    // A missing first space carries over as npos, so one test below covers both.
    const std::size_t sizeEnd =
        nameEnd == std::string_view::npos ? nameEnd : line.find(' ', nameEnd + 1);
    if (sizeEnd == std::string_view::npos)
      return SetError(error, "expected \"file <name> <size> <64 hex>\"");
    ManifestFile file;
    const std::string_view name = line.substr(0, nameEnd);
    if (!ValidFileName(name)) return SetError(error, "bad file name");
    file.name = std::string(name);
    // In "a.dat 120 <hex>" nameEnd is 5 and sizeEnd 9, so the size is the 3 characters from 6.
    if (!ParseSize(line.substr(nameEnd + 1, sizeEnd - nameEnd - 1), &file.size))
      return SetError(error, "bad file size of " + file.name);
    // Takes all the rest of the line, so an extra field makes the digest length wrong.
    if (!ParseDigest(line.substr(sizeEnd + 1), &file.sha256))
      return SetError(error, "bad file hash of " + file.name);
    if (!names.insert(LowerName(file.name)).second)
      return SetError(error, "file listed twice: " + file.name);
    manifest->files.push_back(std::move(file));
  }
}

// The result points into manifest.files and is invalid once that vector reallocates or is
// destroyed.
const ManifestFile* FindManifestFile(const Manifest& manifest, std::string_view name) {
  const std::string lower = LowerName(name);
  for (const ManifestFile& file : manifest.files)
    if (LowerName(file.name) == lower) return &file;
  return nullptr;
}

// At exactly the expiry second the manifest is still current. The form of `nowUtc` is not checked
// here.
bool ManifestExpired(const Manifest& manifest, std::string_view nowUtc) {
  // Both are fixed-width digits, so text order is time order.
  return !manifest.expires.empty() && nowUtc > std::string_view(manifest.expires);
}

}  // namespace vq::signing
