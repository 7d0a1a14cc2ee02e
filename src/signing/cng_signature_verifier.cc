// The signature verifier on CNG (bcrypt.dll, a system DLL). CNG takes the
// key as a BCRYPT_ECCPUBLIC_BLOB and the signature as raw r || s over the
// SHA-256 digest.
#include "platform/win32_headers.h"
// After <windows.h>.
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "signing/signature_verifier.h"
#include "signing/key_encoding.h"

namespace vq {
namespace {

// Holds an algorithm provider open for the length of a scope. The handle may be used only after
// status() has shown success, and the destructor closes it only in that case.
class Algorithm {
 public:
  explicit Algorithm(LPCWSTR id) {
    status_ = BCryptOpenAlgorithmProvider(&handle_, id, nullptr, 0);
  }
  ~Algorithm() {
    if (BCRYPT_SUCCESS(status_)) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  // A copy would close the same handle a second time.
  Algorithm(const Algorithm&) = delete;
  Algorithm& operator=(const Algorithm&) = delete;
  NTSTATUS status() const { return status_; }
  BCRYPT_ALG_HANDLE handle() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_;
};

// <ntstatus.h> clashes with <windows.h>; the two codes used here.
constexpr NTSTATUS kStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001L);
constexpr NTSTATUS kStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000DL);

// Returns false in every case, so a caller can report the code and leave in one statement; a null
// `status` drops the code.
bool Fail(NTSTATUS code, long* status) {
  if (status != nullptr) *status = static_cast<long>(code);
  return false;
}

}  // namespace

// The digest holds a result only when this returns true. Empty data skips the loop and yields the
// digest of the empty message.
bool ComputeSha256(std::span<const std::uint8_t> data, signing::Sha256Digest* digest) {
  Algorithm sha256(BCRYPT_SHA256_ALGORITHM);
  if (!BCRYPT_SUCCESS(sha256.status())) return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(sha256.handle(), &hash, nullptr, 0, nullptr, 0, 0)))
    return false;
  bool ok = true;
  // BCryptHashData takes at most 4 GiB - 1 at a time.
  constexpr std::size_t kChunk = 1u << 30;
  // 2.5 GiB go in as pieces of 1, 1 and 0.5 GiB; the first failure ends the loop and also skips
  // the finish.
  for (std::size_t at = 0; ok && at < data.size(); at += kChunk) {
    const std::size_t n = std::min(kChunk, data.size() - at);
    ok = BCRYPT_SUCCESS(
        BCryptHashData(hash, const_cast<PUCHAR>(data.data() + at), static_cast<ULONG>(n), 0));
  }
  ok = ok && BCRYPT_SUCCESS(
                 BCryptFinishHash(hash, digest->data(), static_cast<ULONG>(digest->size()), 0));
  // Reached on success and failure alike, and before sha256 closes the provider the hash belongs
  // to.
  BCryptDestroyHash(hash);
  return ok;
}

// Goes from key encoding to digest to import to check, and stops at the first failure. Failures of
// CNG after the digest pass their own code to `status`, while a failed digest gives only the
// general one.
bool VerifyP256Signature(std::span<const std::uint8_t> spkiDer,
                         std::span<const std::uint8_t> message,
                         const signing::RawSignature& signature, long* status) {
  std::vector<std::uint8_t> blob = signing::EccPublicBlobFromSpki(spkiDer);
  if (blob.empty()) return Fail(kStatusInvalidParameter, status);
  signing::Sha256Digest digest;
  if (!ComputeSha256(message, &digest)) return Fail(kStatusUnsuccessful, status);

  Algorithm ecdsa(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!BCRYPT_SUCCESS(ecdsa.status())) return Fail(ecdsa.status(), status);
  BCRYPT_KEY_HANDLE key = nullptr;
  NTSTATUS result = BCryptImportKeyPair(ecdsa.handle(), nullptr, BCRYPT_ECCPUBLIC_BLOB, &key,
                                        blob.data(), static_cast<ULONG>(blob.size()), 0);
  if (!BCRYPT_SUCCESS(result)) return Fail(result, status);
  // CNG's parameter is a pointer to non-const bytes, so it gets a copy instead of the caller's
  // signature.
  signing::RawSignature copy = signature;
  result = BCryptVerifySignature(key, nullptr, digest.data(), static_cast<ULONG>(digest.size()),
                                 copy.data(), static_cast<ULONG>(copy.size()), 0);
  // Comes before the result is looked at, so that a refused signature releases the key too.
  BCryptDestroyKey(key);
  if (!BCRYPT_SUCCESS(result)) return Fail(result, status);
  if (status != nullptr) *status = 0;
  return true;
}

}  // namespace vq
