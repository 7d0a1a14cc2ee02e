/*
 * Produces the signed manifests that the signing tests run against, from key files looked up by
 * name in the test data directory. SignPackageDirectory hashes each file of a set through
 * Sha256Of, serialises the manifest body, has Sign sign it and writes the result beside the
 * packages. Hashing and signing exist twice, with CNG on Windows and OpenSSL elsewhere, and both
 * deliver the same 64-byte raw signature. Failures to read, hash or sign are thrown as
 * std::runtime_error.
 */
#include "signing/test_signer.h"

#ifdef _WIN32
#include "platform/win32_headers.h"
// After <windows.h>.
#include <bcrypt.h>

#include "signing/signature_verifier.h"
#include "signing/key_encoding.h"
#else
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#endif

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace vq::test {
namespace {

// Throws on a file that can't be opened; otherwise a missing key or package would pass as empty
// content.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string PrivateKeyPath(std::string_view name) {
  return std::string(VQ_SIGNING_DATA_DIR) + "/" + std::string(name) + ".pem";
}

// Strips line ends at the end only, so "ab12\r\n" becomes "ab12" and compares equal to the key
// string in the build settings.
std::string PublicKeyHex(std::string_view name) {
  std::string hex =
      ReadText(std::string(VQ_SIGNING_DATA_DIR) + "/" + std::string(name) + ".pub.hex");
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

#ifdef _WIN32
// Windows has no OpenSSL here: CNG signs, with the private scalar d of the
// key pair (tests/data/signing/<name>.d.hex) and the public point.
signing::Sha256Digest Sha256Of(std::string_view bytes) {
  signing::Sha256Digest digest;
  if (!ComputeSha256({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, &digest))
    throw std::runtime_error("cannot hash");
  return digest;
}

signing::RawSignature Sign(std::string_view keyName, std::string_view message) {
  std::vector<std::uint8_t> spki;
  std::vector<std::uint8_t> d;
  std::string dHex =
      ReadText(std::string(VQ_SIGNING_DATA_DIR) + "/" + std::string(keyName) + ".d.hex");
  while (!dHex.empty() && (dHex.back() == '\n' || dHex.back() == '\r')) dHex.pop_back();
  // A P-256 private scalar is exactly 32 bytes. Any other length would give the key blob below a
  // wrong size.
  if (!signing::FromHex(PublicKeyHex(keyName), &spki) || !signing::FromHex(dHex, &d) ||
      d.size() != 32)
    throw std::runtime_error("no key " + std::string(keyName));
  // BCRYPT_ECCPRIVATE_BLOB: the public blob with the private magic, then d.
  std::vector<std::uint8_t> blob = signing::EccPublicBlobFromSpki(spki);
  const std::uint32_t magic = BCRYPT_ECDSA_PRIVATE_P256_MAGIC;
  std::memcpy(blob.data(), &magic, sizeof magic);
  blob.insert(blob.end(), d.begin(), d.end());
  // BCryptSignHash signs a finished digest, not the message, so the hashing is done here.
  signing::Sha256Digest digest = Sha256Of(message);

  // Both handles start as null so that the cleanup below can tell which were opened. Each step
  // runs only if the one before succeeded.
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_KEY_HANDLE key = nullptr;
  signing::RawSignature raw{};
  ULONG size = 0;
  NTSTATUS status =
      BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_ECDSA_P256_ALGORITHM, nullptr, 0);
  if (BCRYPT_SUCCESS(status))
    status = BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key, blob.data(),
                                 static_cast<ULONG>(blob.size()), 0);
  if (BCRYPT_SUCCESS(status))
    status = BCryptSignHash(key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                            raw.data(), static_cast<ULONG>(raw.size()), &size, 0);
  // Released before the status is checked, because the throw below would skip it. The key goes
  // first, then its provider.
  if (key != nullptr) BCryptDestroyKey(key);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  // CNG already returns r and s as 32 bytes each, so a full 64-byte result needs no conversion.
  if (!BCRYPT_SUCCESS(status) || size != raw.size()) {
    throw std::runtime_error("CNG cannot sign: status " +
                             std::to_string(static_cast<unsigned long>(status)));
  }
  return raw;
}
#else
signing::Sha256Digest Sha256Of(std::string_view bytes) {
  signing::Sha256Digest digest;
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return digest;
}

signing::RawSignature Sign(std::string_view keyName, std::string_view message) {
  std::FILE* file = std::fopen(PrivateKeyPath(keyName).c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("no key " + std::string(keyName));
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_PrivateKey(file, nullptr, nullptr, nullptr), EVP_PKEY_free);
  // Closed before the key is checked, so a file without a readable key doesn't leave it open.
  std::fclose(file);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::size_t size = 0;
  // The first EVP_DigestSign call has no output buffer and only reports the largest size the
  // signature can have.
  if (!key || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("cannot sign");
  }
  std::vector<unsigned char> der(size);
  // Sets size to the length really written, which may be less than the buffer, for example 70 of
  // 72 bytes. The decoder below must therefore use size, not der.size().
  if (EVP_DigestSign(context.get(), der.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("cannot sign");
  // d2i_ECDSA_SIG advances the pointer it is given, so it gets a copy.
  const unsigned char* in = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(size)), ECDSA_SIG_free);
  signing::RawSignature raw{};
  // DER drops leading zero bytes, so r may take only 31. Padding to 32 puts the zero back and
  // keeps s at offset 32.
  if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32)
    throw std::runtime_error("cannot convert the signature");
  return raw;
}

#endif

signing::Manifest SignPackageDirectory(const std::string& packageDir, const std::string& version,
                                       const std::string& expires, std::string_view keyName) {
  signing::Manifest manifest;
  manifest.version = version;
  manifest.expires = expires;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(packageDir))
    names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order; sorting makes the list of files the same on each
  // run.
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // A manifest from an earlier signing is read too but lands in neither branch, so a directory
    // can be signed again.
    const std::string bytes = ReadText(packageDir + "/" + name);
    if (name == "vq120011.con") {
      manifest.stampSha256 = Sha256Of(bytes);
    } else if (name != signing::kManifestFileName) {
      manifest.files.push_back({name, bytes.size(), Sha256Of(bytes)});
    }
  }
  // Must come after all other fields are set, since the signature covers the serialised body.
  manifest.signature = Sign(keyName, signing::SerializeManifestBody(manifest));
  // Binary mode keeps plain "\n" line ends on Windows; the run refuses a manifest with CRLF. The
  // stream is flushed and closed on return, so the caller finds the complete file.
  std::ofstream out(packageDir + "/" + signing::kManifestFileName,
                    std::ios::binary | std::ios::trunc);
  out << signing::SerializeManifest(manifest);
  return manifest;
}

}  // namespace vq::test
