// SHA-256 and ECDSA P-256 verification from the system's cryptography: CNG
// (bcrypt.dll) on Windows, OpenSSL's libcrypto elsewhere. Only a build with
// trusted package keys has an implementation.
#ifndef VQ_SIGNING_SIGNATURE_VERIFIER_H_
#define VQ_SIGNING_SIGNATURE_VERIFIER_H_

#include <cstdint>
#include <span>

#include "signing/manifest.h"

namespace vq {

// False when the system could not compute it.
bool ComputeSha256(std::span<const std::uint8_t> data, signing::Sha256Digest* digest);

// True when `signature` (raw r || s) is an ECDSA P-256 signature over
// SHA-256 of `message` by the key `spkiDer` (SubjectPublicKeyInfo DER). False
// for a key that is not a P-256 public key, a bad signature or any failure
// of the system; then `*status`, when not null, holds the system's code for
// it (an NTSTATUS under CNG, an OpenSSL error code, 0 for a plain mismatch
// OpenSSL reports without an error).
bool VerifyP256Signature(std::span<const std::uint8_t> spkiDer,
                         std::span<const std::uint8_t> message,
                         const signing::RawSignature& signature, long* status = nullptr);

}  // namespace vq

#endif  // VQ_SIGNING_SIGNATURE_VERIFIER_H_
