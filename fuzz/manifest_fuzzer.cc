// ParseManifest on any text: it either refuses it or accepts exactly the
// text that SerializeManifest writes back for what it read, with the signed
// part ending where the signature line starts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "signing/manifest.h"

namespace {

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  vq::signing::Manifest manifest;
  std::string error;
  std::string_view body;
  if (!vq::signing::ParseManifest(text, &manifest, &error, &body)) {
    Require(!error.empty());
    return 0;
  }
  Require(vq::signing::ValidateManifest(manifest, nullptr));
  Require(vq::signing::SerializeManifest(manifest) == text);
  Require(vq::signing::SerializeManifestBody(manifest) == body);
  Require(text.starts_with(body));
  return 0;
}
