// Signs package sets in tests with the key pairs under tests/data/signing/
// (test data only: the product has no key of its own). OpenSSL does the
// signing, as a producer would.
#ifndef VQ_TESTS_SIGNING_TEST_SIGNER_H_
#define VQ_TESTS_SIGNING_TEST_SIGNER_H_

#include <string>
#include <string_view>

#include "signing/manifest.h"

namespace vq::test {

// The key pairs: "trusted1" and "trusted2" (the signed build trusts both)
// and "untrusted".
std::string PrivateKeyPath(std::string_view name);
std::string PublicKeyHex(std::string_view name);

// ECDSA P-256 over SHA-256 of `message` as raw r || s.
signing::RawSignature Sign(std::string_view keyName, std::string_view message);

// A manifest of the set in `packageDir` (no trailing separator): the
// stamp file's hash and every file but the stamp file and the manifest,
// with the given version and expiry, signed with the key; written to
// packageDir/vq120011.sig and returned.
signing::Manifest SignPackageDirectory(const std::string& packageDir, const std::string& version,
                                       const std::string& expires, std::string_view keyName);

// SHA-256 of the bytes.
signing::Sha256Digest Sha256Of(std::string_view bytes);

}  // namespace vq::test

#endif  // VQ_TESTS_SIGNING_TEST_SIGNER_H_
