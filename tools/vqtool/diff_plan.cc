#include "vqtool/diff_plan.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "common/virus_exception.h"
#include "recordstore/record_file.h"
#include "updaters/databases.h"
#include "updaters/package_rule.h"
#include "vqtool/package.h"
#include "vqtool/verify.h"

namespace vq::tool {

namespace fs = std::filesystem;

const char* PlanKindName(PlanKind kind) {
  switch (kind) {
    case PlanKind::kNone:
      return "none";
    case PlanKind::kIncremental:
      return "incremental";
    case PlanKind::kFull:
      return "full";
  }
  return "?";
}

namespace {

// Hands the memory of a base that was let go back to the system before the
// next is read: records come as many small blocks, which the allocator
// would otherwise keep beside the next base's.
void ReturnFreedMemory() {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
}

void EmptyDirectory(const std::string& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  if (ec) throw ToolError(102, "cannot create " + dir + ": " + ec.message());
}

// Whether two database directories hold the same files of the database,
// byte for byte: then they hold the same records, and nothing need be
// loaded to tell.
bool SameFiles(const std::string& a, const std::string& b, const DatabaseDescriptor& s,
               Extra extra) {
  auto namesIn = [&](const std::string& dir) {
    std::vector<std::string> names = DatabaseFileNames(dir, s);
    if (extra == Extra::kLeftOut) std::erase(names, std::string(kExtraTableName));
    return names;
  };
  const std::vector<std::string> names = namesIn(a);
  if (names != namesIn(b)) return false;
  constexpr std::size_t kChunk = 1 << 20;
  std::vector<char> x(kChunk), y(kChunk);
  for (const std::string& name : names) {
    std::error_code ec1, ec2;
    if (fs::file_size(a + name, ec1) != fs::file_size(b + name, ec2) || ec1 || ec2) return false;
    std::ifstream fa(a + name, std::ios::binary), fb(b + name, std::ios::binary);
    while (fa && fb) {
      fa.read(x.data(), kChunk);
      fb.read(y.data(), kChunk);
      if (fa.gcount() != fb.gcount() ||
          std::memcmp(x.data(), y.data(), static_cast<std::size_t>(fa.gcount())) != 0) {
        return false;
      }
    }
    if (fa.bad() || fb.bad()) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> DifferentRecords(const std::string& got, const std::string& want,
                                          const DatabaseDescriptor& s, std::size_t limit,
                                          Extra extra) {
  if (SameFiles(got, want, s, extra)) return {};
  DatabaseRecords a = ReadDatabase(got, s);
  DatabaseRecords b = ReadDatabase(want, s);
  if (extra == Extra::kLeftOut) {
    a.extra.clear();
    b.extra.clear();
  }
  return CompareDatabases(s, a, b, limit);
}

namespace {

// The package at packagePath run on a copy of one base's files of the
// database, by the database's own updater as an update runs it: the reason
// it does not give `to`, or empty when it does; then *checksums holds the
// stored checksums of the two files it wrote.
std::string TryIncremental(const DatabaseDescriptor& s, const std::string& baseDir,
                           const std::string& packagePath, const std::string& newDir,
                           const std::string& trialDir,
                           std::pair<std::uint32_t, std::uint32_t>* checksums) {
  EmptyDirectory(trialDir);
  for (const std::string& name : DatabaseFileNames(baseDir, s)) {
    std::error_code ec;
    fs::copy_file(baseDir + name, trialDir + name, ec);
    if (ec) throw ToolError(102, "cannot copy " + baseDir + name + ": " + ec.message());
  }
  try {
    const std::unique_ptr<DatabaseUpdater> updater = MakeUpdater(ToolEnv(), s.typeId, trialDir);
    if (!updater) throw ToolError(2007, std::string(s.stem) + " has no updater");
    updater->ApplyIncrementalPackage(packagePath.c_str());
    if (!updater->VerifyDatabase()) return "the updater's check of the merged records fails";
    updater->SaveDatabase();
    updater->FinishUpdate(true);
  } catch (const CVirusException& e) {
    return "the update refuses the package: error " + std::to_string(e.code()) + " (" +
           CodeText(e.code()) + ")";
  }
  const std::vector<std::string> differences = DifferentRecords(trialDir, newDir, s, 1);
  if (!differences.empty()) return "the merge gives other records: " + differences.front();
  checksums->first = ReadStoredChecksum(*CurrentPlatform(), trialDir + s.MainName());
  checksums->second = ReadStoredChecksum(*CurrentPlatform(), trialDir + s.CompanionName());
  return "";
}

// A package of the database in its own modes.
PackageParams PackageParamsFor(const DatabaseDescriptor& s, PackageType type,
                               const PlanWork& work) {
  PackageParams params;
  params.typeId = s.typeId;
  params.type = type;
  params.vqiMode = s.vqiMode;
  params.vqrMode = s.vqrMode;
  params.compress = work.compress;
  return params;
}

std::uint64_t WriteIncrementalPackage(const DatabaseDescriptor& s, const PackageRecords& records,
                                      const PlanWork& work) {
  return WritePackage(work.packageDir + s.MainName(),
                      PackageParamsFor(s, PackageType::kIncremental, work), records);
}

std::uint64_t WriteFullPackageOf(const DatabaseDescriptor& s, const RecordList& main,
                                 const RecordList& companion, std::uint32_t idMark,
                                 const PlanWork& work) {
  PackageParams params = PackageParamsFor(s, PackageType::kFull, work);
  // A full package is one unsplit table; type 21 splits it when saving.
  params.idMark = s.IsSplit() ? 0 : idMark;
  return WritePackage(work.packageDir + s.MainName(), params, PackageRecords{main, companion});
}

// The producer's check of a new installation's database is verify's, and
// the updater's own: a non-split table whose idMark names a base id other
// than 0 finds its records from there, while the merge places them by count.
void RequireInstallable(const DatabaseDescriptor& s, const DatabaseRecords& db) {
  std::vector<std::string> problems;
  if (db.loadError == 0 && !s.IsSplit() && BaseIdOfMark(db.idMark) != 0) {
    problems.push_back("idMark " + std::to_string(db.idMark) +
                       " makes the updater look for ids from " +
                       std::to_string(BaseIdOfMark(db.idMark)));
  } else {
    problems = RecordProblems(db);
  }
  if (!problems.empty())
    throw ToolError(
        2007, std::string(s.stem) + " of the new installation cannot be installed: " + problems[0]);
}

DatabaseContent ContentOf(DatabaseRecords&& db) {
  return DatabaseContent{std::move(db.main), std::move(db.companion), db.idMark};
}

DatabaseRecords RecordsOf(const DatabaseDescriptor& s, const DatabaseContent& content) {
  DatabaseRecords db;
  db.typeId = s.typeId;
  db.idMark = content.idMark;
  db.main = content.main;
  db.companion = content.companion;
  return db;
}

// In words, why a base needs the full package.
std::string Explained(const DatabaseDescriptor& s, const BaseVerdict& verdict,
                      const DatabaseContent& to) {
  switch (verdict.cause) {
    case FullCause::kNone:
      return "";
    case FullCause::kRecordsRemoved:
      return "records removed";
    case FullCause::kIdMarkChanges:
      return "idMark changes";
    case FullCause::kIdsNotFromZero:
      return "installed ids do not start at 0";
    case FullCause::kMergeRefuses:
      return "the update refuses the package: error " + std::to_string(verdict.merge.errorCode) +
             " (" + CodeText(verdict.merge.errorCode) + ")";
    case FullCause::kMergeDiffers: {
      const std::vector<std::string> differences =
          CompareDatabases(s, RecordsOf(s, verdict.merge.merged), RecordsOf(s, to), 1);
      return "the merge gives other records" +
             (differences.empty() ? std::string() : ": " + differences.front());
    }
  }
  return "";
}

}  // namespace

std::uint64_t WriteFullPackage(const DatabaseDescriptor& s, const DatabaseRecords& to,
                               const PlanWork& work) {
  return WriteFullPackageOf(s, to.main, to.companion, to.idMark, work);
}

DatabasePlan PlanDatabase(const DatabaseDescriptor& s, const std::vector<std::string>& baseDirs,
                          const std::string& newDir, const PlanWork& work) {
  DatabaseRecords newRecords = ReadDatabase(newDir, s);
  DatabasePlan plan;
  plan.typeId = s.typeId;
  plan.recordsAfter = newRecords.main.size();
  RequireInstallable(s, newRecords);
  const RecordList newExtra = std::move(newRecords.extra);
  const DatabaseContent to = ContentOf(std::move(newRecords));
  auto stage = [&](const std::string& what) {
    if (work.stage) work.stage(what);
  };
  auto full = [&](const std::string& reason) {
    plan.kind = PlanKind::kFull;
    plan.reason = reason;
    plan.replaced = 0;
    plan.appended = 0;
    stage("write the full package");
    plan.packageBytes = WriteFullPackageOf(s, to.main, to.companion, to.idMark, work);
    return plan;
  };
  auto whose = [&](std::size_t k, const std::string& reason) {
    return baseDirs.size() == 1 ? reason : reason + " (base " + std::to_string(k + 1) + ")";
  };

  // One base at a time beside the new records: the rule keeps only what
  // the package needs of it. A base that no package can take there decides
  // the reason before one whose merge goes wrong.
  PackageRule rule(ToolEnv(), s, to);
  bool allSame = true;
  std::string fullReason, mergeReason;
  for (std::size_t k = 0; k < baseDirs.size(); ++k) {
    ReturnFreedMemory();
    stage("read base " + std::to_string(k + 1) + " of " + std::to_string(baseDirs.size()));
    DatabaseRecords from = ReadDatabase(baseDirs[k], s);
    plan.recordsBefore.push_back(from.main.size());
    if (s.IsSplit() && from.loadError == 0 && from.extra != newExtra) {
      throw ToolError(2007, std::string(s.stem) + ": the extra table " +
                                std::string(kExtraTableName) +
                                " differs; no package can carry it: use --full for a set of full "
                                "packages, which leaves every installation its own");
    }
    if (from.loadError != 0) {
      allSame = false;
      if (fullReason.empty()) fullReason = whose(k, "the installed database cannot be read");
      continue;
    }
    if (!fullReason.empty()) {
      allSame = false;
      continue;
    }
    const BaseVerdict verdict = rule.AddBase(ContentOf(std::move(from)));
    if (verdict.alreadyThere) continue;
    allSame = false;
    if (verdict.cause == FullCause::kMergeRefuses || verdict.cause == FullCause::kMergeDiffers) {
      if (mergeReason.empty()) mergeReason = whose(k, Explained(s, verdict, to));
    } else if (verdict.cause != FullCause::kNone) {
      fullReason = whose(k, Explained(s, verdict, to));
    }
  }
  if (allSame) return plan;
  if (!fullReason.empty()) return full(fullReason);
  if (!mergeReason.empty()) return full(mergeReason);

  ReturnFreedMemory();
  {
    PackageContent records = rule.Package();
    plan.appended = rule.Appended();
    plan.replaced = records.main.size() - plan.appended;
    stage("write the incremental package");
    plan.packageBytes = WriteIncrementalPackage(
        s, PackageRecords{std::move(records.main), std::move(records.companion)}, work);
  }
  // Every base through the updater: the package must take each exactly to
  // the new records, and leave the same files behind, since the stamp file
  // holds one checksum per file.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> firstChecksums;
  for (std::size_t k = 0; k < baseDirs.size(); ++k) {
    stage("try on base " + std::to_string(k + 1) + " of " + std::to_string(baseDirs.size()));
    std::pair<std::uint32_t, std::uint32_t> checksums;
    const std::string why = TryIncremental(s, baseDirs[k], work.packageDir + s.MainName(), newDir,
                                           work.trialDir, &checksums);
    if (!why.empty()) return full(whose(k, why));
    if (!firstChecksums) {
      firstChecksums = checksums;
    } else if (*firstChecksums != checksums) {
      return full("the merged files differ between bases");
    }
  }
  EmptyDirectory(work.trialDir);
  plan.kind = PlanKind::kIncremental;
  return plan;
}

DatabasePlan PlanFullDatabase(const DatabaseDescriptor& s, const std::string& newDir,
                              const PlanWork& work) {
  const DatabaseRecords to = ReadDatabase(newDir, s);
  RequireInstallable(s, to);
  DatabasePlan plan;
  plan.typeId = s.typeId;
  plan.kind = PlanKind::kFull;
  plan.reason = "a full set";
  plan.recordsAfter = to.main.size();
  if (work.stage) work.stage("write the full package");
  plan.packageBytes = WriteFullPackage(s, to, work);
  return plan;
}

}  // namespace vq::tool
