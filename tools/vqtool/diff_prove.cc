/*
 * Copies each base in turn into one scratch directory, runs the update there and compares the
 * resulting records with those of the new installation. Once makes one pass over the bases, OnBase
 * takes one base through copy, apply and compare, and Demote turns a failing incremental package
 * into a full one. A demotion makes ProveSet start over from the first base, because the bases
 * already passed were proven with a different set. The plans and the stamp are held by reference
 * and changed in place, so the caller's plans show the demotions.
 */
#include "vqtool/diff_prove.h"

#include <algorithm>
#include <filesystem>

#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "recordstore/record_file.h"
#include "updaters/databases.h"
#include "vqtool/host_call.h"

namespace vq::tool {

namespace fs = std::filesystem;

namespace {

enum class Pass { kProven, kDemoted };

class Proof {
 public:
  Proof(const ProofWork& work, std::vector<DatabasePlan>* plans, SetStamp* stamp)
      : work_(work), plans_(*plans), stamp_(*stamp) {}

  // Stages the stamp file and the signature of the set as it stands, then
  // applies it to every base until one demotes a database.
  Pass Once() {
    std::vector<std::string> packages;
    bool bound = false;
    for (const DatabasePlan& plan : plans_) {
      if (plan.kind != PlanKind::kNone)
        packages.push_back(work_.plan.packageDir + UpdatedDatabaseOf(plan.typeId).MainName());
      bound = bound || plan.kind == PlanKind::kIncremental;
    }
    std::string versions;
    for (const DiffBase& b : work_.bases) versions += (versions.empty() ? "" : " ") + b.version;
    // Two bases at 1.0 and 1.1 give "1.0 1.1". A set of full packages gets an empty string, so a
    // demotion of the last incremental package also drops the key from the stamp file.
    stamp_.baseVersions = bound ? versions : std::string();
    // Checksums gathered in an earlier pass may come from a package that has since been replaced,
    // and Compare would hold the new files against them.
    stamp_.checksums.clear();
    WritePackageStamp(work_.plan.packageDir + kStampFileName, stamp_, *CurrentPlatform());
    if (work_.sign && !packages.empty()) work_.sign(work_.plan.packageDir);
    if (packages.empty()) return Pass::kProven;
    for (std::size_t k = 0; k < work_.bases.size(); ++k) {
      if (OnBase(k, packages) == Pass::kDemoted) return Pass::kDemoted;
    }
    return Pass::kProven;
  }

 private:
  void Progress(const std::string& stage, std::size_t k, std::size_t step) const {
    constexpr std::size_t kSteps = 3;  // copy, apply, compare
    if (work_.progress) {
      // With two bases the total is 6, and the compare step of the second (k = 1) reports 3 * 1 +
      // 2 = 5.
      work_.progress(stage, kSteps * k + step, kSteps * work_.bases.size());
    }
  }

  // The full package of a database whose incremental one failed; false when
  // it already was full.
  bool Demote(std::size_t i, const std::string& reason) {
    DatabasePlan& d = plans_[i];
    // A plan only goes from incremental to full here, which bounds the passes: three incremental
    // plans allow at most three demoted passes before one proves the set or throws.
    if (d.kind != PlanKind::kIncremental) return false;
    const DatabaseDescriptor& s = UpdatedDatabaseOf(d.typeId);
    const DatabaseRecords to = ReadDatabase(DatabaseDirOf(work_.newRoot), s);
    d.kind = PlanKind::kFull;
    d.reason = reason;
    d.replaced = 0;
    d.appended = 0;
    d.packageBytes = WriteFullPackage(s, to, work_.plan);
    return true;
  }

  Pass OnBase(std::size_t k, const std::vector<std::string>& packages) {
    const DiffBase& base = work_.bases[k];
    const std::string on = "prove on " + base.version + " (base " + std::to_string(k + 1) + " of " +
                           std::to_string(work_.bases.size()) + ")";
    const std::string& proofRoot = work_.scratchRoot;
    Progress(on + ": copy", k, 0);
    std::error_code ec;
    // CopyInstallation overwrites but deletes nothing, so files that only the previous base had
    // would otherwise stay in this copy.
    fs::remove_all(proofRoot, ec);
    CopyInstallation(base.root, proofRoot);
    Progress(on + ": apply", k, 1);
    UpdateReport report;
    if (CallRunUpdate(proofRoot, packages, &report) != 0) {
      const RolledBackRun failure = PartOf<RolledBackRun>(report);
      const auto charged = std::find_if(plans_.begin(), plans_.end(), [&](const DatabasePlan& d) {
        return d.typeId == failure.chargedType;
      });
      // Demote rewrites the package, so it stands last in the condition, after the checks that the
      // run was rolled back and charged a type that is in the plans.
      if (report.OutcomeKind() == UpdateOutcome::kRolledBack && charged != plans_.end() &&
          Demote(static_cast<std::size_t>(charged - plans_.begin()),
                 "the update fails on " + base.version + ": error " +
                     std::to_string(failure.errorCode))) {
        return Pass::kDemoted;
      }
      const std::string counts =
          IniFileReadString(kHeaderSection, kLastErrorKey, "", 100, LocalStampOf(proofRoot));
      throw ToolError(2007, "proof failed: the package set does not apply to a copy of " +
                                base.root + " (" + Describe(report.OutcomeKind()) + ", error " +
                                std::to_string(failure.errorCode) + ", lasterror " + counts + ")");
    }
    Progress(on + ": compare", k, 2);
    return Compare(base);
  }

  // Every database of the copy against the new records, and every written
  // file's stored checksum against the other bases'.
  Pass Compare(const DiffBase& base) {
    constexpr std::size_t kShownDifferences = 10;
    const std::string proofDir = DatabaseDirOf(work_.scratchRoot);
    const std::string newDir = DatabaseDirOf(work_.newRoot);
    Pass pass = Pass::kProven;
    std::vector<std::string> differences;
    // Databases without a package are compared too: the base must already hold their new records,
    // and Demote cannot help them.
    for (std::size_t i = 0; i < plans_.size(); ++i) {
      const DatabaseDescriptor& s = UpdatedDatabaseOf(plans_[i].typeId);
      const std::vector<std::string> lines =
          DifferentRecords(proofDir, newDir, s, kShownDifferences, work_.extra);
      if (!lines.empty() && Demote(i, "the update gives other records on " + base.version)) {
        pass = Pass::kDemoted;
        // The loop goes on, so one pass can demote several databases, but the checksums of files
        // written by the replaced package are not recorded.
        continue;
      }
      for (const std::string& line : lines) {
        if (differences.size() < kShownDifferences)
          differences.push_back(std::string(s.stem) + ": " + line);
      }
      if (plans_[i].kind == PlanKind::kNone) continue;
      for (const std::string& name : {s.MainName(), s.CompanionName()}) {
        const std::uint32_t value = ReadStoredChecksum(*CurrentPlatform(), proofDir + name);
        // The first base to reach a name sets its value and later bases must match it: 500 then
        // 500 passes, 500 then 501 demotes the database or, if it is already full, fails the
        // proof.
        auto [it, first] = stamp_.checksums.emplace(name, value);
        if (first || it->second == value) continue;
        if (Demote(i, "the written files differ between bases")) {
          pass = Pass::kDemoted;
        } else {
          differences.push_back(std::string(s.stem) + ": " + name +
                                " carries another checksum from " + base.root);
        }
      }
    }
    if (!differences.empty()) {
      std::string text = "proof failed: applying the package set to a copy of " + base.root +
                         " does not give the records of " + work_.newRoot + ":";
      for (const std::string& d : differences) text += "\n  " + d;
      throw ToolError(2007, text);
    }
    return pass;
  }

  const ProofWork& work_;
  std::vector<DatabasePlan>& plans_;
  SetStamp& stamp_;
};

}  // namespace

SetStamp ProveSet(const ProofWork& work, std::vector<DatabasePlan>* plans, SetStamp stamp) {
  Proof proof(work, plans, &stamp);
  // A demoted database changes the set, which is then proven again from the
  // first base; planning ran the same updaters, so that is rare.
  while (proof.Once() == Pass::kDemoted) {
  }
  std::error_code ec;
  fs::remove_all(work.scratchRoot, ec);
  if (work.progress) work.progress("prove", 1, 1);
  return stamp;
}

}  // namespace vq::tool
