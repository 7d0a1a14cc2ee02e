#include "signing/test_signer.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>

namespace vq::test {
namespace {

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

std::string PublicKeyHex(std::string_view name) {
  std::string hex =
      ReadText(std::string(VQ_SIGNING_DATA_DIR) + "/" + std::string(name) + ".pub.hex");
  while (!hex.empty() && (hex.back() == '\n' || hex.back() == '\r')) hex.pop_back();
  return hex;
}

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
  std::fclose(file);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free);
  std::size_t size = 0;
  if (!key || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    throw std::runtime_error("cannot sign");
  }
  std::vector<unsigned char> der(size);
  if (EVP_DigestSign(context.get(), der.data(), &size,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1)
    throw std::runtime_error("cannot sign");
  const unsigned char* in = der.data();
  std::unique_ptr<ECDSA_SIG, decltype(&ECDSA_SIG_free)> sig(
      d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(size)), ECDSA_SIG_free);
  signing::RawSignature raw{};
  if (!sig || BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32)
    throw std::runtime_error("cannot convert the signature");
  return raw;
}

signing::Manifest SignPackageDirectory(const std::string& packageDir, const std::string& version,
                                       const std::string& expires, std::string_view keyName) {
  signing::Manifest manifest;
  manifest.version = version;
  manifest.expires = expires;
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(packageDir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string bytes = ReadText(packageDir + "/" + name);
    if (name == "vq120011.con") {
      manifest.stampSha256 = Sha256Of(bytes);
    } else if (name != signing::kManifestFileName) {
      manifest.files.push_back({name, bytes.size(), Sha256Of(bytes)});
    }
  }
  manifest.signature = Sign(keyName, signing::SerializeManifestBody(manifest));
  std::ofstream out(packageDir + "/" + signing::kManifestFileName,
                    std::ios::binary | std::ios::trunc);
  out << signing::SerializeManifest(manifest);
  return manifest;
}

}  // namespace vq::test
