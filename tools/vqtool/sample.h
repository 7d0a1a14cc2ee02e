// Seeded generation of installations: a sample of all fifteen databases in
// their installed modes, and changes to one that make a next version
// (replaced, appended, removed or reordered records, whole databases
// regenerated). The same seed always gives the same bytes.
#ifndef VQ_TOOLS_VQTOOL_SAMPLE_H_
#define VQ_TOOLS_VQTOOL_SAMPLE_H_

#include <cstdint>
#include <random>
#include <set>
#include <string>

#include "vqtool/installation.h"

namespace vq::tool {

// Only the engine's raw output is used, so the numbers are the same with
// every standard library.
class SampleRng {
 public:
  explicit SampleRng(std::uint64_t seed) : engine_(seed) {}
  std::uint64_t Next() { return engine_(); }
  // Uniform enough in [0, n); 0 when n is 0.
  std::uint64_t Below(std::uint64_t n) { return n == 0 ? 0 : Next() % n; }
  bool Chance(double p) { return static_cast<double>(Next() >> 11) * 0x1.0p-53 < p; }
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Next() >> 56); }

 private:
  std::mt19937_64 engine_;
};

struct SampleOptions {
  std::uint64_t seed = 1;
  double scale = 1.0;  // 1: type 21 has 60000 records, the others 1500 to 6000
  std::string version = "1.0.0.000000";
  std::string time = "20260101120000";
};

// Records of one database at a scale (at least 1).
std::uint32_t SampleCount(const DatabaseDescriptor& shape, double scale);

// Records of the types' layouts: main records with the id and a payload
// (now and then in the removed form), companion records with the same id.
Bytes MakeMainRecord(const DatabaseDescriptor& shape, std::uint32_t id, SampleRng& rng);
Bytes MakeCompanionRecord(const DatabaseDescriptor& shape, std::uint32_t id, SampleRng& rng);
Bytes MakeExtraRecord(std::uint32_t id, SampleRng& rng);

// A database of `count` records with ids 0.. and matching companions.
DatabaseRecords MakeDatabase(const DatabaseDescriptor& shape, std::uint32_t count, SampleRng& rng);

InstallationRecords GenerateSample(const SampleOptions& options);
// Generates and writes a sample below root (root/VQ3/ and its stamp file).
InstallationRecords WriteSample(const std::string& root, const SampleOptions& options,
                                const ProgressFn& progress = {});

// Ways one database can change between two versions.
enum class Change {
  kNone,
  kReplace,  // some records get new contents, main, companion or both
  kAppend,   // new records after the last
  kReplaceAndAppend,
  kShrink,      // the last records disappear
  kReorder,     // two companion records change places (variable-length lists)
  kRegenerate,  // the whole database is made anew, with fewer records
  kEmpty,       // every record disappears
};
const char* ChangeName(Change change);

// Changes a database as `change` says; a change that touches records always
// touches at least one (when the database has any).
void ChangeDatabase(const DatabaseDescriptor& shape, Change change, SampleRng& rng,
                    DatabaseRecords* db);

struct NextVersionOptions {
  std::uint64_t seed = 2;
  std::string version = "1.0.1.000000";
  std::string time = "20260102120000";
  // Types regenerated whole; every other type gets replaced and appended records.
  std::set<std::uint8_t> regenerate;
};
InstallationRecords NextVersion(const InstallationRecords& base, const NextVersionOptions& options);

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_SAMPLE_H_
