// The update run of a build that trusts the two test keys: a package set is
// applied only as its producer signed it; every other set is refused before
// anything is written, with one failure counted at position 0.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "entry/apply_phase.h"
#include "entry/signed_package_set.h"
#include "entry/stamps.h"
#include "entry/package_paths.h"
#include "entry/update_report_text.h"
#include "entry/update_run.h"
#include "ini/ini_file.h"
#include "signing/test_signer.h"
#include "support/installation.h"
#include "support/test_env.h"
#include "updaters/table_updater.h"
#include "vq_build_settings.h"

namespace vq {
namespace {

using test::Installation;
using test::Snapshot;

// Higher than the 1.0.0.000000 of the installation, so a version that was wrongly taken over by a
// refused run would be noticed.
constexpr char kVersion[] = "2.0.0.000001";
constexpr char kFarFuture[] = "20991231235959";

// Binary mode keeps line ends and package bytes unchanged, which matters because signatures cover
// exact bytes. A file that cannot be opened reads as an empty string.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::vector<PackageEntry> Entries(const std::vector<std::string>& paths) {
  std::vector<PackageEntry> entries(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    // Clearing the entry first and copying at most one byte less than the field leaves the path
    // terminated, even if a long one is cut.
    std::memset(&entries[i], 0, sizeof entries[i]);
    std::strncpy(entries[i].path, paths[i].c_str(), sizeof entries[i].path - 1);
  }
  return entries;
}

// The run as the exports make it, with the report.
UpdateReport RunSigned(const Installation& inst, const std::vector<std::string>& packages) {
  // The entries must live until RunUpdate returns, since it is given only a pointer to them and
  // their number in the options.
  std::vector<PackageEntry> entries = Entries(packages);
  UpdateOptions options{};
  options.packageCount = static_cast<std::uint32_t>(entries.size());
  UpdateReport report;
  RunUpdate(FixtureEnv(), inst.Root().c_str(), &options, entries.data(), &report);
  return report;
}

// What an unsigned run writes: the apply phase as the run hands over to it,
// without the signature check in front.
int RunUnsigned(const Installation& inst, const std::vector<std::string>& packages) {
  std::vector<PackageEntry> entries = Entries(packages);
  ApplyContext context;
  // Both prefixes end with a separator because file names are appended to them directly.
  context.rootPrefix = inst.Root() + "\\";
  context.databaseDir = context.rootPrefix + kDatabaseSubdir + "/";
  context.localStampFile = context.databaseDir + kStampFileName;
  std::string packageDir;
  // The package stamp file is looked up beside the first package, so the list must not be empty.
  EXPECT_TRUE(PackageDirectory(packages[0], &packageDir));
  context.packageStampFile = packageDir + "\\" + kStampFileName;
  Platform& platform = FixtureEnv().platform;
  DataFileIni localStamps(context.localStampFile.c_str(), platform);
  IniFile packageStamps(context.packageStampFile, platform);
  // Both stamp files have to be loaded before the version and time are read from them and before
  // the apply phase gets them.
  EXPECT_TRUE(localStamps.Load() && packageStamps.Load());
  context.packageVersion =
      packageStamps.ReadString(kHeaderSection, kVersionKey, "", kPackageStampBufferSize);
  context.packageTime =
      packageStamps.ReadString(kHeaderSection, kTimeKey, "", kPackageStampBufferSize);
  context.packages = entries.data();
  context.packageCount = static_cast<std::uint32_t>(entries.size());
  context.packageStamps = &packageStamps;
  context.localStamps = &localStamps;
  // The context keeps pointers to the headers, entries and stamp objects. They are locals of this
  // function and outlive the RunApplyPhase call that uses them.
  const std::vector<PackageHeader> headers =
      ReadPackageHeaders(platform, entries.data(), context.packageCount);
  context.headers = &headers;
  UpdateReport report;
  // The report gets one slot for each package before the phase starts.
  report.packages.resize(entries.size());
  return RunApplyPhase(FixtureEnv(), context, &report);
}

// An installation of every database and a set of three packages, two of
// them with a companion file the run opens.
struct SignedSet {
  // The snapshot is taken last, when the databases and packages are in place, so later differences
  // come from the run. The set is left unsigned; tests sign it at the moment they need.
  SignedSet() {
    inst.InstallAll(12);
    packages = {inst.FullPackage(35, 9, 4, "b35"),
                inst.IncrementalPackage(37, {1, 12, 13}, 5, "c37"),
                inst.IncrementalPackage(25, {3}, 8, "f25")};
    inst.WritePackageStamp(kVersion, "20261215");
    start = inst.Files();
    startStamp = ReadText(inst.LocalStamp());
  }
  std::string Dir() const { return inst.Root() + "/pkg"; }
  // Signs the directory as it stands at the time of the call. A file added or changed afterwards
  // does not match the manifest, which is what the tampering cases build on.
  void SignWith(const char* key, const std::string& version = kVersion,
                const std::string& expires = kFarFuture) {
    test::SignPackageDirectory(Dir(), version, expires, key);
  }

  Installation inst;
  std::vector<std::string> packages;
  Snapshot start;
  std::string startStamp;
};

TEST(SignedBuildTest, TrustsTheTwoTestKeys) {
  // Checked with ASSERT because the two entries are indexed next.
  ASSERT_EQ(VQ_PACKAGE_TRUST_KEY_COUNT, 2);
  EXPECT_EQ(settings::kPackageTrustKeys[0], test::PublicKeyHex("trusted1"));
  EXPECT_EQ(settings::kPackageTrustKeys[1], test::PublicKeyHex("trusted2"));
}

TEST(SignedRunTest, AppliesASetSignedWithEitherTrustedKeyAsAnUnsignedRunWould) {
  SignedSet reference;
  // The reference applies an identical set without the signature check, so its files show what a
  // signed run has to produce.
  ASSERT_EQ(RunUnsigned(reference.inst, reference.packages), 0);
  const Snapshot expected = reference.inst.Files();
  // Makes sure the reference run changed something. Otherwise a signed run that did nothing would
  // pass the comparison below.
  ASSERT_FALSE(test::DifferingFiles(reference.start, expected).empty());

  for (const char* key : {"trusted1", "trusted2"}) {
    SCOPED_TRACE(key);
    SignedSet set;
    set.SignWith(key);
    const UpdateReport report = RunSigned(set.inst, set.packages);
    EXPECT_EQ(report.Result(), 0) << OutcomeLine(report);
    EXPECT_EQ(report.OutcomeKind(), UpdateOutcome::kApplied);
    EXPECT_EQ(set.inst.Files(), expected);
  }
}

TEST(SignedRunTest, AppliesASubsetAndASetWithoutExpiry) {
  SignedSet set;
  // An empty expiry signs a manifest without a time limit. All three packages are signed but only
  // two are passed, and the unused one must not cause a refusal.
  set.SignWith("trusted2", kVersion, "");
  const UpdateReport report = RunSigned(set.inst, {set.packages[0], set.packages[2]});
  EXPECT_EQ(report.Result(), 0) << OutcomeLine(report);
  EXPECT_EQ(report.OutcomeKind(), UpdateOutcome::kApplied);
}

struct RefusalCase {
  const char* what;
  RefusalReason reason;
  // Signs the set (or not) and then tampers with it; may change the
  // packages passed.
  std::function<void(SignedSet&, std::vector<std::string>*)> prepare;
};

// Flips the lowest bit, so the content changes while the size stays the same and only the hash can
// tell. The position must lie inside the file.
void FlipByte(const std::string& path, std::size_t at) {
  std::string bytes = ReadText(path);
  ASSERT_LT(at, bytes.size());
  bytes[at] = static_cast<char>(bytes[at] ^ 0x01);
  WriteText(path, bytes);
}

// The manifest lies beside the stamp file vq120011.con and shares its base name.
std::string ManifestPath(const SignedSet& set) { return set.Dir() + "/vq120011.sig"; }

TEST(SignedRunTest, RefusesEveryTamperedOrUnsignedSetAndTouchesNoDatabase) {
  // Each case names the exact reason expected, so a set refused for the wrong reason fails the
  // test too. Most sign first and tamper afterwards, since tampering before signing would give a
  // validly signed set.
  const std::vector<RefusalCase> cases = {
      {"one byte of a package changed", RefusalReason::kPackageNotSigned,
       [](SignedSet& s, std::vector<std::string>*) {
         s.SignWith("trusted1");
         FlipByte(s.packages[1], 40);
       }},
      {"one byte of a companion file changed", RefusalReason::kPackageNotSigned,
       [](SignedSet& s, std::vector<std::string>*) {
         s.SignWith("trusted1");
         FlipByte(s.Dir() + "/b35.vqr", 30);
       }},
      {"stamp file's version edited", RefusalReason::kStampNotSigned,
       [](SignedSet& s, std::vector<std::string>*) {
         s.SignWith("trusted1");
         s.inst.WritePackageStamp("2.0.0.000009", "20261215");
       }},
      {"stamp file's checksum edited", RefusalReason::kStampNotSigned,
       [](SignedSet& s, std::vector<std::string>*) {
         s.SignWith("trusted1");
         // The version and time stay the same and only a checksum entry is added, so the signed
         // hash of the stamp file has to catch it.
         s.inst.WritePackageStamp(kVersion, "20261215", {{"vq100035.vqi", "12345"}});
       }},
      {"manifest signs another version", RefusalReason::kVersionNotSigned,
       [](SignedSet& s, std::vector<std::string>*) { s.SignWith("trusted1", "2.0.0.000009"); }},
      {"package not listed", RefusalReason::kPackageNotSigned,
       [](SignedSet& s, std::vector<std::string>* packages) {
         s.SignWith("trusted1");
         // Created after signing, so the package is sound in itself but missing from the manifest.
         packages->push_back(s.inst.IncrementalPackage(44, {11, 12}, 7, "e44"));
       }},
      {"companion file swapped", RefusalReason::kPackageNotSigned,
       [](SignedSet& s, std::vector<std::string>*) {
         // Another signed package's companion file in place of c37's:
         // both are listed, but not under that name.
         s.inst.IncrementalPackage(37, {1, 12, 13}, 6, "swap");
         // Signing comes after both packages exist, so both companion files are listed. The
         // swapped bytes have a valid hash, but it belongs to another name.
         s.SignWith("trusted1");
         WriteText(s.Dir() + "/c37.vqr", ReadText(s.Dir() + "/swap.vqr"));
       }},
      {"signature damaged", RefusalReason::kSignatureInvalid,
       [](SignedSet& s, std::vector<std::string>*) {
         s.SignWith("trusted1");
         std::string text = ReadText(ManifestPath(s));
         // The word and its space take 10 characters, so adding 20 lands on the eleventh digit of
         // the signature.
         const std::size_t at = text.find("signature ") + 20;
         // The new character is again a hex digit. The manifest therefore still parses, and the
         // refusal must come from the signature check and not from the format.
         text[at] = text[at] == '0' ? '1' : '0';
         WriteText(ManifestPath(s), text);
       }},
      {"manifest body edited after signing", RefusalReason::kSignatureInvalid,
       [](SignedSet& s, std::vector<std::string>*) {
         // Signed with an expiry long past, then edited to a distant one of the same 14 digits.
         // The text is well formed and no longer expired, so only the signature reveals the
         // change.
         s.SignWith("trusted1", kVersion, "20200101000000");
         std::string text = ReadText(ManifestPath(s));
         text.replace(text.find("20200101000000"), 14, kFarFuture);
         WriteText(ManifestPath(s), text);
       }},
      {"signed by an untrusted key", RefusalReason::kSignatureInvalid,
       [](SignedSet& s, std::vector<std::string>*) { s.SignWith("untrusted"); }},
      {"expired", RefusalReason::kManifestExpired,
       [](SignedSet& s, std::vector<std::string>*) {
         s.SignWith("trusted2", kVersion, "20200101000000");
       }},
      {"manifest missing (an unsigned set)", RefusalReason::kManifestMissing,
       [](SignedSet&, std::vector<std::string>*) {}},
      {"manifest garbage", RefusalReason::kManifestInvalid,
       [](SignedSet& s, std::vector<std::string>*) {
         WriteText(ManifestPath(s), "vq-manifest 1\nversion \x01\n");
       }},
      {"manifest with CRLF line ends", RefusalReason::kManifestInvalid,
       [](SignedSet& s, std::vector<std::string>*) {
         s.SignWith("trusted1");
         std::string text = ReadText(ManifestPath(s));
         std::string crlf;
         // Puts a CR before each LF. The format refuses this while parsing, before the signature
         // matters.
         for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
         WriteText(ManifestPath(s), crlf);
       }},
  };
  for (const RefusalCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new installation for each case, as prepare leaves the packages damaged.
    SignedSet set;
    std::vector<std::string> packages = set.packages;
    c.prepare(set, &packages);
    // Read before the run, because the value expected afterwards is this one with a failure added.
    const std::string lastError = set.inst.LocalValue(kHeaderSection, kLastErrorKey);
    const UpdateReport report = RunSigned(set.inst, packages);
    EXPECT_EQ(report.Result(), 1);
    EXPECT_EQ(report.OutcomeKind(), UpdateOutcome::kRefused);
    EXPECT_EQ(PartOf<RefusedRun>(report).reason, c.reason) << OutcomeLine(report);
    // Every database as it was; the stamp file only counts the failure.
    EXPECT_EQ(test::DifferingFiles(set.start, set.inst.Files()), std::vector<std::string>{});
    // LocalValue gives "<missing>" for an absent key, which AddErrorCount has to see as an empty
    // string. The 0 is the position at which a refused run counts its failure.
    EXPECT_EQ(set.inst.LocalValue(kHeaderSection, kLastErrorKey),
              AddErrorCount(lastError == "<missing>" ? "" : lastError, 0));
    EXPECT_EQ(set.inst.LocalValue(kHeaderSection, kVersionKey), "1.0.0.000000");
  }
}

TEST(SignedPackageSetTest, TheRunReadsTheCheckedBytesWhateverTheDiskHoldsLater) {
  SignedSet set;
  set.SignWith("trusted1");
  SignedPackageSet check(FixtureEnv().platform);
  std::string detail;
  // The check starts from the stamp file's path, from which the manifest beside it is found.
  std::string stampFile = set.Dir() + "\\vq120011.con";
  const std::vector<const char*> keys(std::begin(settings::kPackageTrustKeys),
                                      std::end(settings::kPackageTrustKeys));
  ASSERT_EQ(check.Check(stampFile, set.packages, keys, UtcNow(), kPackageStampBufferSize, &detail),
            RefusalReason::kNone)
      << detail;
  // Copies of what Check has just seen, taken before the two files are altered on disk.
  const std::string checked = ReadText(set.packages[0]);
  const std::string companion = set.Dir() + "/b35.vqr";
  const std::string checkedCompanion = ReadText(companion);
  FlipByte(set.packages[0], 40);
  FlipByte(companion, 30);
  const std::string planted = set.Dir() + "/f25.vqr";
  // Noted beforehand, since the platform returned by the check must later give the same answer
  // about this companion file.
  const bool plantedExisted = std::filesystem::exists(planted);
  WriteText(set.Dir() + "/b35.vqi.new", "x");

  // From here on, reads go through the platform that belongs to the check. The three ways of
  // reading, whole file, prefix and mapping, must each return the checked bytes and not the
  // altered ones on disk.
  Platform& platform = check.platform();
  std::string bytes;
  ASSERT_EQ(platform.ReadWholeFile(set.packages[0], &bytes), ReadStatus::kOk);
  EXPECT_EQ(bytes, checked);
  char header[4];
  std::size_t got = 0;
  ASSERT_TRUE(platform.ReadFilePrefix(set.packages[0], header, sizeof header, &got));
  EXPECT_EQ(std::string(header, got), checked.substr(0, 4));
  std::unique_ptr<MappableFile> file = platform.OpenMappable(companion, FileAccess::kRead);
  ASSERT_TRUE(file);
  std::uint64_t size = 0;
  ASSERT_TRUE(file->Size(&size) && file->CreateMapping());
  const std::uint8_t* view = file->MapView();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(view), size), checkedCompanion);
  // A checked file cannot be opened for writing through this platform; the request gives null.
  EXPECT_EQ(platform.OpenMappable(companion, FileAccess::kReadWrite), nullptr);
  // f25 is incremental; its companion file is read as checked, too.
  EXPECT_EQ(platform.Exists(planted), plantedExisted);
}

TEST(SignedPackageSetTest, CompanionCandidatesFollowTheUpdatersRules) {
  // Covers both separators, a name with a further suffix, and a path that already has the
  // companion's extension.
  for (const std::string path : {"d\\vq100035.vqi", "d/vq100035.vqi.1", "d/x.vqr"}) {
    SCOPED_TRACE(path);
    const std::vector<std::string> candidates = CompanionCandidates(path);
    // The expected names come from the updaters' own path functions. If a rule changes there
    // without the candidates following, a companion could be opened that was not checked, and this
    // loop fails.
    for (const std::string& rule :
         {IncrementalCompanionPath(path.c_str()), FullCompanionPath(path.c_str())}) {
      // A rule may lead back to the package itself, which is not its own companion; the check
      // after the loop requires that it is left out.
      if (rule == path) continue;
      EXPECT_NE(std::find(candidates.begin(), candidates.end(), rule), candidates.end()) << rule;
    }
    EXPECT_EQ(std::find(candidates.begin(), candidates.end(), path), candidates.end());
  }
}

}  // namespace
}  // namespace vq
