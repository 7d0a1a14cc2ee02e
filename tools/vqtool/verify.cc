#include "vqtool/verify.h"

#include <filesystem>

#include "entry/stamps.h"
#include "platform/platform.h"
#include "platform/ini_file.h"
#include "recordstore/record_file.h"
#include "vqtool/installation.h"

namespace vq::tool {

namespace fs = std::filesystem;

bool VerifyReport::Ok() const {
  if (!problems.empty()) return false;
  for (const VerifyDatabaseResult& d : databases) {
    if (!d.problems.empty()) return false;
  }
  return true;
}

std::vector<std::string> VerifyReport::AllProblems() const {
  std::vector<std::string> all = problems;
  for (const VerifyDatabaseResult& d : databases) {
    for (const std::string& p : d.problems) all.push_back(ShapeOf(d.typeId).stem + ": " + p);
  }
  return all;
}

namespace {

std::string Hex32(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", v);
  return b;
}

void CheckDatabase(const std::string& dir, const std::string& stamp, bool haveStamp,
                   const DatabaseShape& s, VerifyDatabaseResult* out) {
  auto& problems = out->problems;
  bool missing = false;
  for (const std::string& name : {s.MainName(), s.CompanionName()}) {
    if (!fs::exists(dir + name)) {
      problems.push_back(name + " is missing");
      missing = true;
    }
  }
  if (missing) return;

  const DatabaseRecords db = ReadDatabase(dir, s);
  out->mainRecords = db.main.size();
  out->companionRecords = db.companion.size();
  out->split = db.split;
  if (db.loadError != 0) {
    problems.push_back("does not load: " + db.loadErrorText + " (" + std::to_string(db.loadError) +
                       " " + CodeText(db.loadError) + ")");
  } else {
    if (db.main.size() != db.companion.size()) {
      problems.push_back("main table holds " + std::to_string(db.main.size()) +
                         " records, companion table " + std::to_string(db.companion.size()));
    }
    const std::uint32_t base = db.split ? 0 : BaseOf(db.idMark);
    for (std::size_t i = 0; i < db.main.size(); ++i) {
      if (FixedId(db.main[i]) != base + i) {
        problems.push_back("main record " + std::to_string(i) + " has id " +
                           std::to_string(FixedId(db.main[i])) + ", expected " +
                           std::to_string(base + i) + " (ids dense from " + std::to_string(base) +
                           ")");
        break;
      }
    }
  }

  const std::vector<std::string> files = DatabaseFileNames(dir, s);
  out->files = files.size();
  const std::uint32_t parts = db.split ? (db.idMark + kRecordsPerPart - 1) / kRecordsPerPart : 0;
  for (const std::string& name : files) {
    const std::size_t underscore = name.rfind('_');
    if (underscore != std::string::npos && name.find('.') < underscore) {
      const unsigned long part = std::stoul(name.substr(underscore + 1));
      if (!db.split || part >= parts) problems.push_back(name + " is a part file beyond the table");
    }
    try {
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
  std::vector<std::string> names = {s.MainName(), s.CompanionName()};
  if (s.IsSplit()) names.push_back(kExtraTableName);
  for (const std::string& name : names) {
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

VerifyReport VerifyInstallation(const std::string& root, const ProgressFn& progress) {
  VerifyReport report;
  const std::string dir = DatabaseDirOf(root);
  const std::string stamp = LocalStampOf(root);
  if (!fs::is_directory(dir)) {
    report.problems.push_back(dir + " is not a directory");
    return report;
  }
  const bool haveStamp = fs::exists(stamp);
  if (haveStamp) {
    report.version = IniFileReadString(kHeaderSection, kVersionKey, "", 100, stamp);
    report.time = IniFileReadString(kHeaderSection, kTimeKey, "", 100, stamp);
    report.lastError = IniFileReadString(kHeaderSection, kLastErrorKey, "", 100, stamp);
  } else {
    report.problems.push_back("no local stamp file " + stamp);
  }
  const auto& shapes = AllShapes();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (progress) progress("verify " + shapes[i].stem, i, shapes.size());
    VerifyDatabaseResult r;
    r.typeId = shapes[i].typeId;
    CheckDatabase(dir, stamp, haveStamp, shapes[i], &r);
    report.databases.push_back(std::move(r));
  }
  if (progress) progress("verify", shapes.size(), shapes.size());
  return report;
}

}  // namespace vq::tool
