// Pair 5: Load followed by Save of 100,000 records, for each family of
// record sets and each cipher mode it takes, against a plain read and write
// of the same file. Both sides write a new file in the same directory.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "bench_groups.h"
#include "harness.h"
#include "installation_gen.h"
#include "platform/platform.h"
#include "recordstore/fixed_table.h"
#include "recordstore/variable_list.h"
#include "storage/record_cipher.h"
#include "vq_build_settings.h"
#include "support/test_env.h"

namespace vq::bench {

namespace {

constexpr char kGroup[] = "5 Load+Save of 100,000 records vs plain read+write";
constexpr std::uint32_t kRecords = 100000;

enum class Family { kMain, kCompanion, kList };

struct Case {
  const char* label;
  Family family;
  std::uint32_t recordSize;  // fixed-size families
  HeaderKind header;
  RecordLayout layout;  // lists
  std::uint8_t type;
  std::uint8_t mode;
};

// Main tables as types 21/37/47 keep them, the type-21 companion (24-byte
// records, short header; 16-byte records for mode 2, which needs whole
// 16-byte units), and the type-42 list; the compressed rows are the forms
// packages arrive in.
constexpr Case kCases[] = {
    {"main 32 B (type 21), mode 0", Family::kMain, kWideMainRecordSize, HeaderKind::kLong,
     RecordLayout::kA, 21, 0x00},
    {"main 32 B (type 21), mode 1", Family::kMain, kWideMainRecordSize, HeaderKind::kLong,
     RecordLayout::kA, 21, 0x01},
    {"main 32 B (type 47), mode 2", Family::kMain, kWideMainRecordSize, HeaderKind::kLong,
     RecordLayout::kA, 47, 0x02},
    {"main 32 B (type 21), mode 3", Family::kMain, kWideMainRecordSize, HeaderKind::kLong,
     RecordLayout::kA, 21, 0x03},
    {"main 32 B (type 21), mode 4", Family::kMain, kWideMainRecordSize, HeaderKind::kLong,
     RecordLayout::kA, 21, 0x04},
    {"main 32 B (type 21), mode 1 compressed", Family::kMain, kWideMainRecordSize,
     HeaderKind::kLong, RecordLayout::kA, 21, 0x11},
    {"companion 24 B (type 21), mode 0", Family::kCompanion, 24, HeaderKind::kShort,
     RecordLayout::kA, 21, 0x00},
    {"companion 24 B (type 21), mode 1", Family::kCompanion, 24, HeaderKind::kShort,
     RecordLayout::kA, 21, 0x01},
    {"companion 16 B (type 43), mode 2", Family::kCompanion, 16, HeaderKind::kLong,
     RecordLayout::kA, 43, 0x02},
    {"companion 24 B (type 21), mode 3", Family::kCompanion, 24, HeaderKind::kShort,
     RecordLayout::kA, 21, 0x03},
    {"companion 24 B (type 21), mode 4", Family::kCompanion, 24, HeaderKind::kShort,
     RecordLayout::kA, 21, 0x04},
    {"companion 24 B (type 21), mode 1 compressed", Family::kCompanion, 24, HeaderKind::kShort,
     RecordLayout::kA, 21, 0x11},
    {"list B (type 42), mode 0", Family::kList, 0, HeaderKind::kLong, RecordLayout::kB, 42, 0x00},
    {"list B (type 42), mode 3", Family::kList, 0, HeaderKind::kLong, RecordLayout::kB, 42, 0x03},
    {"list B (type 42), mode 4", Family::kList, 0, HeaderKind::kLong, RecordLayout::kB, 42, 0x04},
    {"list B (type 42), mode 0 compressed", Family::kList, 0, HeaderKind::kLong, RecordLayout::kB,
     42, 0x10},
};

std::unique_ptr<FixedTable> MakeTable(const Case& c) {
  if (c.family == Family::kMain) {
    return std::make_unique<RecordTable>(FixtureEnv(), c.recordSize,
                                         TableIdentity{kFullMain, c.type, c.mode});
  }
  return std::make_unique<CompanionTable>(FixtureEnv(), c.recordSize, c.header,
                                          TableIdentity{kFullCompanion, c.type, c.mode});
}

// The record set's Load of `from` followed by its Save to `to`, as an
// updater loads and saves a database.
void LoadSave(const Case& c, const std::string& from, const std::string& to) {
  if (c.family == Family::kList) {
    VariableRecordList list(FixtureEnv(), c.layout, TableIdentity{kFullCompanion, c.type, c.mode});
    list.Load(from);
    Check(list.Count() == kRecords, "list lost records");
    list.Save(to);
    return;
  }
  std::unique_ptr<FixedTable> t = MakeTable(c);
  t->Load(from);
  Check(t->Count() == kRecords, "table lost records");
  t->Save(to);
}

// Writes the source file; returns the length of its records unencoded.
std::uint64_t WriteSource(const Case& c, const std::string& path) {
  if (c.family == Family::kList) {
    std::vector<std::uint32_t> ids(kRecords);
    for (std::uint32_t i = 0; i < kRecords; ++i) ids[i] = i;
    VariableRecordList list(FixtureEnv(), c.layout, TableIdentity{kFullCompanion, c.type, c.mode});
    list.MarkReady();
    list.MutableRecords() = ListRecords(c.layout, ids, 0);
    std::uint64_t length = 0;
    for (const auto& r : list.Records()) length += r.size();
    Check(list.Save(path) == c.mode, "list did not compress");
    return length;
  }
  std::unique_ptr<FixedTable> t = MakeTable(c);
  t->MarkReady();
  t->AssignRecords(TableRecords(c.recordSize, 0, kRecords, 0));
  Check(t->Save(path, true) == c.mode, "table did not compress");
  return std::uint64_t{kRecords} * c.recordSize;
}

// A plain copy through a buffer of the whole file: read it, write it.
void PlainReadWrite(const std::string& from, const std::string& to, std::vector<char>* buffer) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  Check(in != nullptr, "cannot open " + from);
  std::fseek(in, 0, SEEK_END);
  const long size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);
  buffer->resize(static_cast<std::size_t>(size));
  Check(std::fread(buffer->data(), 1, buffer->size(), in) == buffer->size(), "short read");
  std::fclose(in);
  std::FILE* out = std::fopen(to.c_str(), "wb");
  Check(out != nullptr, "cannot create " + to);
  Check(std::fwrite(buffer->data(), 1, buffer->size(), out) == buffer->size(), "short write");
  Check(std::fclose(out) == 0, "cannot close " + to);
}

}  // namespace

void RunRecordFileBenches() {
  const std::string dir = GetOptions().workDir + "/recordfiles/";
  std::filesystem::create_directories(dir);
  // The plain copy does not flush to the disk either: both sides measure
  // their work up to the page cache.
  SetCurrentPlatform(NativePlatform(Durability::kLeaveToKernel));

  for (const Case& c : kCases) {
    if (!Selected(kGroup, c.label)) continue;
    const std::string source = dir + "source.bin";
    const std::string ours = dir + "ours.bin";
    const std::string plain = dir + "plain.bin";
    const double bytes = static_cast<double>(WriteSource(c, source));
    const std::uint64_t fileSize = std::filesystem::file_size(source);
    std::vector<char> buffer;
    const PairTiming t = TimePair([&] { LoadSave(c, source, ours); },
                                  [&] { PlainReadWrite(source, plain, &buffer); });
    Result r = PairRow(kGroup, c.label, "fread + fwrite of the file", bytes, t, std::nullopt);
    r.note = "records " + std::to_string(static_cast<std::uint64_t>(bytes)) + " bytes, file " +
             std::to_string(fileSize) + " bytes";
    Report(r);
    std::filesystem::remove(source);
    std::filesystem::remove(ours);
    std::filesystem::remove(plain);
  }
}

}  // namespace vq::bench
