// vqtool keygen / sign / verify-signature: the producer's key, the signed
// manifest of a package set, and the check an installation configured with
// trusted keys makes of it.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "recordstore/file_names.h"
#include "recordstore/record_header.h"
#include "updaters/databases.h"

#include "vqtool/arguments.h"
#include "vqtool/cli_support.h"
#include "vqtool/p256_key.h"
#include "vqtool/package_signing.h"

namespace vq::tool {

namespace {

// The options of keygen. out needs no default because --out is required.
struct KeygenArgs {
  std::string out;
  bool force = false;
  bool json = false;
};

// The options of sign. An empty expires means that --expires was not given, which PlanExpiry reads
// as a wish to keep the expiry of a manifest being replaced, not to drop it.
struct SignArgs {
  std::string dir;
  std::string key;
  std::string expires;
  bool force = false;
  bool json = false;
};

// The options of verify-signature. trust holds one hex string per key, each already accepted by
// PublicKeyArgument.
struct VerifySignatureArgs {
  std::string dir;
  std::vector<std::string> trust;
  bool json = false;
};

// Makes the key pair, stores the private half and only then prints the public half: if WritePem
// throws, no public key is given out for a private key that was not stored.
int RunKeygen(const KeygenArgs& args) {
  std::error_code ec;
  // Tested before a key is generated, to refuse early with a clear message. force goes to WritePem
  // as well, which does the writing.
  if (!args.force && std::filesystem::exists(args.out, ec))
    throw UsageError(args.out + " exists; give --force to replace the key");
  const P256PrivateKey key = P256PrivateKey::Generate();
  key.WritePem(args.out, args.force);
  const std::string publicHex = ToHex(key.PublicKeyDer());
  if (args.json) {
    const nlohmann::json out = {{"key", args.out}, {"publicKey", publicHex}};
    std::printf("%s\n", out.dump(2).c_str());
  } else {
    // The public key alone on stdout, for PUB=$(vqtool keygen ...).
    std::printf("%s\n", publicHex.c_str());
    // Goes to stderr, so that a command substitution still captures the public key alone.
    if (OutputLevel() == Verbosity::kVerbose)
      std::fprintf(stderr, "vqtool: private key written to %s (mode 0600)\n", args.out.c_str());
  }
  return kExitOk;
}

// What sign writes into the manifest besides the files.
struct SignPlan {
  std::string expires;  // empty: the set does not expire
  // True when expires was taken over from the replaced manifest. It affects only what RunSign
  // reports.
  bool expiresKept = false;
};

// The expiry of the new manifest: --expires, else that of the manifest
// --force replaces, so that re-signing a set never lifts its expiry unasked.
SignPlan PlanExpiry(const SignArgs& args) {
  std::error_code ec;
  // Nothing has to be kept if the user gave an expiry or there is no manifest yet. With neither,
  // the empty string passes through and the set does not expire.
  if (!args.expires.empty() || !std::filesystem::exists(ManifestPathOf(args.dir), ec)) {
    return {args.expires, false};
  }
  std::string kept;
  try {
    // An unreadable manifest is an error and not "no expiry", since re-signing would otherwise
    // lift an expiry unnoticed. Giving --expires gets past this, because the old manifest is then
    // not read.
    kept = ManifestExpiry(args.dir);
  } catch (const ToolError& e) {
    throw UsageError(std::string(e.what()) + ": its expiry cannot be kept; give --expires");
  }
  // The old manifest had no expiry, so the new one gets none and expiresKept stays false.
  if (kept.empty()) return {};
  const std::string now = UtcNow();
  // Comparing the strings compares the times as long as both are YYYYMMDDhhmmss, fixed in width
  // with the largest unit first: "20261231235959" sorts before "20270101000000". An expiry equal
  // to the current time counts as expired.
  if (kept <= now) {
    throw UsageError("the manifest " + ManifestPathOf(args.dir) + " replaces expired at " + kept +
                     " (UTC; now " + now + "): give --expires for the new one");
  }
  return {kept, true};
}

// The refusals of sign, made before anything is written: a set no
// installation would take is not signed.
SignPlan CheckSignArguments(const SignArgs& args) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const std::string manifest = ManifestPathOf(args.dir);
  // Past this test an existing manifest means a replacement the user asked for, which is what
  // PlanExpiry takes it to be.
  if (!args.force && fs::exists(manifest, ec))
    throw UsageError(manifest + " exists; give --force to replace it");
  // Has to run before PlanExpiry, which passes a given --expires on without checking it.
  CheckExpiresArgument(args.expires);
  const SignPlan plan = PlanExpiry(args);
  // Looks at the regular files directly in DIR that carry the main table extension; other files
  // and subdirectories are passed over.
  for (const auto& entry : fs::directory_iterator(args.dir, ec)) {
    if (!entry.is_regular_file() || entry.path().extension() != kMainTableExtension) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::uint8_t head[kIdentitySize] = {};
    // A short file makes the read fail, but gcount still tells how many bytes arrived. A file that
    // could not be opened gives 0 and is refused as too short.
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A main file is told by its kind and type alone; the bytes after them
    // may be missing (zero here).
    const bool read = static_cast<std::size_t>(in.gcount()) >= kKindAndTypeSize;
    TableIdentity identity{};
    ParseIdentity(head, sizeof head, &identity);
    // read comes first because the identity of a too short file is made from filler zeros and
    // means nothing. Beyond that, the kind has to be that of a package's main file and the type
    // that of a known database.
    if (!read || !IsPackageMainFile(identity.kind) || FindDatabase(identity.type) == nullptr) {
      // The initial text is the reason for a short file; when kind and type were read, they
      // replace it.
      char found[48] = "shorter than a header";
      if (read) {
        std::snprintf(found, sizeof found, "kind 0x%02X, type %u", identity.kind, identity.type);
      }
      throw UsageError(entry.path().string() + " is not the main file of a package (" + found +
                       "): an update skips it; remove it from the set");
    }
  }
  return plan;
}

// Checks the arguments, loads the key and signs, in that order, so a refused set or an unusable
// key ends the command before SignPackageSet is called.
int RunSign(const SignArgs& args) {
  const SignPlan plan = CheckSignArguments(args);
  // The lambda is called on the spot: it lets key be initialized in one step and outlive the try
  // block, while a ToolError from loading becomes a UsageError.
  P256PrivateKey key = [&] {
    try {
      return P256PrivateKey::Load(args.key);
    } catch (const ToolError& e) {
      throw UsageError(std::string("the key does not load: ") + e.what());
    }
  }();
  const SignedManifest signedSet = SignPackageSet(args.dir, key, plan.expires);
  if (args.json) {
    const nlohmann::json out = {{"manifest", signedSet.path},
                                {"version", signedSet.version},
                                {"files", signedSet.files},
                                {"expires", signedSet.expires},
                                {"expiresKept", plan.expiresKept}};
    std::printf("%s\n", out.dump(2).c_str());
    return kExitOk;
  }
  // The text goes by signedSet.expires, the result of signing; plan only adds whether that value
  // was kept.
  std::string expiry = "does not expire";
  if (!signedSet.expires.empty()) {
    expiry = "expires " + signedSet.expires +
             (plan.expiresKept ? " (kept from the manifest it replaces)" : "");
  }
  std::printf("signed %s: version %s, the stamp file and %zu file%s, %s\n", signedSet.path.c_str(),
              signedSet.version.c_str(), signedSet.files.size(),
              signedSet.files.size() == 1 ? "" : "s", expiry.c_str());
  for (const std::string& name : signedSet.files) std::printf("  %s\n", name.c_str());
  return kExitOk;
}

// Decodes the trusted keys, has the set checked against the current UTC time and turns the verdict
// into the exit code. The reason for a refusal goes to stderr even with --json, where it is also
// in the object, so stdout stays pure JSON.
int RunVerifySignature(const VerifySignatureArgs& args) {
  std::vector<Bytes> trusted;
  // PublicKeyArgument has decoded the same text during parsing, so a malformed key ends the
  // command before this point.
  for (const std::string& hex : args.trust) trusted.push_back(FromHex(hex));
  const SignatureCheck check = CheckPackageSetSignature(args.dir, trusted, UtcNow());
  if (args.json) {
    nlohmann::json out = {{"dir", args.dir},
                          {"ok", check.ok},
                          {"version", check.version},
                          {"expires", check.expires},
                          {"files", check.files}};
    // The object has either trustedKey or reason, never both; a script can tell from ok which one
    // to read.
    if (check.ok) {
      out["trustedKey"] = check.trustedKey;
    } else {
      out["reason"] = check.reason;
    }
    std::printf("%s\n", out.dump(2).c_str());
  }
  if (!check.ok) {
    std::fprintf(stderr, "vqtool: refused: %s\n", check.reason.c_str());
    return kExitFailed;
  }
  if (!args.json) {
    // The last two %s belong together: without an expiry both are empty and the line ends after
    // the key number.
    std::printf("ok: %s signs version %s and %zu file%s under trusted key %d%s%s\n",
                ManifestPathOf(args.dir).c_str(), check.version.c_str(), check.files.size(),
                check.files.size() == 1 ? "" : "s", check.trustedKey,
                check.expires.empty() ? "" : ", expires ", check.expires.c_str());
  }
  return kExitOk;
}

// A public key as PackageTrustKeys takes it: hex of the SPKI DER of a
// P-256 key. Anything else could never verify a set: a usage error.
CLI::Validator PublicKeyArgument() {
  // A CLI11 validator accepts by returning an empty string; other text is the error message shown
  // to the user.
  return CLI::Validator(
      [](std::string& text) -> std::string {
        // An exception from decoding is swallowed on purpose, so that text that is not hex ends in
        // the same message as hex that is not a P-256 key.
        try {
          if (IsP256PublicKey(FromHex(text))) return {};
        } catch (const std::exception&) {
        }
        return "\"" + text +
               "\" is not an ECDSA P-256 public key (the SPKI DER hex vqtool keygen prints)";
      },
      "HEX");
}

}  // namespace

// Registers the three commands, each with an argument struct of its own, shared between the option
// bindings and the callback. cmd can be reused because the parent app owns the subcommands and the
// callbacks capture only the arguments.
void AddSignCommands(CLI::App& app, CommandRegistry& registry) {
  auto keygen = std::make_shared<KeygenArgs>();
  CLI::App* cmd = app.add_subcommand(
      "keygen",
      "Make an ECDSA P-256 signing key: the private key to FILE (PEM, readable by its owner "
      "only), the public key on stdout as SPKI DER hex, the form PackageTrustKeys takes");
  cmd->add_option("--out", keygen->out, "where the private key goes")
      ->required()
      ->type_name("FILE");
  cmd->add_flag("--force", keygen->force, "replace an existing key file");
  cmd->add_flag("--json", keygen->json, "print the key file and the public key as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool keygen --out producer.pem");
  registry.Add(cmd, [keygen] { return RunKeygen(*keygen); });

  auto sign = std::make_shared<SignArgs>();
  cmd = app.add_subcommand(
      "sign",
      "Sign the package set in DIR: writes DIR/vq120011.sig, which lists the stamp file's "
      "version and hash and the size and hash of every package file, signed with KEY");
  cmd->add_option("DIR", sign->dir, "the package set (holds vq120011.con)")
      ->required()
      ->check(CLI::ExistingDirectory);
  cmd->add_option("--key", sign->key, "the private key (from vqtool keygen)")
      ->required()
      ->check(CLI::ExistingFile)
      ->type_name("FILE");
  // Parsing checks the form of the time; CheckSignArguments examines the value again before
  // anything is signed.
  cmd->add_option("--expires", sign->expires,
                  "a signed installation refuses the set after this time, YYYYMMDDhhmmss UTC")
      ->check(DataTimeArgument());
  cmd->add_flag("--force", sign->force,
                "replace an existing manifest; its expiry is kept unless --expires is given "
                "(remove the manifest to sign without one)");
  cmd->add_flag("--json", sign->json,
                "print the manifest's path, version, files and expiry as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool sign pkg --key producer.pem --expires 20270101000000");
  registry.Add(cmd, [sign] { return RunSign(*sign); });

  auto verify = std::make_shared<VerifySignatureArgs>();
  cmd = app.add_subcommand(
      "verify-signature",
      "Check the signed package set in DIR as an installation built with PackageTrustKeys "
      "does: the signature under one of the trusted keys, the stamp file's hash and "
      "version, the expiry, the size and hash of every file; says why a set is refused");
  // Only the directory has to exist for parsing to pass; what it holds is judged by
  // CheckPackageSetSignature.
  cmd->add_option("DIR", verify->dir, "the package set (holds vq120011.sig)")
      ->required()
      ->check(CLI::ExistingDirectory);
  // Repeating the option adds keys to the vector. The validator runs on each value, so one bad key
  // stops the command even if the others are good.
  cmd->add_option("--trust", verify->trust, "a trusted public key, SPKI DER hex; repeatable")
      ->required()
      ->check(PublicKeyArgument());
  cmd->add_flag("--json", verify->json, "print the outcome as JSON");
  AddOutputFlags(cmd);
  SetExample(cmd, "vqtool verify-signature pkg --trust 3059301306072a8648ce3d02...");
  registry.Add(cmd, [verify] { return RunVerifySignature(*verify); });
}

}  // namespace vq::tool
