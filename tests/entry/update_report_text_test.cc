/*
 * Builds update reports by hand and checks what is made of them: the one-line outcome, the list of
 * lines for a person and the JSON. Small helpers wrap one outcome part in a report, and the tables
 * pair such reports with the exact text or members expected. Expected strings are written out
 * where the wording itself is under test and put together from constants or Describe where only
 * their use is. The last test turns to the report's own part handling, which the text relies on to
 * read a part the report may not hold.
 */
#include "entry/update_report_text.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "entry/stamps.h"
#include "entry/update_report.h"
#include "entry/update_run.h"
#include "platform/paths.h"
#include "signing/manifest.h"
#include "updaters/databases.h"

namespace vq {
namespace {

// The defaults stand for a refusal with nothing more to tell. In the JSON, refusalDetail and
// systemError are then left out, as the older-set case expects, while a detail with error 13
// brings both in.
RefusedRun Refusal(RefusalReason reason, std::string detail = "", std::int32_t systemError = 0) {
  return RefusedRun{reason, std::move(detail), systemError};
}

// The damaged files come before the unchecked ones here, the reverse of their order in
// ChecksumMismatchRun. Both are string lists, so a swap would still compile.
RolledBackRun Failure(std::int32_t code, std::uint8_t chargedType, std::string path = "",
                      std::string reason = "", std::vector<std::string> damaged = {},
                      std::vector<std::string> unchecked = {}) {
  return RolledBackRun{code,
                       chargedType,
                       std::move(path),
                       std::move(reason),
                       std::move(damaged),
                       std::move(unchecked)};
}

// Both versions stay empty, and that alone turns the nothing-to-do line into "no packages": the
// same NothingToDoRun given versions by WithPart yields the "is not newer" line.
UpdateReport WithoutVersions(OutcomePart part) {
  UpdateReport report;
  report.outcome = std::move(part);
  return report;
}

// The two versions are quoted literally in the expected lines of the cases, so changing one here
// means changing those lines too.
UpdateReport WithPart(OutcomePart part) {
  UpdateReport report;
  report.localVersion = "1.0.0.000000";
  report.packageVersion = "1.1.0.000000";
  report.outcome = std::move(part);
  return report;
}

// Each outcome: its result, its JSON name, its line and the members its
// JSON has beside the ones every report has.
struct OutcomeCase {
  const char* what;
  UpdateReport report;
  UpdateOutcome outcome;
  int result;
  const char* name;
  // Expected twice over: as the result of OutcomeLine and as the JSON's message member.
  std::string line;
  // Holds only what goes beyond the common members. The two are joined and compared for equality,
  // so a member too many fails as surely as one missing.
  std::set<std::string> extraMembers;
};

TEST(UpdateReportTextTest, EachOutcomeHasItsResultLineAndMembers) {
  // A default report already counts as refused with result 1, so a run that filled nothing in
  // cannot pass for a success. In the rolled-back case, 107 and the path open the line, the reason
  // follows in brackets, type 21 becomes the charged database and the damaged file closes it. With
  // code 0 and no path, the line starts straight at the outcome's description, yet type 0 still
  // gets a label.
  const OutcomeCase cases[] = {
      {"a report no run filled in",
       UpdateReport(),
       UpdateOutcome::kRefused,
       1,
       "refused",
       "refused: ",
       {"refusal"}},
      {"applied",
       WithPart(AppliedRun{{"vq100037.vqr"}}),
       UpdateOutcome::kApplied,
       0,
       "applied",
       "applied: the installation moves from version 1.0.0.000000 to 1.1.0.000000",
       {}},
      {"nothing to do",
       WithPart(NothingToDoRun{}),
       UpdateOutcome::kNothingToDo,
       0,
       "nothing-to-do",
       "nothing to do: the set's version 1.1.0.000000 is not newer than the installed "
       "1.0.0.000000 (first three numbers)",
       {}},
      {"no packages",
       WithoutVersions(NothingToDoRun{}),
       UpdateOutcome::kNothingToDo,
       0,
       "nothing-to-do",
       "nothing to do: no packages",
       {}},
      {"an older set",
       WithPart(Refusal(RefusalReason::kOlderSet)),
       UpdateOutcome::kRefused,
       1,
       "refused",
       "refused: " + Describe(RefusalReason::kOlderSet) +
           " (the set's 1.1.0.000000, the installed 1.0.0.000000)",
       {"refusal"}},
      {"a refusal from the system",
       WithPart(Refusal(RefusalReason::kNotWritable, "C:\\App\\VQ3/vq100035.vqr: permission denied",
                        13)),
       UpdateOutcome::kRefused,
       1,
       "refused",
       "refused: the installation is not writable: " + NormalizePath("C:\\App\\VQ3/vq100035.vqr") +
           ": permission denied (" + kSystemErrorCodeName + " 13)",
       {"refusal", "refusalDetail", "systemError"}},
      {"rolled back",
       WithPart(Failure(107, 21, "pkg/vq100006.vqi", "the file is 5 bytes", {"pkg/a.vqi"})),
       UpdateOutcome::kRolledBack,
       1,
       "rolled-back",
       "error 107 (File size Error) in pkg/vq100006.vqi (the file is 5 bytes): " +
           std::string(Describe(UpdateOutcome::kRolledBack)) +
           "; charged to vq100006 TROJAN (type 21); pkg/a.vqi: " + kDamagedBody,
       {"error"}},
      {"rolled back without a code",
       WithPart(Failure(0, 0)),
       UpdateOutcome::kRolledBack,
       1,
       "rolled-back",
       std::string(Describe(UpdateOutcome::kRolledBack)) + "; charged to " + DatabaseLabel(0),
       {"error"}},
      {"checksum mismatch",
       WithPart(ChecksumMismatchRun{{"vq100037.vqi", "vq100037.vqr"}, {}, {}}),
       UpdateOutcome::kChecksumMismatch,
       1,
       "checksum-mismatch",
       std::string(Describe(UpdateOutcome::kChecksumMismatch)) + ": vq100037.vqi vq100037.vqr",
       {}},
      {"stamps not saved",
       WithPart(StampsNotSavedRun{}),
       UpdateOutcome::kStampsNotSaved,
       1,
       "stamps-not-saved",
       Describe(UpdateOutcome::kStampsNotSaved),
       {}},
  };
  // These members are present whatever the outcome, the file lists included: an applied run still
  // has mismatchedFiles and damagedFiles, though it has nothing to put in them.
  const std::set<std::string> common = {"outcome",         "why",
                                        "message",         "packages",
                                        "mismatchedFiles", "uncheckedFiles",
                                        "damagedFiles",    "interruptedRunPutBack"};
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.report.OutcomeKind(), c.outcome);
    EXPECT_EQ(c.report.Result(), c.result);
    EXPECT_EQ(OutcomeLine(c.report), c.line);
    // parse throws on malformed text, so this also checks that the report is well-formed JSON.
    const nlohmann::json json = nlohmann::json::parse(ReportJson(c.report));
    EXPECT_EQ(json["outcome"], c.name);
    EXPECT_EQ(json["why"], Describe(c.outcome));
    EXPECT_EQ(json["message"], c.line);
    std::set<std::string> members;
    for (const auto& [key, value] : json.items()) members.insert(key);
    std::set<std::string> expected = common;
    expected.insert(c.extraMembers.begin(), c.extraMembers.end());
    EXPECT_EQ(members, expected);
  }
}

// Each file list of the JSON comes from the part that has it, and is empty
// for every other outcome.
TEST(UpdateReportTextTest, FileListsComeFromTheirOutcomesPart) {
  // One letter for each kind of list, so that a list landing under the wrong member shows up as a
  // mismatch.
  const struct {
    UpdateReport report;
    std::vector<std::string> mismatched, unchecked, damaged;
  } cases[] = {
      {WithPart(AppliedRun{{"a"}}), {}, {"a"}, {}},
      {WithPart(StampsNotSavedRun{{"a"}}), {}, {"a"}, {}},
      {WithPart(Failure(0, 0, "", "", {"d"}, {"u"})), {}, {"u"}, {"d"}},
      {WithPart(ChecksumMismatchRun{{"m"}, {"u"}, {"d"}}), {"m"}, {"u"}, {"d"}},
      {WithPart(Refusal(RefusalReason::kNone)), {}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OutcomeName(c.report.OutcomeKind()));
    const nlohmann::json json = nlohmann::json::parse(ReportJson(c.report));
    // An empty vector converts to an empty JSON array, which does not equal null, so a list with
    // no files must still be written as [].
    EXPECT_EQ(json["mismatchedFiles"], c.mismatched);
    EXPECT_EQ(json["uncheckedFiles"], c.unchecked);
    EXPECT_EQ(json["damagedFiles"], c.damaged);
  }
}

TEST(UpdateReportTextTest, LinesSayWhatTheRunPutBackSkippedLeftUncheckedAndDidNotReach) {
  // After the fate come the kind, the type and whether the file was recognized. The lines print
  // the kind as two hex digits and the type in decimal: 0x0B and 48 give "kind 0x0B, type 48".
  PackageNote skipped{"pkg/x.vqi", PackageFate::kUnknownType, 0x0B, 48, false};
  PackageNote known{"pkg/y.vqr", PackageFate::kNotMainFile, 0x11, 21, true};
  PackageNote applied{"pkg/z.vqi", PackageFate::kApplied, 0x10, 35, true};
  PackageNote notReached{"pkg/w.vqi", PackageFate::kNotReached};
  UpdateReport report = WithPart(AppliedRun{{"vq100037.vqr"}});
  report.interruptedRunPutBack = true;
  report.packages = {skipped, known, applied, notReached};
  const std::string putBack =
      "an interrupted run was put back: every database is as it was before that run";
  // Skipped packages come in the order of the report, then the unchecked file. The applied package
  // and the one not reached add no line to an applied run.
  const std::vector<std::string> tail = {
      "warning: pkg/x.vqi (kind 0x0B, type 48): skipped: no database of this type is updated",
      "pkg/y.vqr (kind 0x11, type 21): skipped: not the main table of a package",
      "not checked: the set gives no checksum for vq100037.vqr"};
  std::vector<std::string> loud = {putBack, OutcomeLine(report)};
  loud.insert(loud.end(), tail.begin(), tail.end());
  std::vector<std::string> quiet = {putBack};
  quiet.insert(quiet.end(), tail.begin(), tail.end());
  EXPECT_EQ(ReportLines(report, false), loud);
  // Quiet drops just the success line; the put-back notice, the warning and the skipped and
  // unchecked files are still said.
  EXPECT_EQ(ReportLines(report, true), quiet);

  // A failure is said even when quiet, and only a rolled-back run counts
  // the packages it did not reach.
  UpdateReport failed = WithPart(Failure(0, 0));
  failed.packages = {applied, notReached};
  EXPECT_EQ(ReportLines(failed, true),
            (std::vector<std::string>{OutcomeLine(failed),
                                      "1 package not reached: the run stopped before it"}));
  // A second package not reached switches the wording from "1 package ... it" to "2 packages ...
  // them".
  failed.packages.push_back(notReached);
  EXPECT_EQ(ReportLines(failed, true).back(),
            "2 packages not reached: the run stopped before them");
  UpdateReport refused = WithPart(Refusal(RefusalReason::kOlderSet));
  refused.packages = {notReached};
  EXPECT_EQ(ReportLines(refused, true), std::vector<std::string>{OutcomeLine(refused)});
  const nlohmann::json json = nlohmann::json::parse(ReportJson(refused));
  // The lines leave this package out, but the JSON still lists it and gives the reason.
  EXPECT_EQ(json["packages"][0]["why"], "not due: the run did not apply the set");
}

TEST(UpdateReportTextTest, JsonCarriesEveryCharacterOfAText) {
  // JSON requires quotes, backslashes and characters below 0x20 to be escaped; the last letters
  // check multi-byte UTF-8. The slash after \x1f also ends that escape, since a hex digit there
  // would be read as part of it.
  const std::string path = "C:\\App\\\"quoted\"\n\ttab\x01\x1f/ünïcode.vqi";
  UpdateReport report = WithPart(Failure(-8, 47, path, "why\r"));
  report.packages = {PackageNote{path, PackageFate::kFailed, 0x12, 47, true}};
  const nlohmann::json json = nlohmann::json::parse(ReportJson(report));
  // The path must come back exactly as given, backslashes included, unlike the refusal line above,
  // which shows a normalized one.
  EXPECT_EQ(json["error"]["path"], path);
  EXPECT_EQ(json["error"]["reason"], "why\r");
  EXPECT_EQ(json["error"]["code"], -8);
  EXPECT_EQ(json["error"]["text"], "write file error");
  EXPECT_EQ(json["error"]["chargedType"], 47);
  // The whole object is compared, so a member added to a package's entry has to be added here as
  // well.
  EXPECT_EQ(json["packages"][0], (nlohmann::json{{"path", path},
                                                 {"applied", false},
                                                 {"failed", true},
                                                 {"kind", 0x12},
                                                 {"type", 47},
                                                 {"recognized", true},
                                                 {"why", "failed"}}));
}

// A reason that names a file, a key or a figure takes it from its constant.
TEST(UpdateReportTextTest, ReasonsNameTheirConstants) {
  const struct {
    RefusalReason reason;
    std::string named;
  } cases[] = {
      {RefusalReason::kNoInstallation, std::string("has no ") + kDatabaseSubdir + " directory"},
      {RefusalReason::kLockUnavailable, std::string(kDatabaseSubdir) + "/" + kLockFileName},
      {RefusalReason::kUnreadableStamps, std::string("(") + kStampFileName + ")"},
      {RefusalReason::kNoPackageVersion, std::string("gives no ") + kVersionKey},
      {RefusalReason::kWrongBase, std::string("(") + kBaseVersionsKey + ")"},
      {RefusalReason::kManifestMissing, std::string("manifest ") + signing::kManifestFileName},
      {RefusalReason::kManifestInvalid, std::string("manifest ") + signing::kManifestFileName},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.named);
    // Looks for a fragment only, so the rest of the sentence may be reworded freely as long as the
    // constant and the words next to it stay.
    EXPECT_NE(Describe(c.reason).find(c.named), std::string::npos) << Describe(c.reason);
  }
  // The figure the documentation gives for kMinimumFreeBytes.
  EXPECT_EQ(Describe(RefusalReason::kLowDiskSpace),
            "not enough free disk space (an update needs 176 MiB)");
}

TEST(UpdateReportTextTest, PartOfGivesThePartOrAnEmptyOne) {
  UpdateReport report = WithPart(Refusal(RefusalReason::kLocked, "lock", 11));
  EXPECT_EQ(PartOf<RefusedRun>(report).detail, "lock");
  // Asking for a part the report does not hold gives a default one, here with code 0, and leaves
  // the refusal in place.
  EXPECT_EQ(PartOf<RolledBackRun>(report).errorCode, 0);
  // Become replaces the refusal with a fresh rolled-back part and returns a reference into the
  // report, so the 104 is stored there.
  report.Become<RolledBackRun>().errorCode = 104;
  EXPECT_EQ(report.Become<RolledBackRun>().errorCode, 104);  // kept, not made again
  // The report already holds a rolled-back run, so its code 104 must survive the call.
  NoteEscapedFailure(&report);
  EXPECT_EQ(PartOf<RolledBackRun>(report).errorCode, 104);
  // The refusal went when the report became a rolled-back run, so its reason reads as kNone
  // instead of kLocked.
  EXPECT_EQ(PartOf<RefusedRun>(report).reason, RefusalReason::kNone);
}

}  // namespace
}  // namespace vq
