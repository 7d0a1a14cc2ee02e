/*
 * Writes database files for benchmarks: an installation tree, a set of incremental packages and a
 * set of full packages, and measures the size of what lies on disk. A record's content follows
 * from its id and a salt, so the files are the same on each run. The installation uses salt 0, the
 * incremental set 7 and the full set 9, which gives the same id a different payload in each. A
 * main table and its companion are built from the same ids. The same InstallationShape has to go
 * to the installation and its packages, since package ids are derived from its counts. A failed
 * Check ends the program.
 */
#include "installation_gen.h"

#include <filesystem>

#include "recordstore/file_names.h"
#include "entry/update_run.h"
#include "harness.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "recordstore/fixed_table.h"
#include "storage/coding.h"
#include "updaters/databases.h"
#include "updaters/split_updater.h"
#include "support/record_files.h"
#include "support/test_env.h"

namespace vq::bench {

namespace {

namespace fs = std::filesystem;
using test::WriteFixedFile;
using test::WriteListFile;

constexpr std::uint32_t kPart = kRecordsPerPart;

// Filled once, on the first call of Words(), and shared by all tables, so their payloads repeat
// the same 64 words.
struct Vocabulary {
  std::uint8_t words[64][8];
  Vocabulary() {
    Rng rng(64);
    for (auto& word : words)
      for (auto& b : word) b = static_cast<std::uint8_t>(rng.Next());
  }
};
const Vocabulary& Words() {
  static const Vocabulary v;
  return v;
}

// Payload bytes of a record: vocabulary words picked by id and salt.
void FillPayload(std::uint8_t* p, std::uint32_t n, std::uint32_t id, std::uint32_t salt) {
  // The id sits above bit 20 and the salt below, so salts under 2^20 give each pair its own seed:
  // id 3 with salt 7 is 3145728 ^ 7 = 3145735. Seeding per record makes the payload independent of
  // the order or part in which records are written.
  Rng rng((static_cast<std::uint64_t>(id) << 20) ^ salt);
  for (std::uint32_t off = 0; off < n; off += 8) {
    const std::uint8_t* word = Words().words[rng.Below(64)];
    // The second condition cuts the last word short: n = 20 takes two whole words and four bytes
    // of a third.
    for (std::uint32_t j = 0; j < 8 && off + j < n; ++j) p[off + j] = word[j];
  }
}

const DatabaseDescriptor& Descriptor(std::uint8_t type) {
  const DatabaseDescriptor* d = FindDatabase(type);
  // Check does not return on failure, so the dereference below is reached only with a descriptor.
  Check(d != nullptr, "unknown database type");
  return *d;
}

std::vector<std::uint32_t> Range(std::uint32_t first, std::uint32_t count) {
  std::vector<std::uint32_t> ids(count);
  for (std::uint32_t i = 0; i < count; ++i) ids[i] = first + i;
  return ids;
}

Bytes RecordsWithIds(std::uint32_t size, const std::vector<std::uint32_t>& ids,
                     std::uint32_t salt) {
  // Widened before multiplying, as size times count could overflow 32 bits for large tables.
  Bytes out(static_cast<std::size_t>(size) * ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    std::uint8_t* p = out.data() + i * size;
    EncodeFixed32(p, ids[i]);
    // The id takes the first 4 bytes. The size must be at least 4, because the unsigned
    // subtraction would wrap below that.
    FillPayload(p + 4, size - 4, ids[i], salt);
  }
  return out;
}

void WriteCompanion(const std::string& path, std::uint8_t type, std::uint8_t kind,
                    std::uint8_t mode, HeaderKind header, const std::vector<std::uint32_t>& ids,
                    std::uint32_t salt) {
  const DatabaseDescriptor& row = Descriptor(type);
  // List companions hold records of varying length and take their layout from the descriptor; the
  // header argument matters only for fixed-size ones.
  if (row.IsList()) {
    WriteListFile(path, kind, type, mode, row.layout, ListRecords(row.layout, ids, salt));
  } else {
    WriteFixedFile(path, {kind, type, mode, row.companionRecordSize, header},
                   RecordsWithIds(row.companionRecordSize, ids, salt));
  }
}

// Type 21 split into parts, written part by part so that even ten million
// records never sit in memory at once.
void WriteSplitType21(const std::string& dir, std::uint32_t total, std::uint32_t extra) {
  const DatabaseDescriptor& d = Descriptor(21);
  const std::string mainSummary = dir + d.MainName();
  const std::string companionSummary = dir + d.CompanionName();
  const HeaderKind companionHeader = d.installedCompanionHeader;
  // With parts of 100000, a total of 250000 gives parts 0, 1 and 2 with 100000, 100000 and 50000
  // records. Ids run on across parts, and main and companion parts cover the same range.
  for (std::uint32_t first = 0; first < total; first += kPart) {
    const std::uint32_t count = std::min(kPart, total - first);
    // The main part's header also records its first id and the split marker; the companion part's
    // header is given neither.
    WriteFixedFile(
        PartFileName(mainSummary, first / kPart),
        {kFullMain, 21, d.vqiMode, d.mainRecordSize, HeaderKind::kLong, first, kSplitPart},
        TableRecords(d.mainRecordSize, first, count, 0));
    WriteFixedFile(PartFileName(companionSummary, first / kPart),
                   {kFullCompanion, 21, d.vqrMode, d.companionRecordSize, companionHeader},
                   TableRecords(d.companionRecordSize, first, count, 0));
  }
  // The summaries carry the parts' checksums folded, as the updater writes them.
  std::uint32_t mainChecksum = 0;
  std::uint32_t companionChecksum = 0;
  Platform& platform = FixtureEnv().platform;
  // Reads the parts back from disk, so this has to follow the loop above and precede the summaries
  // that store the results.
  Check(CombinedPartChecksum(platform, mainSummary, total, HeaderKind::kLong, &mainChecksum) &&
            CombinedPartChecksum(platform, companionSummary, total, companionHeader,
                                 &companionChecksum),
        "cannot read the parts of " + mainSummary);
  // A summary is a header without records. The main one carries the total count, the companion one
  // 0 in that place.
  WriteFixedFile(mainSummary,
                 {kFullMain, 21, d.vqiMode, d.mainRecordSize, HeaderKind::kLong, total,
                  kSplitSummary, mainChecksum},
                 {});
  WriteFixedFile(companionSummary,
                 {kFullCompanion, 21, d.vqrMode, d.companionRecordSize, companionHeader, 0, 0,
                  companionChecksum},
                 {});
  // The extra table has its own record size and count, with ids from 0, and is not split.
  WriteFixedFile(dir + kExtraTableName,
                 {kFullCompanion, 21, d.vqrMode, kExtraTableRecordSize, HeaderKind::kShort},
                 TableRecords(kExtraTableRecordSize, 0, extra, 0));
}

std::uint32_t CountOf(std::uint8_t type, const InstallationShape& shape) {
  return type == 21 ? shape.type21Records : shape.otherRecords;
}

void WriteStamp(const std::string& path, const std::string& version, const std::string& time) {
  Check(IniFileWriteString("HEADER", "DataFileVersion", version, path) &&
            IniFileWriteString("HEADER", "DataFileTime", time, path),
        "cannot write " + path);
}

}  // namespace

Bytes TableRecords(std::uint32_t size, std::uint32_t first, std::uint32_t count,
                   std::uint32_t salt) {
  return RecordsWithIds(size, Range(first, count), salt);
}

std::vector<Bytes> ListRecords(RecordLayout layout, const std::vector<std::uint32_t>& ids,
                               std::uint32_t salt) {
  const LayoutFields& f = FieldsOf(layout);
  std::vector<Bytes> out;
  out.reserve(ids.size());
  for (std::uint32_t id : ids) {
    // Lengths run from 16 to 72. Id 10 with salt 7 gives 77 % 57 = 20, so 36 bytes; another salt
    // changes the length as well as the content.
    const std::uint32_t length = 16 + (id * 7 + salt) % 57;
    Bytes r(length);
    // The payload covers the whole record, so it has to be written first; the id and the length
    // then overwrite their fields.
    FillPayload(r.data(), length, id, salt);
    EncodeFixed32(r.data() + f.idOffset, id);
    SetVariableRecordLength(layout, r.data(), length, 0);
    out.push_back(std::move(r));
  }
  return out;
}

void GenerateInstallation(const std::string& root, const InstallationShape& shape) {
  // The trailing slash is needed because file names are appended to it directly.
  const std::string dir = root + "/" + kDatabaseSubdir + "/";
  fs::create_directories(dir);
  for (const DatabaseDescriptor& d : UpdatedDatabases()) {
    const std::uint8_t type = d.typeId;
    // Type 21 gets parts, summaries and the extra table from its own writer; the other types are
    // one main file and one companion each.
    if (type == 21) {
      WriteSplitType21(dir, shape.type21Records, shape.extraRecords);
      continue;
    }
    const std::uint32_t count = CountOf(type, shape);
    WriteFixedFile(dir + d.MainName(),
                   {kFullMain, type, d.vqiMode, d.mainRecordSize, HeaderKind::kLong},
                   TableRecords(d.mainRecordSize, 0, count, 0));
    WriteCompanion(dir + d.CompanionName(), type, kFullCompanion, d.vqrMode,
                   d.installedCompanionHeader, Range(0, count), 0);
  }
  WriteStamp(dir + "vq120011.con", kInstalledVersion, "20260101");
}

std::vector<std::string> GenerateIncrementalPackages(const std::string& dir,
                                                     const InstallationShape& shape,
                                                     std::uint32_t replaced,
                                                     std::uint32_t appended) {
  // Names are appended to dir as it stands, so it has to end with a separator.
  fs::create_directories(dir);
  std::vector<std::string> mains;
  for (const DatabaseDescriptor& d : UpdatedDatabases()) {
    const std::uint8_t type = d.typeId;
    const std::uint32_t count = CountOf(type, shape);
    const std::uint32_t spread = std::min<std::uint32_t>(count, 1000000);
    std::vector<std::uint32_t> ids;
    // 100 replacements over 1,000,000 ids step by 10000: 7, 10007, up to 990007. The step has to
    // be above 7 to keep the last id below count, and a step of 0 would repeat id 7. With no
    // replacements the division is not reached.
    for (std::uint32_t k = 0; k < replaced; ++k) ids.push_back(k * (spread / replaced) + 7);
    // New ids start at count, the first one the installation lacks, which keeps the list
    // ascending.
    for (std::uint32_t k = 0; k < appended; ++k) ids.push_back(count + k);
    const std::string main = dir + d.stem + "_inc" + kMainTableExtension;
    WriteFixedFile(main, {kIncrementalMain, type, 0x11, d.mainRecordSize, HeaderKind::kLong},
                   RecordsWithIds(d.mainRecordSize, ids, 7));
    // The companion's path is derived from the main name, so the "_inc" suffix and extension above
    // must remain a form that function accepts.
    const std::string companion = *IncrementalCompanionPathOf(main);
    // Takes the package header kind, where the full packages use the installed one; the mode for
    // fixed-size companions differs between the two sets as well.
    WriteCompanion(companion, type, kIncrementalCompanion, d.IsList() ? 0x13 : 0x01,
                   d.packageCompanionHeader, ids, 7);
    mains.push_back(main);
  }
  WriteStamp(dir + "vq120011.con", kPackageVersion, "20260201");
  return mains;
}

std::vector<std::string> GenerateFullPackages(const std::string& dir,
                                              const InstallationShape& shape) {
  fs::create_directories(dir);
  std::vector<std::string> mains;
  for (const DatabaseDescriptor& d : UpdatedDatabases()) {
    const std::uint8_t type = d.typeId;
    const std::uint32_t count = CountOf(type, shape);
    const std::string main = dir + d.stem + "_full" + kMainTableExtension;
    // Type 21 is a single unsplit file here, so all its records are in memory at once, unlike in
    // WriteSplitType21.
    WriteFixedFile(main, {kFullMain, type, 0x11, d.mainRecordSize, HeaderKind::kLong},
                   TableRecords(d.mainRecordSize, 0, count, 9));
    const std::string companion = *FullCompanionPathOf(main);
    WriteCompanion(companion, type, kFullCompanion, d.IsList() ? 0x13 : 0x11,
                   d.installedCompanionHeader, Range(0, count), 9);
    mains.push_back(main);
  }
  WriteStamp(dir + "vq120011.con", kPackageVersion, "20260201");
  return mains;
}

std::uint64_t TreeBytes(const std::string& dir) {
  std::uint64_t total = 0;
  // Descends into subdirectories; a missing directory throws filesystem_error rather than counting
  // as 0.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

std::uint64_t Type21Bytes(const std::string& root) {
  std::uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(root + "/" + kDatabaseSubdir + "/")) {
    const std::string name = e.path().filename().string();
    // rfind from position 0 tests for a prefix. The dot belongs to it, so a longer stem that
    // begins with the same characters is not counted.
    if (e.is_regular_file() && name.rfind("vq100006.", 0) == 0) total += e.file_size();
  }
  return total;
}

}  // namespace vq::bench
