/*
 * Builds made-up installations from a seed and derives later versions from them by controlled
 * changes. GenerateSample gives each updatable database its own random stream through TypeSeed,
 * and MakeDatabase draws main and companion records from that stream in id order. NextVersion
 * copies an installation and runs ChangeDatabase on its databases, again with one stream per type.
 * The bytes depend on the sequence of draws, so adding, dropping or reordering an rng call changes
 * what a given seed yields from that point on.
 */
#include "vqtool/sample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "storage/coding.h"

namespace vq::tool {

namespace {

// Records per database at scale 1; type 21 is by far the largest.
std::uint32_t BaseCount(std::uint8_t type) {
  switch (type) {
    case 21:
      return 60000;
    case 25:
      return 6000;
    case 26:
      return 1500;
    case 27:
      return 1800;
    case 35:
      return 3000;
    case 36:
      return 2500;
    case 37:
      return 2000;
    case 38:
      return 1600;
    case 39:
      return 2200;
    case 42:
      return 1700;
    case 43:
      return 4000;
    case 44:
      return 2400;
    case 45:
      return 3500;
    case 46:
      return 2000;
    case 47:
      return 5000;
    default:
      return 1000;
  }
}

constexpr std::uint32_t kExtraRecords = 64;

const char* const kFamilies[] = {"Trojan", "Worm",   "Backdoor", "Exploit",
                                 "Virus",  "Adware", "Dropper",  "Rootkit"};
const char* const kPlatforms[] = {"Win32", "W97M", "JS", "VBS", "DOS", "PE", "HTML", "Linux"};

// Mixes the type id into the seed, so a different record count in one database leaves the draws of
// the others unchanged. Seed 1 and type 21 give 1000003 + 166299 + 17 = 1166319.
std::uint64_t TypeSeed(std::uint64_t seed, std::uint8_t type) {
  return seed * 1000003u + type * 7919u + 17u;
}

void FillRandom(SampleRng& rng, std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) p[i] = rng.Byte();
}

// A signature name such as "Trojan.Win32.Agent.3f2a", as the list records carry.
std::string SignatureName(SampleRng& rng, std::uint32_t id) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%s.%s.Gen.%x", kFamilies[rng.Below(8)],
                kPlatforms[rng.Below(8)], static_cast<unsigned>(id * 2654435761u >> 16));
  return buffer;
}

}  // namespace

// A negative scale counts as 0, and a result that rounds to 0 is raised to 1. Type 26 at scale
// 0.0001 gives 0.15, rounds to 0 and ends up with 1 record.
std::uint32_t SampleCount(const DatabaseDescriptor& shape, double scale) {
  const double n = std::llround(BaseCount(shape.typeId) * std::max(scale, 0.0));
  return static_cast<std::uint32_t>(std::max(1.0, n));
}

Bytes MakeMainRecord(const DatabaseDescriptor& shape, std::uint32_t id, SampleRng& rng) {
  Bytes r(shape.mainRecordSize, 0);
  EncodeFixed32(r.data(), id);
  // Now and then a withdrawn signature: the id, 'd' and zeros.
  if (rng.Chance(0.01)) {
    r[4] = 0x64;
    return r;
  }
  FillRandom(rng, r.data() + 4, r.size() - 4);
  // Byte 4 with 0x64 marks the withdrawn form above, so a live record that happens to draw it is
  // moved to 0x65.
  if (r[4] == 0x64) r[4] = 0x65;
  return r;
}

Bytes MakeCompanionRecord(const DatabaseDescriptor& shape, std::uint32_t id, SampleRng& rng) {
  if (!shape.IsList()) {
    Bytes r(shape.companionRecordSize);
    EncodeFixed32(r.data(), id);
    FillRandom(rng, r.data() + 4, r.size() - 4);
    return r;
  }
  const LayoutFields& f = FieldsOf(shape.layout);
  const std::uint32_t length = f.minimumLength + 8 + static_cast<std::uint32_t>(rng.Below(120));
  Bytes r(length);
  // The random fill has to come first: the name, the id and the length are then written over it,
  // and a later fill would destroy them.
  FillRandom(rng, r.data(), r.size());
  const std::string name = SignatureName(rng, id);
  // One byte is kept back for the terminating zero. The shortest record leaves 7 bytes for the
  // name, so "Trojan.Win32.Gen.9e37" would be cut to "Trojan." there.
  const std::size_t room = length - f.minimumLength - 1;
  const std::size_t n = std::min(room, name.size());
  std::memcpy(r.data() + f.minimumLength, name.data(), n);
  r[f.minimumLength + n] = 0;
  EncodeFixed32(r.data() + f.idOffset, id);
  // Only layout D has a byte beside its length to fill.
  if (shape.layout == RecordLayout::kD) {
    SetVariableRecordLength(shape.layout, r.data(), length, rng.Byte());
  } else {
    SetVariableRecordLength(shape.layout, r.data(), length);
  }
  return r;
}

Bytes MakeExtraRecord(std::uint32_t id, SampleRng& rng) {
  Bytes r(kExtraTableRecordSize);
  EncodeFixed32(r.data(), id);
  FillRandom(rng, r.data() + 4, r.size() - 4);
  return r;
}

// Ids equal positions in both tables, the density that RecordProblems checks and AppendSome
// continues. The count does not enter the draws, so a smaller database from the same stream start
// is a prefix of a larger one.
DatabaseRecords MakeDatabase(const DatabaseDescriptor& shape, std::uint32_t count, SampleRng& rng) {
  DatabaseRecords db;
  db.typeId = shape.typeId;
  db.present = true;
  db.main.reserve(count);
  db.companion.reserve(count);
  for (std::uint32_t id = 0; id < count; ++id) {
    db.main.push_back(MakeMainRecord(shape, id, rng));
    db.companion.push_back(MakeCompanionRecord(shape, id, rng));
  }
  return db;
}

InstallationRecords GenerateSample(const SampleOptions& options) {
  InstallationRecords out;
  out.version = options.version;
  out.time = options.time;
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    SampleRng rng(TypeSeed(options.seed, s.typeId));
    DatabaseRecords db = MakeDatabase(s, SampleCount(s, options.scale), rng);
    if (s.IsSplit()) {
      // No package carries the extra table: it depends on the seed alone, so
      // samples of one seed at any scale can be updated into each other.
      SampleRng extraRng(TypeSeed(options.seed, 3));
      for (std::uint32_t id = 0; id < kExtraRecords; ++id)
        db.extra.push_back(MakeExtraRecord(id, extraRng));
    }
    out.databases[s.typeId] = std::move(db);
  }
  return out;
}

InstallationRecords WriteSample(const std::string& root, const SampleOptions& options,
                                const ProgressFn& progress) {
  InstallationRecords records = GenerateSample(options);
  WriteInstallation(root, records, progress);
  return records;
}

const char* ChangeName(Change change) {
  switch (change) {
    case Change::kNone:
      return "none";
    case Change::kReplace:
      return "replace";
    case Change::kAppend:
      return "append";
    case Change::kReplaceAndAppend:
      return "replace+append";
    case Change::kShrink:
      return "shrink";
    case Change::kReorder:
      return "reorder";
    case Change::kRegenerate:
      return "regenerate";
    case Change::kEmpty:
      return "empty";
  }
  return "?";
}

namespace {

// Redraws about a fiftieth of the records in place: 3000 records give 60 to 62 draws, and a
// position can be drawn twice. Ids are read back from the old records, because after a reorder a
// companion's position no longer tells its id.
void ReplaceSome(const DatabaseDescriptor& s, SampleRng& rng, DatabaseRecords* db) {
  const std::size_t n = db->main.size();
  if (n == 0) return;
  const std::size_t k = std::max<std::size_t>(1, n / 50) + rng.Below(3);
  for (std::size_t j = 0; j < k; ++j) {
    const std::size_t i = rng.Below(n);
    const std::uint64_t what = rng.Below(3);  // main, companion, both
    if (what != 1) db->main[i] = MakeMainRecord(s, FixedId(db->main[i]), rng);
    if (what != 0 && i < db->companion.size())
      db->companion[i] = MakeCompanionRecord(s, CompanionId(s, db->companion[i]), rng);
  }
}

void AppendSome(const DatabaseDescriptor& s, SampleRng& rng, DatabaseRecords* db) {
  const std::size_t k = std::max<std::size_t>(1, db->main.size() / 100) + rng.Below(3);
  for (std::size_t j = 0; j < k; ++j) {
    // The table size is the next free id as long as ids are dense from 0; it is read anew in each
    // turn because the push below raises it.
    const std::uint32_t id = static_cast<std::uint32_t>(db->main.size());
    db->main.push_back(MakeMainRecord(s, id, rng));
    db->companion.push_back(MakeCompanionRecord(s, id, rng));
  }
}

}  // namespace

void ChangeDatabase(const DatabaseDescriptor& s, Change change, SampleRng& rng,
                    DatabaseRecords* db) {
  const std::size_t n = db->main.size();
  switch (change) {
    case Change::kNone:
      return;
    case Change::kReplace:
      ReplaceSome(s, rng, db);
      return;
    case Change::kAppend:
      AppendSome(s, rng, db);
      return;
    case Change::kReplaceAndAppend:
      ReplaceSome(s, rng, db);
      AppendSome(s, rng, db);
      return;
    case Change::kShrink: {
      // At least one record goes when there are any, and k cannot exceed n: 10 records lose 1, 100
      // lose 5.
      const std::size_t k = n == 0 ? 0 : std::max<std::size_t>(1, n / 20);
      db->main.resize(n - k);
      db->companion.resize(std::min(db->companion.size(), n - k));
      return;
    }
    case Change::kReorder: {
      if (db->companion.size() < 2) return;
      const std::size_t i = rng.Below(db->companion.size());
      // Drawing from one position fewer and stepping over i gives a partner that differs from i.
      // With 5 records and i = 2, draws 0 to 3 become 0, 1, 3 and 4.
      std::size_t j = rng.Below(db->companion.size() - 1);
      if (j >= i) ++j;
      std::swap(db->companion[i], db->companion[j]);
      return;
    }
    case Change::kRegenerate: {
      // The new count differs from the old in every case: 100 records become 75, 2 become 1, and a
      // table of 1 or 0 grows by one.
      const std::uint32_t count =
          static_cast<std::uint32_t>(n > 1 ? n - std::max<std::size_t>(1, n / 4) : n + 1);
      DatabaseRecords fresh = MakeDatabase(s, count, rng);
      db->main = std::move(fresh.main);
      db->companion = std::move(fresh.companion);
      return;
    }
    case Change::kEmpty:
      db->main.clear();
      db->companion.clear();
      return;
  }
}

// The seed should differ from the one the base was generated with: a regenerated type would
// otherwise repeat the base's draws and come out as a shorter copy of it. Extra tables pass
// through unchanged, since ChangeDatabase leaves them alone.
InstallationRecords NextVersion(const InstallationRecords& base,
                                const NextVersionOptions& options) {
  InstallationRecords next = base;
  next.version = options.version;
  next.time = options.time;
  for (auto& [type, db] : next.databases) {
    SampleRng rng(TypeSeed(options.seed, type));
    const Change change =
        options.regenerate.count(type) ? Change::kRegenerate : Change::kReplaceAndAppend;
    ChangeDatabase(UpdatedDatabaseOf(type), change, rng, &db);
  }
  return next;
}

}  // namespace vq::tool
