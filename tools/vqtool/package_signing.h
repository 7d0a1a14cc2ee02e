// Signed package sets on the producer's side: the manifest vq120011.sig
// written beside the package stamp file, and the check of a set against
// trusted public keys that an installation built with PackageTrustKeys makes
// before it touches anything.
#ifndef VQ_TOOLS_VQTOOL_PACKAGE_SIGNING_H_
#define VQ_TOOLS_VQTOOL_PACKAGE_SIGNING_H_

#include <string>
#include <vector>

#include "entry/stamps.h"
#include "vqtool/p256_key.h"
#include "vqtool/records.h"

namespace vq::tool {

// DIR/vq120011.sig.
std::string ManifestPathOf(const std::string& dir);

// The file names of a set in DIR that a manifest lists: every main file
// (.vqi) and the companion file an update opens beside it, sorted.
std::vector<std::string> PackageSetFileNames(const std::string& dir);

struct SignedManifest {
  std::string path;
  std::string version;
  std::string expires;             // empty when it does not expire
  std::vector<std::string> files;  // listed, besides the stamp file
};

// Writes DIR/vq120011.sig for the set in DIR: the stamp file's version and
// hash, every file of the set, an optional expiry (YYYYMMDDhhmmss, UTC;
// empty for none), signed with KEY. ToolError when DIR has no stamp file
// with a version.
SignedManifest SignPackageSet(const std::string& dir, const P256PrivateKey& key,
                              const std::string& expires);

// The expiry of the manifest in DIR, without checking its signature: empty
// when it does not expire. ToolError when there is none or it does not parse.
std::string ManifestExpiry(const std::string& dir);

struct SignatureCheck {
  bool ok = false;
  std::string reason;              // why not, in words; empty when ok
  int trustedKey = 0;              // the key that verified, from 1 in the order given; 0: none
  std::string version;             // of the manifest
  std::string expires;             // empty when it does not expire
  std::vector<std::string> files;  // listed in the manifest
};

// Checks the set in DIR as a signed installation's update does: the
// manifest parses, its signature verifies under one of TRUSTED (SPKI DER),
// the stamp file's hash and version are the manifest's, it has not expired
// at NOW (YYYYMMDDhhmmss, UTC), and every listed file, and every main file
// in DIR with its companion, is there with the listed size and hash.
SignatureCheck CheckPackageSetSignature(const std::string& dir, const std::vector<Bytes>& trusted,
                                        const std::string& now);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_PACKAGE_SIGNING_H_
