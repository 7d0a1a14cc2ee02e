/*
 * Works out which records an incremental package must carry to turn older contents of a database
 * into a target content, and reports when such a package will not do. AddBase compares one base
 * with the target and, except for the split database, tries the result by running the updater's
 * own merge in memory. Only a base that passes adds its needs to needs_, so Package, called after
 * the bases are added, serves all accepted bases at once.
 */
#include "updaters/package_rule.h"

#include <algorithm>
#include <memory>
#include <type_traits>

#include "common/virus_exception.h"
#include "updaters/table_updater.h"

namespace vq {

namespace {

// Fixed tables take their records as one block without separators: two records of 28 bytes become
// 56 bytes, and the table's record size marks the borders.
RecordBuffer Joined(const RecordImages& records) {
  RecordBuffer bytes;
  for (const RecordImage& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
  return bytes;
}

RecordImages RecordsOf(const FixedTable& table) {
  RecordImages records;
  records.reserve(table.Count());
  for (std::size_t i = 0; i < table.Count(); ++i) {
    const std::uint8_t* r = table.RecordAt(i);
    records.emplace_back(r, r + table.RecordSize());
  }
  return records;
}

// Marking the table ready is part of filling it: the merge raises kNotInitialized on a companion
// set that is not ready.
void Fill(FixedTable& table, const RecordImages& records) {
  table.AssignRecords(Joined(records));
  table.MarkReady();
}
void Fill(VariableRecordList& list, const RecordImages& records) {
  list.MutableRecords() = records;
  list.MarkReady();
}
RecordImages RecordsOf(const VariableRecordList& list) { return list.Records(); }

// The database's own updater with tables made from records instead of
// files: its merge is the one an update runs.
template <class Companion>
class MemoryMerge final : public TableUpdater<Companion> {
 public:
  // No folder: the tables are filled from records and never saved.
  MemoryMerge(const UpdateEnv& env, const DatabaseDescriptor& row)
      : TableUpdater<Companion>(env, row, std::string()) {}

  // Loads the base as the installed tables and the package as the package tables, then merges. A
  // CVirusException becomes the outcome's error code; other exceptions pass through to the caller.
  // The id mark is the base's, as the merge does not change it.
  MergeOutcome Run(const DatabaseContent& base, const PackageContent& package) {
    MergeOutcome outcome;
    outcome.merged.idMark = base.idMark;
    try {
      this->MakeInstalledSets();
      Fill(*this->MainTable(), base.main);
      Fill(*this->CompanionSet(), base.companion);
      RecordTable main(this->Env(), this->Row().mainRecordSize,
                       RecordTable::PackageIdentity(this->Row().typeId));
      Fill(main, package.main);
      const std::unique_ptr<typename TableUpdater<Companion>::PackageCompanion> companion =
          this->NewPackageCompanion();
      Fill(*companion, package.companion);
      this->ApplyPackageRecords(main, *companion, std::string(), std::string());
    } catch (const CVirusException& e) {
      outcome.errorCode = e.code();
    }
    // Also reached after a refused merge, so merged then shows how far it got. The tests cover a
    // failure before the sets were made.
    if (this->MainTable()) outcome.merged.main = RecordsOf(*this->MainTable());
    if (this->CompanionSet()) outcome.merged.companion = RecordsOf(*this->CompanionSet());
    return outcome;
  }
};

}  // namespace

// A split row would be merged here as a fixed one, without its own updater's rules, so AddBase
// does not call this for it.
MergeOutcome MergeInMemory(const UpdateEnv& env, const DatabaseDescriptor& row,
                           const DatabaseContent& base, const PackageContent& package) {
  if (row.IsList()) return MemoryMerge<InstalledVariableRecordList>(env, row).Run(base, package);
  return MemoryMerge<IndexedCompanionTable>(env, row).Run(base, package);
}

PackageRule::PackageRule(const UpdateEnv& env, const DatabaseDescriptor& row,
                         const DatabaseContent& target)
    : env_(env), row_(row), target_(target) {
  needs_.main.assign(target.main.size(), 0);
  if (row.IsList()) needs_.list.assign(target.main.size(), 0);
}

// Flags are only ever set and smallestBase only shrinks, so calls for several bases add up to
// their union. For a target of 5 records and a base of 3 that differs at position 1, positions 1,
// 3 and 4 are flagged. Without a list, a changed companion flags the main record, because the two
// travel as a pair.
void PackageRule::Gather(const DatabaseContent& base, Needs* needs) const {
  const std::size_t old = base.main.size();
  needs->smallestBase = std::min(needs->smallestBase, old);
  for (std::size_t i = 0; i < target_.main.size(); ++i) {
    const bool inBase = i < old && i < base.companion.size();
    if (!inBase || base.main[i] != target_.main[i]) needs->main[i] = 1;
    if (!inBase || base.companion[i] != target_.companion[i]) {
      if (row_.IsList()) {
        needs->list[i] = 1;
      } else {
        needs->main[i] = 1;
      }
    }
  }
}

// A fixed-size companion: every needed position with its own companion
// record. A list companion: the merge replaces a list record in place (the
// first of its id) or appends it, and an appended main record always
// appends its companion; so below the smallest base, needed main records
// and needed list records are paired in any order, the shorter side padded
// with a repeat, and every position from there on follows as a pair.
PackageContent PackageRule::PackageOf(const Needs& needs) const {
  PackageContent p;
  const RecordImages& main = target_.main;
  const RecordImages& companion = target_.companion;
  if (!row_.IsList()) {
    for (std::size_t i = 0; i < main.size(); ++i) {
      if (!needs.main[i]) continue;
      p.main.push_back(main[i]);
      p.companion.push_back(companion[i]);
    }
    return p;
  }
  // Capped at the target's size, so the loops below stay within the target's records.
  const std::size_t shared = std::min(needs.smallestBase, main.size());
  std::vector<std::size_t> mainNeeded, listNeeded;
  for (std::size_t i = 0; i < shared; ++i) {
    if (needs.main[i]) mainNeeded.push_back(i);
    if (needs.list[i]) listNeeded.push_back(i);
  }
  // Padding must repeat a record of the target, which changes nothing when merged again. With main
  // positions {1} and list positions {0, 2} the pairs are (1, 0) and (1, 2). An empty side uses
  // position 0, which exists because the other side has a position below shared.
  auto at = [](const std::vector<std::size_t>& positions, std::size_t j) {
    if (positions.empty()) return std::size_t{0};
    return j < positions.size() ? positions[j] : positions.back();
  };
  const std::size_t pairs = std::max(mainNeeded.size(), listNeeded.size());
  for (std::size_t j = 0; j < pairs; ++j) {
    p.main.push_back(main[at(mainNeeded, j)]);
    p.companion.push_back(companion[at(listNeeded, j)]);
  }
  // Ascending order lets each append land at the next free position. With bases of 3 and 5 records
  // and a target of 6, positions 3 and 4 are appended to the first base but replaced in the
  // second.
  for (std::size_t i = shared; i < main.size(); ++i) {
    p.main.push_back(main[i]);
    p.companion.push_back(companion[i]);
  }
  return p;
}

// A base equal to the target returns early and leaves needs_ alone. The split database's id mark
// is left out of the comparison.
BaseVerdict PackageRule::AddBase(const DatabaseContent& base) {
  BaseVerdict verdict;
  const bool split = row_.IsSplit();
  if (base.main == target_.main && base.companion == target_.companion &&
      (split || base.idMark == target_.idMark)) {
    verdict.alreadyThere = true;
    return verdict;
  }
  // The merge can replace and append but not remove, so a target with fewer records than the base
  // is out of its reach. The first cause that applies is the one reported.
  if (target_.main.size() < base.main.size()) {
    verdict.cause = FullCause::kRecordsRemoved;
  } else if (!split && base.idMark != target_.idMark) {
    verdict.cause = FullCause::kIdMarkChanges;
  } else if (!split && BaseIdOfMark(base.idMark) != 0) {
    verdict.cause = FullCause::kIdsNotFromZero;
  }
  if (verdict.cause != FullCause::kNone) return verdict;
  // The trial uses this base's needs alone; needs_ stays untouched until the base has passed.
  Needs own;
  own.main.assign(target_.main.size(), 0);
  if (row_.IsList()) own.list.assign(target_.main.size(), 0);
  Gather(base, &own);
  if (!split) {
    verdict.merge = MergeInMemory(env_, row_, base, PackageOf(own));
    if (verdict.merge.errorCode != 0) {
      verdict.cause = FullCause::kMergeRefuses;
    } else if (verdict.merge.merged.main != target_.main ||
               verdict.merge.merged.companion != target_.companion) {
      verdict.cause = FullCause::kMergeDiffers;
    }
    if (verdict.cause != FullCause::kNone) return verdict;
    // The merged records equal the target now, so the copy is dropped; a caller gets a merge
    // outcome only with a refusal or a difference.
    verdict.merge = MergeOutcome{};
  }
  Gather(base, &needs_);
  return verdict;
}

PackageContent PackageRule::Package() const { return PackageOf(needs_); }

// Counts the target's records beyond the smallest accepted base: 12 records against a base of 10
// give 2. The inner minimum keeps the unsigned subtraction from wrapping.
std::size_t PackageRule::Appended() const {
  return target_.main.size() - std::min(needs_.smallestBase, target_.main.size());
}

// *package is written only when no cause was found. A base that is already there has no cause
// either, so test alreadyThere before using the package.
BaseVerdict IncrementalPackageFor(const UpdateEnv& env, const DatabaseDescriptor& row,
                                  const DatabaseContent& base, const DatabaseContent& target,
                                  PackageContent* package) {
  PackageRule rule(env, row, target);
  BaseVerdict verdict = rule.AddBase(base);
  if (verdict.cause == FullCause::kNone) *package = rule.Package();
  return verdict;
}

}  // namespace vq
