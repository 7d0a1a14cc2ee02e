/*
 * Builds a throw-away root holding a database directory and a package directory, runs updates on
 * it and captures the resulting files for comparison. Each database or package is a pair of files,
 * a .vqi main file and a .vqr companion, filled with the same ids and salt so that the two agree.
 * Record contents depend only on size or layout, id and salt, so a test can rebuild the bytes it
 * expects. A test installs databases, writes packages, calls Run and then compares Files()
 * snapshots; Restore() puts an earlier snapshot back for another run.
 */
#include "support/installation.h"

#include <cstring>
#include <filesystem>
#include <memory>

#include "entry/update_run.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "ini/ini_profile.h"
#include "storage/record_cipher.h"
#include "support/test_env.h"
#include "updaters/databases.h"
#include "vq_build_settings.h"
#include "vqupdate/vqupdate.h"

namespace vq::test {

namespace {

// The type must be one that FindDatabase knows, since the result is dereferenced at once.
const DatabaseDescriptor& Descriptor(std::uint8_t type) { return *FindDatabase(type); }

// The descriptor decides the form: list databases get variable-length records, the others fixed
// ones. `header` matters only for the fixed form.
void WriteCompanionFile(const std::string& path, std::uint8_t type, std::uint8_t kind,
                        std::uint8_t mode, const std::vector<std::uint32_t>& ids, HeaderKind header,
                        std::uint32_t salt) {
  const DatabaseDescriptor& row = Descriptor(type);
  if (row.IsList()) {
    std::vector<Bytes> records;
    // Lengths vary from 16 to 55 bytes, so records do not all start at even steps: id 30 with salt
    // 15 gives 16 + 45 % 40 = 21. ListRecord raises a length that is below the layout's minimum.
    for (std::uint32_t id : ids)
      records.push_back(ListRecord(row.layout, id, 16 + (id + salt) % 40, salt));
    WriteListFile(path, kind, type, mode, row.layout, records);
  } else {
    Bytes records;
    for (std::uint32_t id : ids) {
      Bytes r = FixedRecord(row.companionRecordSize, id, salt);
      records.insert(records.end(), r.begin(), r.end());
    }
    WriteFixedFile(path, {kind, type, mode, row.companionRecordSize, header}, records);
  }
}

std::vector<std::uint32_t> Range(std::uint32_t count) {
  std::vector<std::uint32_t> ids(count);
  for (std::uint32_t i = 0; i < count; ++i) ids[i] = i;
  return ids;
}

}  // namespace

// Applied to the snapshots from before and after a failed run, this makes them compare equal when
// "lasterror" is all that changed in the stamp file. The snapshot itself is not modified.
std::string StampWithoutErrorCounts(const Snapshot& snapshot) {
  const auto it = snapshot.find("vq120011.con");
  const std::string text =
      it == snapshot.end() ? "" : std::string(it->second.begin(), it->second.end());
  return IniWriteValue(text, "HEADER", "lasterror", "-");
}

// The first pass reports names that b lacks or holds with other bytes, the second only names that
// a lacks, so no name appears twice. With a = {x:1, y:2} and b = {y:3, z:4} the result is x, y, z.
std::vector<std::string> DifferingFiles(const Snapshot& a, const Snapshot& b, bool withStampFile) {
  std::vector<std::string> names;
  auto skip = [&](const std::string& name) { return !withStampFile && name == "vq120011.con"; };
  for (const auto& [name, bytes] : a) {
    if (skip(name)) continue;
    auto it = b.find(name);
    if (it == b.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : b) {
    if (!skip(name) && a.find(name) == a.end()) names.push_back(name);
  }
  return names;
}

Installation::Installation(const std::string& version) {
  // TempDir's path ends with '/', which is cut off here because the directory getters add their
  // own. They all build on root_, so it must be set before they are used.
  root_ = dir_.path().substr(0, dir_.path().size() - 1);
  // The directories must exist before the stamp file is written into one of them.
  std::filesystem::create_directories(DatabaseDir());
  std::filesystem::create_directories(PackageDir());
  IniFileWriteString("HEADER", "DataFileVersion", version, LocalStamp());
  IniFileWriteString("HEADER", "DataFileTime", "20260101", LocalStamp());
}

std::string Installation::Stem(std::uint8_t type) const { return Descriptor(type).stem; }

// Both files get ids 0 to count - 1. Installing a type again rewrites the pair under the same
// names.
void Installation::InstallType(std::uint8_t type, std::uint32_t count, std::uint32_t salt) {
  const DatabaseDescriptor& d = Descriptor(type);
  WriteFixedFile(DatabaseDir() + Stem(type) + ".vqi",
                 {kFullMain, type, d.vqiMode, d.mainRecordSize},
                 FixedRecords(d.mainRecordSize, 0, count, salt));
  WriteCompanionFile(DatabaseDir() + Stem(type) + ".vqr", type, kFullCompanion, d.vqrMode,
                     Range(count), d.installedCompanionHeader, salt);
}

// The split is made by the product's own updater, through a load, a save and a finish in that
// order. Call it after InstallType(21, ...), which writes the unsplit form.
void Installation::SplitType21() {
  const std::unique_ptr<DatabaseUpdater> updater = MakeUpdater(FixtureEnv(), 21, DatabaseDir());
  updater->LoadDatabase(MissingFiles::kCreateEmpty);
  updater->SaveDatabase();
  updater->FinishUpdate(true);
}

// Everything is installed with salt 0, so a package with salt 1, say, carries different payloads
// for the same ids.
void Installation::InstallAll(std::uint32_t count) {
  for (const DatabaseDescriptor& database : UpdatedDatabases()) InstallType(database.typeId, count);
}

std::string Installation::FullPackage(std::uint8_t type, std::uint32_t count, std::uint32_t salt,
                                      const std::string& name) {
  const DatabaseDescriptor& row = Descriptor(type);
  const std::string main = PackageDir() + (name.empty() ? Stem(type) + "_full" : name) + ".vqi";
  WriteFixedFile(main, {kFullMain, type, 0x11, row.mainRecordSize},
                 FixedRecords(row.mainRecordSize, 0, count, salt));
  std::string companion = main;
  // Only the last letter differs between the pair: "a.vqi" gets the companion "a.vqr".
  companion.back() = 'r';
  WriteCompanionFile(companion, type, kFullCompanion, row.IsList() ? 0x13 : 0x11, Range(count),
                     row.installedCompanionHeader, salt);
  return main;
}

// Records follow the order of `ids` in both files, and repeated ids are written repeatedly. An
// empty list gives files without records.
std::string Installation::IncrementalPackage(std::uint8_t type,
                                             const std::vector<std::uint32_t>& ids,
                                             std::uint32_t salt, const std::string& name) {
  const DatabaseDescriptor& row = Descriptor(type);
  const std::string main = PackageDir() + (name.empty() ? Stem(type) + "_inc" : name) + ".vqi";
  Bytes records;
  for (std::uint32_t id : ids) {
    Bytes r = FixedRecord(row.mainRecordSize, id, salt);
    records.insert(records.end(), r.begin(), r.end());
  }
  WriteFixedFile(main, {kIncrementalMain, type, 0x11, row.mainRecordSize}, records);
  std::string companion = main;
  companion.back() = 'r';
  WriteCompanionFile(companion, type, kIncrementalCompanion, row.IsList() ? 0x13 : 0x01, ids,
                     row.packageCompanionHeader, salt);
  return main;
}

// The checksums are written as given, not computed from the package files, so a test can also
// supply wrong ones.
void Installation::WritePackageStamp(const std::string& version, const std::string& time,
                                     const std::map<std::string, std::string>& checksums) {
  IniFileWriteString("HEADER", "DataFileVersion", version, PackageStamp());
  IniFileWriteString("HEADER", "DataFileTime", time, PackageStamp());
  for (const auto& [file, value] : checksums)
    IniFileWriteString("vq00000010", file, value, PackageStamp());
}

int Installation::Run(const std::vector<std::string>& packages) const {
  return Run(packages, nullptr);
}

int Installation::Run(const std::vector<std::string>& packages, UpdateReport* report,
                      const ProgressHook& progress) const {
  UpdateOptions options{};
  options.packageCount = static_cast<std::uint32_t>(packages.size());
  std::vector<PackageEntry> entries(packages.size());
  for (std::size_t i = 0; i < packages.size(); ++i) {
    // Zeroing the entry and copying at most one byte less than the field holds keeps the path
    // terminated. A longer path is cut short.
    std::memset(&entries[i], 0, sizeof entries[i]);
    std::strncpy(entries[i].path, packages[i].c_str(), sizeof entries[i].path - 1);
  }
  // The exported function takes no thread count, report or hook, so it is used only when none of
  // them is asked for.
  if (threads_ == 0 && report == nullptr && !progress) {
    return UpDate(root_.c_str(), &options, entries.data(), 0, 0);
  }
  // What UpDate does, with the thread count, report and hook set: nothing escapes.
  try {
    // The current platform is looked up on each run, so one installed by ScopedPlatform takes
    // effect here, while record files built through FixtureEnv() bypass it. The cipher is declared
    // before the env that uses it and so outlives it.
    RecordCipher cipher(settings::kCipherPassPhrase);
    const UpdateEnv env{*CurrentPlatform(), cipher, threads_, progress};
    return RunUpdate(env, root_.c_str(), &options, entries.data(), report);
  } catch (...) {
    return 1;
  }
}

std::string Installation::LocalValue(const std::string& section, const std::string& key) const {
  // "<missing>" is the fallback for an absent key, which lets a test tell it from an empty value.
  return IniFileReadString(section, key, "<missing>", 256, LocalStamp());
}

// Subdirectories are neither listed nor entered. The map sorts the names, so the order of
// directory iteration does not matter.
Snapshot Installation::Files() const {
  Snapshot files;
  for (const auto& entry : std::filesystem::directory_iterator(DatabaseDir())) {
    // The run's lock file stays between runs and holds nothing.
    const std::string name = entry.path().filename().string();
    if (entry.is_regular_file() && name != "vqupdate.lock")
      files[name] = ReadFileBytes(entry.path().string());
  }
  return files;
}

void Installation::Restore(const Snapshot& snapshot) const {
  for (const auto& entry : std::filesystem::directory_iterator(DatabaseDir())) {
    // Owner rights are added first because a read-only entry may refuse removal on some systems.
    // The loop takes every entry, the lock file and subdirectories included.
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add);
    std::filesystem::remove_all(entry.path());
  }
  // A snapshot holds names and bytes only, so earlier file permissions are not brought back.
  for (const auto& [name, bytes] : snapshot) WriteFileBytes(DatabaseDir() + name, bytes);
}

}  // namespace vq::test
