/*
 * Makes, loads, stores and uses ECDSA P-256 keys through libcrypto, and hashes with SHA-256. A
 * private key comes from Generate or Load and lives in an Impl that the other methods read without
 * changing it. OpenSSL works with DER signatures while callers see 64 raw bytes, so Sign converts
 * one way and VerifyP256 the other. Keys read from a file or from DER must pass IsP256 before use.
 * The key class reports failures as ToolError, the public-key checks by answering false.
 */
#include "vqtool/p256_key.h"

#include <fcntl.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vq::tool {

namespace {

constexpr std::int32_t kOpenError = 102;
constexpr std::int32_t kWriteError = 104;
constexpr std::int32_t kArgumentError = 123;
constexpr std::int32_t kTypeError = 126;
constexpr char kCurve[] = "prime256v1";

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
struct SigFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Bio = std::unique_ptr<BIO, BioFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;
using Sig = std::unique_ptr<ECDSA_SIG, SigFree>;

bool IsP256(EVP_PKEY* key) {
  if (key == nullptr || EVP_PKEY_is_a(key, "EC") != 1) return false;
  char name[64] = {};
  std::size_t length = 0;
  if (EVP_PKEY_get_group_name(key, name, sizeof name, &length) != 1) return false;
  return std::strcmp(name, kCurve) == 0;
}

}  // namespace

Sha256Digest Sha256(const std::uint8_t* data, std::size_t n) {
  Sha256Digest out{};
  unsigned length = 0;
  if (EVP_Digest(data, n, out.data(), &length, EVP_sha256(), nullptr) != 1 || length != 32)
    throw ToolError(kTypeError, "SHA-256 failed");
  return out;
}

struct P256PrivateKey::Impl {
  Pkey key;
};

P256PrivateKey::P256PrivateKey(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it. A moved-from key has a null impl_, so it may only be assigned to or destroyed.
P256PrivateKey::P256PrivateKey(P256PrivateKey&&) noexcept = default;
P256PrivateKey& P256PrivateKey::operator=(P256PrivateKey&&) noexcept = default;
P256PrivateKey::~P256PrivateKey() = default;

P256PrivateKey P256PrivateKey::Generate() {
  Pkey key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", kCurve));
  if (!key) throw ToolError(kTypeError, "the P-256 key could not be generated");
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  return P256PrivateKey(std::move(impl));
}

P256PrivateKey P256PrivateKey::Load(const std::string& pemPath) {
  const Bytes pem = ReadWholeFile(pemPath);
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  // The null callback leaves OpenSSL's default in place, which asks for a pass phrase on the
  // terminal when the PEM is encrypted.
  Pkey key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!key) throw ToolError(kArgumentError, pemPath + " holds no PEM private key");
  if (!IsP256(key.get()))
    throw ToolError(kArgumentError, pemPath + " is not an ECDSA P-256 private key");
  auto impl = std::make_unique<Impl>();
  impl->key = std::move(key);
  return P256PrivateKey(std::move(impl));
}

void P256PrivateKey::WritePem(const std::string& path, bool replace) const {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio || PEM_write_bio_PrivateKey(bio.get(), impl_->key.get(), nullptr, nullptr, 0, nullptr,
                                       nullptr) != 1) {
    throw ToolError(kTypeError, "the private key could not be encoded");
  }
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  // Created with its final mode, so that the key is never readable by others.
  const int flags = O_WRONLY | O_CREAT | O_TRUNC | (replace ? 0 : O_EXCL) | O_CLOEXEC;
  const int fd = ::open(path.c_str(), flags, 0600);
  if (fd < 0) {
    if (errno == EEXIST)
      throw ToolError(kOpenError, path + " exists; give --force to replace the key");
    throw ToolError(kOpenError, path + ": " + std::strerror(errno));
  }
  // An existing file keeps its mode through O_TRUNC.
  bool ok = ::fchmod(fd, 0600) == 0;
  long done = 0;
  // write may take fewer bytes than asked, so done advances until it reaches size: with 241 bytes
  // and a first write of 100, the next call starts at offset 100 and asks for 141. An interrupted
  // call is repeated; zero or another error ends the loop.
  while (ok && done < size) {
    const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += n;
  }
  // The call stands before "&& ok" so that it runs even after a failure. The descriptor is closed
  // either way, and an earlier error is kept.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) throw ToolError(kWriteError, "cannot write " + path);
}

Bytes P256PrivateKey::PublicKeyDer() const {
  unsigned char* der = nullptr;
  const int n = i2d_PUBKEY(impl_->key.get(), &der);
  if (n <= 0) throw ToolError(kTypeError, "the public key could not be encoded");
  Bytes out(der, der + n);
  OPENSSL_free(der);
  return out;
}

Bytes P256PrivateKey::Sign(const Bytes& message) const {
  MdCtx ctx(EVP_MD_CTX_new());
  std::size_t derSize = 0;
  if (!ctx ||
      EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, impl_->key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &derSize, message.data(), message.size()) != 1) {
    throw ToolError(kTypeError, "signing failed");
  }
  Bytes der(derSize);
  // This call sets derSize to the bytes really used, which can be fewer than the first call
  // announced because DER integers vary in length. The parse below therefore takes derSize, not
  // der.size().
  if (EVP_DigestSign(ctx.get(), der.data(), &derSize, message.data(), message.size()) != 1)
    throw ToolError(kTypeError, "signing failed");
  // OpenSSL gives DER; the manifest carries r and s as two 32-byte numbers.
  const unsigned char* p = der.data();
  Sig sig(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(derSize)));
  if (!sig) throw ToolError(kTypeError, "signing gave no ECDSA signature");
  Bytes raw(kRawSignatureBytes);
  // BN_bn2binpad pads with zeros on the left: an r that needs only 31 bytes becomes 00 followed by
  // those 31, which keeps s at offset 32. A number too large for 32 bytes gives -1.
  if (BN_bn2binpad(ECDSA_SIG_get0_r(sig.get()), raw.data(), 32) != 32 ||
      BN_bn2binpad(ECDSA_SIG_get0_s(sig.get()), raw.data() + 32, 32) != 32) {
    throw ToolError(kTypeError, "signing gave a signature out of range");
  }
  return raw;
}

namespace {

// The P-256 key of SPKI DER that holds nothing else; null otherwise.
Pkey ParseP256PublicKey(const Bytes& spkiDer) {
  const unsigned char* p = spkiDer.data();
  Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(spkiDer.size())));
  // d2i_PUBKEY moves p past what it parsed, so extra bytes leave p short of the end: a 91-byte key
  // in a 92-byte buffer is refused.
  if (!key || p != spkiDer.data() + spkiDer.size() || !IsP256(key.get())) return nullptr;
  return key;
}

}  // namespace

bool IsP256PublicKey(const Bytes& spkiDer) { return ParseP256PublicKey(spkiDer) != nullptr; }

bool VerifyP256(const Bytes& spkiDer, const Bytes& message, const Bytes& signature) {
  // This must come first, as the reads below take bytes 0 to 31 and 32 to 63 without looking at
  // the size.
  if (signature.size() != kRawSignatureBytes) return false;
  const Pkey key = ParseP256PublicKey(spkiDer);
  if (!key) return false;
  Sig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(signature.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(signature.data() + 32, 32, nullptr);
  // ECDSA_SIG_set0 takes ownership of r and s only when it succeeds. On each path into this block
  // they still have to be freed here, and BN_free accepts null.
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* der = nullptr;
  const int derSize = i2d_ECDSA_SIG(sig.get(), &der);
  if (derSize <= 0) return false;
  MdCtx ctx(EVP_MD_CTX_new());
  const bool ok = ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(derSize),
                                   message.data(), message.size()) == 1;
  OPENSSL_free(der);
  return ok;
}

}  // namespace vq::tool
