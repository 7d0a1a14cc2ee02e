/*
 * Checks an installation on disk and, on request, whether a package set fits it, gathering the
 * findings in one VerifyReport. VerifyInstallation comes first: it reads the local stamp file and
 * runs CheckDatabase on the updatable databases, which covers their records and file checksums.
 * CheckAgainstPackageSet then continues on that same report, since it needs the versions and
 * database entries filled in before. It adds the problems of the set and settles a verdict from
 * two things: whether the report is free of problems, and how the set's version compares with the
 * stamped one and the one the records are at.
 */
#include "vqtool/verify.h"

#include <algorithm>
#include <filesystem>

#include "entry/recovery.h"
#include "entry/stamps.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "recordstore/file_names.h"
#include "recordstore/record_file.h"
#include "recordstore/record_header.h"
#include "updaters/database_updater.h"
#include "vqtool/installation.h"

namespace vq::tool {

namespace fs = std::filesystem;

// Notes, leftover backups and lastError do not count against the result; only problems of the
// installation as a whole and of single databases do.
bool VerifyReport::Ok() const {
  if (!problems.empty()) return false;
  for (const VerifyDatabaseResult& d : databases) {
    if (!d.problems.empty()) return false;
  }
  return true;
}

// The version the records are at, which can be ahead of the stamped one after an older set moved
// that back. Falls back to the stamped version and then to the default when a stamp value is
// empty.
std::string VerifyReport::DataVersion() const {
  if (!installedVersion.empty()) return installedVersion;
  return version.empty() ? kDefaultVersion : version;
}

const char* SetVerdictName(SetVerdict verdict) {
  switch (verdict) {
    case SetVerdict::kNotAsked:
      return "not-asked";
    case SetVerdict::kServes:
      return "serves";
    case SetVerdict::kApplied:
      return "applied";
    case SetVerdict::kDoesNotServe:
      return "does-not-serve";
    case SetVerdict::kBroken:
      return "broken";
  }
  return "?";
}

std::vector<std::string> VerifyReport::AllProblems() const {
  std::vector<std::string> all = problems;
  for (const VerifyDatabaseResult& d : databases) {
    for (const std::string& p : d.problems)
      all.push_back(std::string(UpdatedDatabaseOf(d.typeId).stem) + ": " + p);
  }
  return all;
}

// Works on the tables in memory without touching the disk. The companion table is compared by
// count alone, so companions in another order than the main records are no problem here.
std::vector<std::string> RecordProblems(const DatabaseRecords& db) {
  std::vector<std::string> problems;
  if (db.loadError != 0) {
    problems.push_back("does not load: " + db.loadErrorText + " (" + std::to_string(db.loadError) +
                       " " + CodeText(db.loadError) + ")");
    // Counts and ids of a database that did not load would say nothing, so the load error stands
    // alone.
    return problems;
  }
  if (db.main.size() != db.companion.size()) {
    problems.push_back("main table holds " + std::to_string(db.main.size()) +
                       " records, companion table " + std::to_string(db.companion.size()));
  }
  const std::uint32_t base = db.split ? 0 : BaseIdOfMark(db.idMark);
  for (std::size_t i = 0; i < db.main.size(); ++i) {
    if (FixedId(db.main[i]) != base + i) {
      problems.push_back("main record " + std::to_string(i) + " has id " +
                         std::to_string(FixedId(db.main[i])) + ", expected " +
                         std::to_string(base + i) + " (ids must be dense from " +
                         std::to_string(base) + ")");
      // One gap shifts all later records, so the first mismatch is enough: ids 0, 1, 3 from base 0
      // are reported as record 2 with id 3, expected 2.
      break;
    }
  }
  return problems;
}

namespace {

void CheckDatabase(const std::string& dir, const std::string& stamp, bool haveStamp,
                   const DatabaseDescriptor& s, VerifyDatabaseResult* out) {
  auto& problems = out->problems;
  bool missing = false;
  for (const std::string& name : {s.MainName(), s.CompanionName()}) {
    if (!fs::exists(dir + name)) {
      problems.push_back(name + " is missing");
      missing = true;
    }
  }
  // Reading needs both tables, so a missing one ends the check here; the counts in out then keep
  // their initial values.
  if (missing) return;

  const DatabaseRecords db = ReadDatabase(dir, s);
  out->mainRecords = db.main.size();
  out->companionRecords = db.companion.size();
  out->split = db.split;
  for (std::string& p : RecordProblems(db)) problems.push_back(std::move(p));

  const std::vector<std::string> files = DatabaseFileNames(dir, s);
  out->files = files.size();
  // Rounds up to whole parts, with idMark as the record count of a split table: kRecordsPerPart
  // records need 1 part, one more needs 2. Parts count from 0, so a part number equal to parts is
  // already beyond the table, and an unsplit table has room for none.
  const std::uint32_t parts = db.split ? (db.idMark + kRecordsPerPart - 1) / kRecordsPerPart : 0;
  for (const std::string& name : files) {
    if (const std::optional<PartName> part = ParsePartFileName(name)) {
      if (!db.split || part->part >= parts) {
        problems.push_back(name + " is a part file beyond the table");
      }
    }
    try {
      // The records were already read above, so loading is turned off and the header and checksum
      // are what is examined. ToolError is caught per file, so one unreadable file does not hide
      // the state of the others.
      const RecordFileInfo info = ExamineRecordFile(dir + name, std::nullopt, false);
      if (!info.checksumMatches) {
        problems.push_back(name + ": stored checksum " + Hex32(info.header.storedChecksum) + ", " +
                           (info.combinedChecksum ? "its parts give " : "its body gives ") +
                           Hex32(info.computedChecksum));
      }
    } catch (const ToolError& e) {
      problems.push_back(name + ": " + e.what());
    }
  }

  if (!haveStamp) return;
  // The loop above compared a file with its own header; this one compares the header with the
  // stamp file, which catches an intact file of the wrong version. Absent keys read as 0xFFFFFFFF,
  // and that value and 0 mean there is nothing to compare.
  for (const std::string& name : s.CheckedFileNames()) {
    const std::uint32_t expected = IniFileReadInt(kChecksumSection, name, 0xFFFFFFFFu, stamp);
    if (expected == 0 || expected == 0xFFFFFFFFu || !fs::exists(dir + name)) continue;
    const std::uint32_t stored = ReadStoredChecksum(*CurrentPlatform(), dir + name);
    if (stored != expected) {
      problems.push_back(name + ": stored checksum " + Hex32(stored) +
                         " differs from the stamp file's " + Hex32(expected));
    }
  }
}

}  // namespace

// Without the database directory there is nothing to examine, so the report comes back with that
// one problem and no database entries. A missing stamp file is a problem too, but the databases
// are still checked, just not against the stamp.
VerifyReport VerifyInstallation(const std::string& root, const ProgressFn& progress) {
  VerifyReport report;
  const std::string dir = DatabaseDirOf(root);
  const std::string stamp = LocalStampOf(root);
  if (!fs::is_directory(dir)) {
    report.problems.push_back(dir + " is not a directory");
    return report;
  }
  std::error_code ec;
  // With the error code argument the loop is skipped instead of throwing when the directory cannot
  // be opened. Directory order is unspecified, hence the sort below.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    if (entry.path().extension() == kBackupSuffix)
      report.backups.push_back(entry.path().filename().string());
  }
  std::sort(report.backups.begin(), report.backups.end());
  report.interrupted = fs::exists(dir + kPendingMarkerName, ec);
  // The marker decides what leftover .bak files mean: with it the update broke off and Ok() turns
  // false, without it they are remains of a finished run and give only a note.
  if (report.interrupted) {
    report.problems.push_back(
        "an update was interrupted (" + std::string(kPendingMarkerName) + " and " +
        std::to_string(report.backups.size()) +
        " .bak files are left): the next update run puts the databases back from the .bak "
        "files and repairs the split table's checksums before it starts");
  } else if (!report.backups.empty()) {
    report.notes.push_back(
        std::to_string(report.backups.size()) +
        " .bak files are left from an update that finished; the next update run removes them");
  }
  const bool haveStamp = fs::exists(stamp);
  if (haveStamp) {
    report.version = IniFileReadString(kHeaderSection, kVersionKey, "", 100, stamp);
    report.installedVersion =
        IniFileReadString(kHeaderSection, kInstalledVersionKey, "", 100, stamp);
    report.time = IniFileReadString(kHeaderSection, kTimeKey, "", 100, stamp);
    report.lastError = IniFileReadString(kHeaderSection, kLastErrorKey, "", 100, stamp);
  } else {
    report.problems.push_back("no local stamp file " + stamp);
  }
  const auto& shapes = UpdatedDatabasesAscending();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (progress) progress("verify " + std::string(shapes[i].stem), i, shapes.size());
    VerifyDatabaseResult r;
    r.typeId = shapes[i].typeId;
    CheckDatabase(dir, stamp, haveStamp, shapes[i], &r);
    report.databases.push_back(std::move(r));
  }
  if (progress) progress("verify", shapes.size(), shapes.size());
  return report;
}

}  // namespace vq::tool

namespace vq::tool {

namespace {

std::string Listed(const std::vector<std::string>& versions) {
  std::string listed;
  for (const std::string& v : versions) listed += (listed.empty() ? "" : ", ") + v;
  return listed;
}

// The set's own soundness: every package its stamp file lists is there, and
// every .vqi there reads as the main file of a package (the update skips
// one that does not without a word).
void CheckSetFiles(const std::string& packages, const std::string& stamp, VerifyReport* report) {
  // Works through the entries VerifyInstallation left in the report, so with none of them the
  // stamp file's list is not examined; the scan of the directory below runs either way.
  for (VerifyDatabaseResult& d : report->databases) {
    const DatabaseDescriptor& s = UpdatedDatabaseOf(d.typeId);
    bool listed = false;
    for (const std::string& name : {s.MainName(), s.CompanionName()}) {
      const std::uint32_t expected = IniFileReadInt(kChecksumSection, name, 0xFFFFFFFFu, stamp);
      // As the update does: 0 and all bits set check nothing.
      if (expected != 0 && expected != 0xFFFFFFFFu) listed = true;
    }
    // A checksum for either table marks the database as listed, but the file looked for is the one
    // under the main name.
    if (listed && !fs::exists(packages + s.MainName())) {
      d.problems.push_back("the package stamp file lists it, but " + packages + s.MainName() +
                           " is missing: the set is partial");
    }
  }
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(packages, ec)) {
    if (entry.is_regular_file() && entry.path().extension() == kMainTableExtension)
      found.push_back(entry.path().string());
  }
  std::sort(found.begin(), found.end());
  for (const std::string& path : found) {
    try {
      const RecordFileInfo info = ExamineRecordFile(path, std::nullopt, false);
      if (!info.header.IsMainKind()) {
        report->problems.push_back(path + " is not the main file of a package (kind " +
                                   Hex32(info.header.kind) + "); the update skips it");
      } else if (!info.checksumMatches) {
        report->problems.push_back(path + ": stored checksum " + Hex32(info.header.storedChecksum) +
                                   ", its body gives " + Hex32(info.computedChecksum));
      }
    } catch (const ToolError& e) {
      report->problems.push_back(path + " cannot be read as a package (" + e.what() +
                                 "); the update skips it");
    }
  }
}

// After the update: every installed file carries the checksum the set names.
void CheckApplied(const std::string& dir, const std::string& stamp, VerifyReport* report) {
  for (VerifyDatabaseResult& d : report->databases) {
    const DatabaseDescriptor& s = UpdatedDatabaseOf(d.typeId);
    // A flag instead of a direct push keeps the stem from entering behind once per file.
    bool behind = false;
    for (const std::string& name : s.CheckedFileNames()) {
      const std::uint32_t expected = IniFileReadInt(kChecksumSection, name, 0xFFFFFFFFu, stamp);
      if (expected == 0 || expected == 0xFFFFFFFFu) continue;
      if (!fs::exists(dir + name)) {
        d.problems.push_back(name + " is missing; the package set gives it checksum " +
                             Hex32(expected));
        behind = true;
        continue;
      }
      const std::uint32_t stored = ReadStoredChecksum(*CurrentPlatform(), dir + name);
      if (stored != expected) {
        d.problems.push_back(name + ": stored checksum " + Hex32(stored) + ", the package set's " +
                             Hex32(expected) + ": left behind");
        behind = true;
      }
    }
    if (behind) report->behind.push_back(s.stem);
  }
}

void Decide(SetVerdict verdict, const std::string& text, VerifyReport* report) {
  report->verdict = verdict;
  report->verdictText = text;
}

// Counts the problems at the moment of the call, so it has to come after the last one is added.
void DecideBroken(VerifyReport* report) {
  const std::size_t count = report->AllProblems().size();
  Decide(SetVerdict::kBroken,
         "the installation or the set is broken: " + std::to_string(count) + " problem" +
             (count == 1 ? "" : "s") + ", listed below",
         report);
}

}  // namespace

// Expects the report of VerifyInstallation for the same root. A missing package stamp file ends
// the check at once, as there is no version or checksum to compare; other problems of the set are
// collected first and lead to the broken verdict together.
void CheckAgainstPackageSet(const std::string& root, const std::string& packageDir,
                            VerifyReport* report) {
  const std::string dir = DatabaseDirOf(root);
  const std::string packages = fs::path(packageDir).string() + "/";
  const std::string stamp = packages + kStampFileName;
  if (!fs::exists(stamp)) {
    report->problems.push_back("no package stamp file " + stamp);
    DecideBroken(report);
    return;
  }
  report->packageVersion = IniFileReadString(kHeaderSection, kVersionKey, "", 100, stamp);
  if (report->packageVersion.empty()) {
    report->problems.push_back("the package stamp file " + stamp +
                               " has no DataFileVersion: the update refuses the set");
  }
  const std::string baseValue =
      IniFileReadString(kHeaderSection, kBaseVersionsKey, "", kBaseVersionsBufferSize, stamp);
  const BaseVersionList list = ParseBaseVersions(baseValue);
  report->baseVersions = list.versions;
  report->baseVersionsMalformed = list.malformed;
  if (list.malformed) {
    report->problems.push_back("the package stamp file's BaseVersions \"" + baseValue +
                               "\" cannot be read: the set serves no installation");
  }
  CheckSetFiles(packages, stamp, report);

  // The update compares the set with DataFileVersion, and its BaseVersions
  // with the version the records are at.
  const std::string stamped = report->version.empty() ? kDefaultVersion : report->version;
  // This differs from stamped after an older set moved the stamped version back: with 1.0.1
  // stamped and the records at 1.0.2, a set of 1.0.1 counts as the same version, yet the records
  // are ahead of it.
  const std::string data = report->DataVersion();
  const std::string& offered = report->packageVersion;
  report->servesInstallation = ServesInstallation(list, data);
  const std::string madeFor = list.servesAll
                                  ? "the package set names no base version: it serves every "
                                    "installation"
                                  : "the package set was made for " + Listed(list.versions);
  const bool sameVersion = !IsNewerVersion(offered, stamped) && !IsNewerVersion(stamped, offered);
  // Applied, the files the set left behind are part of what is broken.
  if (sameVersion && !IsNewerVersion(data, offered)) CheckApplied(dir, stamp, report);
  // This test has to stand before the branches below: they add problems of their own for sets that
  // do not fit, and tested afterwards those would turn a does-not-serve verdict into a broken one.
  if (!report->Ok()) {
    DecideBroken(report);
    return;
  }
  report->notes.push_back(madeFor);
  if (IsNewerVersion(offered, stamped)) {
    if (report->servesInstallation) {
      Decide(SetVerdict::kServes,
             "the set serves this installation and would take it from " + data + " to " + offered,
             report);
    } else {
      report->problems.push_back("the package set was made for " + Listed(list.versions) +
                                 ", this installation's records are at " + data +
                                 ": the update refuses the set");
      Decide(SetVerdict::kDoesNotServe,
             "the set does not serve this installation: " + NeedsSetMadeFrom(data), report);
    }
  } else if (IsNewerVersion(stamped, offered)) {
    report->problems.push_back("the set's version " + offered + " is older than the installed " +
                               stamped +
                               ": the update refuses it, counts a failure for every database "
                               "and moves DataFileVersion back to " +
                               offered);
    Decide(SetVerdict::kDoesNotServe,
           "the set does not serve this installation: it needs a set newer than " + data, report);
  } else if (IsNewerVersion(data, offered)) {
    // Reached when set and stamp agree but the records are ahead, the case in which CheckApplied
    // was skipped above because the set's checksums belong to older records.
    report->problems.push_back("the records are at " + data + ", newer than the set's " + offered +
                               " (an older set moved DataFileVersion back to " + stamped +
                               "): the update finds nothing to do");
    Decide(SetVerdict::kDoesNotServe,
           "the set does not serve this installation: it needs a set newer than " + data, report);
  } else {
    // Getting here means sameVersion held and CheckApplied ran without finding a problem, since
    // one would have led to the broken verdict above.
    Decide(SetVerdict::kApplied, "applied, every file carries the set's checksums", report);
  }
}

}  // namespace vq::tool
