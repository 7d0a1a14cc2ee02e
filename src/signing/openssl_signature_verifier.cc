// The signature verifier on libcrypto. CNG's raw r || s becomes the DER
// ECDSA-Sig-Value that OpenSSL verifies.
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string_view>

#include "signing/signature_verifier.h"

namespace vq {
namespace {

// One deleter with an overload per OpenSSL type, so that Owned picks the matching free function
// from the pointer type.
struct Free {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
  void operator()(ECDSA_SIG* signature) const { ECDSA_SIG_free(signature); }
  void operator()(BIGNUM* number) const { BN_free(number); }
  void operator()(unsigned char* der) const { OPENSSL_free(der); }
};
template <class T>
using Owned = std::unique_ptr<T, Free>;

// Reads the newest error before clearing the queue; clearing keeps it from being reported by a
// later call on this thread. The status is 0 when the queue is empty.
bool Fail(long* status) {
  if (status != nullptr) *status = static_cast<long>(ERR_peek_last_error());
  ERR_clear_error();
  return false;
}

}  // namespace

bool ComputeSha256(std::span<const std::uint8_t> data, signing::Sha256Digest* digest) {
  unsigned int size = 0;
  return EVP_Digest(data.data(), data.size(), digest->data(), &size, EVP_sha256(), nullptr) == 1 &&
         size == digest->size();
}

bool VerifyP256Signature(std::span<const std::uint8_t> spkiDer,
                         std::span<const std::uint8_t> message,
                         const signing::RawSignature& signature, long* status) {
  // d2i_PUBKEY advances this pointer past what it parsed, so comparing it with the end refuses
  // trailing bytes after the key.
  const unsigned char* in = spkiDer.data();
  Owned<EVP_PKEY> key(d2i_PUBKEY(nullptr, &in, static_cast<long>(spkiDer.size())));
  if (!key || in != spkiDer.data() + spkiDer.size()) return Fail(status);
  char group[32] = {};
  if (!EVP_PKEY_is_a(key.get(), "EC") ||
      EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr) != 1 ||
      std::string_view(group) != "prime256v1") {
    return Fail(status);
  }

  Owned<ECDSA_SIG> sig(ECDSA_SIG_new());
  Owned<BIGNUM> r(BN_bin2bn(signature.data(), 32, nullptr));
  Owned<BIGNUM> s(BN_bin2bn(signature.data() + 32, 32, nullptr));
  // ECDSA_SIG_set0 takes over r and s only when it succeeds. The releases must follow it: earlier
  // they would leak on failure, and without them both numbers would be freed twice.
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1) return Fail(status);
  r.release();  // owned by sig now
  s.release();
  // A null pointer makes i2d_ECDSA_SIG allocate the buffer, which der then owns.
  unsigned char* derBytes = nullptr;
  const int derSize = i2d_ECDSA_SIG(sig.get(), &derBytes);
  Owned<unsigned char> der(derBytes);
  if (derSize <= 0) return Fail(status);

  Owned<EVP_MD_CTX> context(EVP_MD_CTX_new());
  if (!context ||
      EVP_DigestVerifyInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1) {
    return Fail(status);
  }
  // Compared with 1 because a mismatch gives 0 and other errors may give a negative value, which
  // would pass as true.
  if (EVP_DigestVerify(context.get(), der.get(), static_cast<std::size_t>(derSize), message.data(),
                       message.size()) != 1) {
    return Fail(status);
  }
  if (status != nullptr) *status = 0;
  return true;
}

}  // namespace vq
