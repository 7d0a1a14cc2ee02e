// What an incremental package must hold to take a database from the records
// one installed version holds to those of another, as the database's own
// updater merges it; or that only a full package can. The producer of
// package sets asks here and keeps no rule of its own.
#ifndef VQ_UPDATERS_PACKAGE_RULE_H_
#define VQ_UPDATERS_PACKAGE_RULE_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "recordstore/update_env.h"
#include "updaters/databases.h"

namespace vq {

using RecordImage = std::vector<std::uint8_t>;
using RecordImages = std::vector<RecordImage>;

// A database's records in table order, as installed; the split database's
// every part, in order.
struct DatabaseContent {
  RecordImages main;
  RecordImages companion;
  std::uint32_t idMark = 0;  // of the main file; the split database's is not compared
};

// The records of an incremental package; the i-th main record goes with the
// i-th companion record.
struct PackageContent {
  RecordImages main;
  RecordImages companion;
};

// Why only a full package takes a base to the new records.
enum class FullCause {
  kNone,
  kRecordsRemoved,  // a merge never shortens a table
  kIdMarkChanges,   // no incremental package carries a header
  kIdsNotFromZero,  // the merge places ids by count, the table finds them from its base id
  kMergeRefuses,    // the updater's merge raised an error
  kMergeDiffers,    // the updater's merge gives other records
};

// What the updater's merge of the fixed or list variant makes of a base
// with a package, run in memory on tables made from the records.
struct MergeOutcome {
  std::int32_t errorCode = 0;  // the code the merge raised; 0 when it went through
  DatabaseContent merged;      // the tables after the merge, as far as it went
};
// REQUIRES: row is of the fixed or list variant; base's ids are dense from 0.
MergeOutcome MergeInMemory(const UpdateEnv& env, const DatabaseDescriptor& row,
                           const DatabaseContent& base, const PackageContent& package);

// What one base means to the package.
struct BaseVerdict {
  bool alreadyThere = false;           // the base holds the new records: it needs nothing
  FullCause cause = FullCause::kNone;  // kNone: the package takes it to the new records
  MergeOutcome merge;                  // kMergeRefuses, kMergeDiffers: what the merge made
};

// One package for several bases: each base is taken in, and the package then
// holds every record any of them needs. A package record that some base
// already holds replaces it with the same bytes, so the package for every
// base is also one for each. Every base of the fixed and list variants is
// proven by running the updater's merge on it in memory with the records it
// needs; the split database's closed parts are patched in their files, so
// its package is proven on files, by its updater, by the caller.
class PackageRule {
 public:
  // REQUIRES: row has an updater; target is installable (tables of one size,
  // ids dense from 0) and outlives the rule.
  PackageRule(const UpdateEnv& env, const DatabaseDescriptor& row, const DatabaseContent& target);

  // A base whose cause is not kNone is not taken in: only a full package
  // serves the set then.
  BaseVerdict AddBase(const DatabaseContent& base);

  // The package records for every base taken in.
  PackageContent Package() const;
  // Of them, the records that append to the smallest base taken in.
  std::size_t Appended() const;

 private:
  // Per position of the new main table: the main record (and for a fixed
  // companion its companion record) differs in some base, or some base
  // lacks it; for a list companion, the list record at the position differs.
  struct Needs {
    std::vector<std::uint8_t> main;
    std::vector<std::uint8_t> list;
    std::size_t smallestBase = static_cast<std::size_t>(-1);
  };
  void Gather(const DatabaseContent& base, Needs* needs) const;
  PackageContent PackageOf(const Needs& needs) const;

  UpdateEnv env_;
  const DatabaseDescriptor& row_;
  const DatabaseContent& target_;
  Needs needs_;
};

// The package that takes one base to target, in *package when the cause is
// kNone.
BaseVerdict IncrementalPackageFor(const UpdateEnv& env, const DatabaseDescriptor& row,
                                  const DatabaseContent& base, const DatabaseContent& target,
                                  PackageContent* package);

}  // namespace vq

#endif  // VQ_UPDATERS_PACKAGE_RULE_H_
