/*
 * Pins the text form of a manifest from both directions: accepted text must be written back byte
 * for byte, and text that differs from that form must be refused with an error message. Most cases
 * start from ValidText, and Replace edits it for the table of refusals. Other tests build a
 * Manifest by hand to reach the limits on size and file count, then cover name lookup, expiry and
 * the hex helpers. The signature here is only a well-formed run of digits, since parsing checks
 * its form and not its keys.
 */
#include "signing/manifest.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace vq::signing {
namespace {

// Two hex digits make a byte, so 64 digits are a 32-byte hash and the 128 of kSig a 64-byte
// signature. Repeated digits make the parsed bytes easy to predict: 0x11, 0xAA and 0xBB.
const std::string kHash1(64, '1');
const std::string kHashA(64, 'a');
const std::string kSig(128, 'b');

// A valid manifest with an expiry and two files; the cases below edit it.
std::string ValidText() {
  // The order of the lines is part of the format: moving the expiry behind the files is one of the
  // refused cases below.
  return "vq-manifest 1\n"
         "version 1.0.2.3\n"
         "expires 20271231235959\n"
         "stamp-sha256 " +
         kHash1 +
         "\n"
         "file vq100006.vqi 1234 " +
         kHashA +
         "\n"
         "file vq100006.vqr 0 " +
         kHash1 + "\nsignature " + kSig + "\n";
}

// Changes the first occurrence only. A pattern that is not found is reported as a failure, so a
// case cannot quietly run on unedited text. EXPECT is used because ASSERT cannot return from a
// function with a result.
std::string Replace(std::string text, std::string_view from, std::string_view to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ManifestTest, ParsesAndWritesBackTheSameText) {
  const std::string text = ValidText();
  Manifest manifest;
  std::string error;
  std::string_view body;
  ASSERT_TRUE(ParseManifest(text, &manifest, &error, &body)) << error;
  EXPECT_EQ(manifest.version, "1.0.2.3");
  EXPECT_EQ(manifest.expires, "20271231235959");
  EXPECT_EQ(manifest.stampSha256[0], 0x11);
  ASSERT_EQ(manifest.files.size(), 2u);
  EXPECT_EQ(manifest.files[0].name, "vq100006.vqi");
  EXPECT_EQ(manifest.files[0].size, 1234u);
  // Index 31 is the last byte of the hash, and 63 below the last of the signature, so these checks
  // also show that the fields are filled to their end.
  EXPECT_EQ(manifest.files[0].sha256[31], 0xAA);
  EXPECT_EQ(manifest.signature[63], 0xBB);
  EXPECT_EQ(SerializeManifest(manifest), text);
  // The signed part is everything up to the signature line, as written.
  EXPECT_EQ(body, text.substr(0, text.find("signature ")));
  EXPECT_EQ(SerializeManifestBody(manifest), body);

  // Without expiry and files, the largest size.
  Manifest bare;
  bare.version = "0.1.10000.040104";
  // The size is 2^64 - 1, the largest that fits. One more, 18446744073709551616, is among the
  // refused texts below.
  bare.files.push_back({"VQ100010.VQI", 18446744073709551615u, {}});
  ASSERT_TRUE(ValidateManifest(bare, &error)) << error;
  Manifest back;
  ASSERT_TRUE(ParseManifest(SerializeManifest(bare), &back, &error)) << error;
  // A manifest without an expiry line reads back with an empty string.
  EXPECT_EQ(back.expires, "");
  EXPECT_EQ(back.files[0].size, 18446744073709551615u);
  EXPECT_EQ(SerializeManifest(back), SerializeManifest(bare));
}

TEST(ManifestTest, RefusesEveryTextItWouldNotWrite) {
  const std::string valid = ValidText();
  // The last line before the signature. Cases that add a line append it to this one, so that it
  // lands among the files.
  const std::string fileLine = "file vq100006.vqr 0 " + kHash1 + "\n";
  struct Case {
    const char* what;
    std::string text;
  };
  // Each entry breaks one rule. The NUL case gives the string length 8 explicitly, because a plain
  // literal would end at the NUL and test a different name.
  const std::vector<Case> cases = {
      {"empty", ""},
      {"other magic", Replace(valid, "vq-manifest", "vq-manifesto")},
      {"format 2", Replace(valid, "vq-manifest 1", "vq-manifest 2")},
      {"format 01", Replace(valid, "vq-manifest 1", "vq-manifest 01")},
      {"CRLF", Replace(valid, "1.0.2.3\n", "1.0.2.3\r\n")},
      {"no version", Replace(valid, "version 1.0.2.3\n", "")},
      {"empty version", Replace(valid, "version 1.0.2.3", "version ")},
      {"version too long", Replace(valid, "1.0.2.3", std::string(64, '1'))},
      {"control character in version", Replace(valid, "1.0.2.3", "1.0\t2.3")},
      {"expiry month 13", Replace(valid, "20271231235959", "20271331235959")},
      {"expiry hour 24", Replace(valid, "20271231235959", "20271231245959")},
      {"short expiry", Replace(valid, "20271231235959", "2027123123595")},
      {"expiry after the stamp hash", Replace(Replace(valid, "expires 20271231235959\n", ""),
                                              fileLine, fileLine + "expires 20271231235959\n")},
      {"uppercase hex", Replace(valid, kHashA, std::string(64, 'A'))},
      {"short hash", Replace(valid, kHashA, std::string(62, 'a'))},
      {"no stamp hash", Replace(valid, "stamp-sha256 " + kHash1 + "\n", "")},
      {"leading zero size", Replace(valid, " 1234 ", " 01234 ")},
      {"negative size", Replace(valid, " 1234 ", " -1234 ")},
      {"size past 64 bits", Replace(valid, " 1234 ", " 18446744073709551616 ")},
      {"two spaces", Replace(valid, " 1234 ", "  1234 ")},
      {"name with a path", Replace(valid, "vq100006.vqi", "sub/vq100006.vqi")},
      {"name with a drive", Replace(valid, "vq100006.vqi", "c:vq100006.vqi")},
      {"name ..", Replace(valid, "vq100006.vqi", "..")},
      {"same name twice, other case", Replace(valid, "vq100006.vqr", "VQ100006.VQI")},
      {"unknown line", Replace(valid, fileLine, fileLine + "comment x\n")},
      {"no signature", valid.substr(0, valid.find("signature "))},
      {"short signature", Replace(valid, kSig, kSig.substr(2))},
      {"no final LF", valid.substr(0, valid.size() - 1)},
      {"text after the signature", valid + "file x 1 " + kHash1 + "\n"},
      {"NUL in a name", Replace(valid, "vq100006.vqi", std::string("vq1\0.vqi", 8))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Manifest manifest;
    std::string error;
    EXPECT_FALSE(ParseManifest(c.text, &manifest, &error));
    EXPECT_FALSE(error.empty());
  }
}

TEST(ManifestTest, BoundsTheFileCountAndTheSize) {
  Manifest manifest;
  manifest.version = "1.2.3";
  // Fills the manifest exactly to the limit, which must still parse. The names are numbered
  // because duplicates are refused.
  for (std::size_t i = 0; i < kMaxManifestFiles; ++i)
    manifest.files.push_back({"f" + std::to_string(i), i, {}});
  std::string error;
  Manifest back;
  ASSERT_TRUE(ParseManifest(SerializeManifest(manifest), &back, &error)) << error;
  EXPECT_EQ(back.files.size(), kMaxManifestFiles);

  manifest.files.push_back({"one-more", 1, {}});
  EXPECT_FALSE(ValidateManifest(manifest, &error));
  // SerializeManifest writes the oversized list without complaint, so the parser has to enforce
  // the limit as well.
  EXPECT_FALSE(ParseManifest(SerializeManifest(manifest), &back, &error));

  std::string big = ValidText();
  // The padding ruins the first line too. The exact message expected below shows that the size is
  // checked before the content.
  big.insert(0, kMaxManifestBytes, 'x');
  EXPECT_FALSE(ParseManifest(big, &back, &error));
  EXPECT_EQ(error, "manifest larger than 1 MiB");
}

TEST(ManifestTest, FindsNamesCaseInsensitivelyAndComparesExpiry) {
  Manifest manifest;
  // The error pointer may be null and the body argument left out.
  ASSERT_TRUE(ParseManifest(ValidText(), &manifest, nullptr));
  ASSERT_NE(FindManifestFile(manifest, "VQ100006.VQR"), nullptr);
  EXPECT_EQ(FindManifestFile(manifest, "VQ100006.VQR")->name, "vq100006.vqr");
  EXPECT_EQ(FindManifestFile(manifest, "vq100006.vq"), nullptr);

  // The expiry second itself still counts as valid; only a later time has expired.
  EXPECT_FALSE(ManifestExpired(manifest, "20271231235959"));
  EXPECT_TRUE(ManifestExpired(manifest, "20280101000000"));
  // No expiry means that the manifest does not run out, however late the date.
  manifest.expires.clear();
  EXPECT_FALSE(ManifestExpired(manifest, "99991231235959"));
}

TEST(ManifestTest, HexRoundTrip) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(ToHex(bytes), "000fa0ff");
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(FromHex("000fa0ff", &back));
  EXPECT_EQ(back, bytes);
  // Only lowercase digits are read, matching what ToHex writes, so a value has a single spelling.
  // An odd number of digits and a character outside the hex range are refused as well.
  EXPECT_FALSE(FromHex("000FA0FF", &back));
  EXPECT_FALSE(FromHex("abc", &back));
  EXPECT_FALSE(FromHex("0g", &back));
}

}  // namespace
}  // namespace vq::signing
