/*
 * Reads an installation's database files into record lists, writes such lists back as files, and
 * compares, copies and fingerprints them. ReadDatabase takes the main file's header first, because
 * it decides whether the records come from one pair of tables or from part files. WriteDatabase
 * goes the other way and lets the updater do the splitting. Paths come from DatabaseDirOf, whose
 * result ends in a separator so that file names can be appended directly. Read failures are kept
 * in the records as loadError, while failures to write or copy are thrown.
 */
#include "vqtool/installation.h"

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "common/virus_exception.h"
#include "entry/stamps.h"
#include "entry/update_run.h"
#include "platform/platform.h"
#include "ini/ini_file.h"
#include "recordstore/file_names.h"
#include "recordstore/record_file.h"
#include "updaters/databases.h"
#include "updaters/split_updater.h"

namespace vq::tool {

namespace fs = std::filesystem;

// Counts main records only; companion and extra records are left out.
std::size_t InstallationRecords::TotalRecords() const {
  std::size_t n = 0;
  for (const auto& [type, db] : databases) n += db.main.size();
  return n;
}

// "/srv/a//" becomes "/srv/a". The last remaining character is kept, so a root of "/" does not
// turn into an empty string.
std::string TrimRoot(const std::string& root) {
  std::string r = root;
  while (r.size() > 1 && (r.back() == '/' || r.back() == '\\')) r.pop_back();
  return r;
}

std::string DatabaseDirOf(const std::string& root) {
  return TrimRoot(root) + "/" + kDatabaseSubdir + "/";
}
std::string LocalStampOf(const std::string& root) { return DatabaseDirOf(root) + kStampFileName; }

std::string DataVersionOf(const std::string& root) {
  // The update's own rule, read as the update reads it.
  DataFileIni stamps(LocalStampOf(root).c_str(), *NativePlatform());
  stamps.Load();
  return stamps.DataVersion(kLocalVersionBufferSize);
}

namespace {

// The header of a file, or a blank one when the file is missing or shorter
// than a header (the record store reads such files as empty tables).
HeaderImage ReadHeaderOf(const std::string& path) {
  HeaderImage h;
  std::ifstream in(path, std::ios::binary);
  if (!in) return h;
  Bytes head(kLongHeaderSize);
  in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
  // A file shorter than the buffer ends the read early, and gcount gives the bytes that did
  // arrive. Without the resize the zero padding would pass for a whole header.
  head.resize(static_cast<std::size_t>(in.gcount()));
  if (head.size() >= kLongHeaderSize) ParseHeader(head, &h);
  return h;
}

// The header a reader of the installed table expects.
HeaderImage Expected(std::uint8_t kind, std::uint8_t type, HeaderKind header) {
  HeaderImage h;
  h.kind = kind;
  h.dbType = type;
  h.extLength = ExtLengthOf(header);
  return h;
}

RecordFormat MainFormat(const DatabaseDescriptor& s) {
  return RecordFormat{false, s.mainRecordSize};
}

// List databases have companion records of varying length, so the format carries their layout
// instead of a fixed size.
RecordFormat CompanionFormat(const DatabaseDescriptor& s) {
  RecordFormat f;
  if (s.IsList()) {
    f.variable = true;
    f.layout = s.layout;
  } else {
    f.recordSize = s.companionRecordSize;
  }
  return f;
}

// Needs db->idMark to be set already, since the number of parts is worked out from it. Records are
// appended in part order, which keeps the lists in table order.
void ReadSplitTables(const std::string& dir, const DatabaseDescriptor& s, DatabaseRecords* db) {
  const std::string mainPath = dir + s.MainName();
  const std::string companionPath = dir + s.CompanionName();
  const std::uint32_t total = db->idMark;
  // Rounds up: if a part held 1000 records, a total of 2000 would give 2 parts and 2001 would give
  // 3. A total of 0 gives none, and both lists stay empty.
  const std::uint32_t parts = (total + kRecordsPerPart - 1) / kRecordsPerPart;
  for (std::uint32_t p = 0; p < parts; ++p) {
    const std::string mainPart = PartFileName(mainPath, p);
    const std::string companionPart = PartFileName(companionPath, p);
    for (const std::string& part : {mainPart, companionPart}) {
      // The record store reads a missing file as an empty table, so without this check a lost part
      // would silently shorten the lists.
      if (!fs::exists(part)) throw ToolError(102, "part file " + part + " is missing");
    }
    RecordList m =
        LoadRecords(mainPart, Expected(kFullMain, s.typeId, HeaderKind::kLong), MainFormat(s));
    RecordList c =
        LoadRecords(companionPart, Expected(kFullCompanion, s.typeId, s.installedCompanionHeader),
                    CompanionFormat(s));
    db->main.insert(db->main.end(), std::make_move_iterator(m.begin()),
                    std::make_move_iterator(m.end()));
    db->companion.insert(db->companion.end(), std::make_move_iterator(c.begin()),
                         std::make_move_iterator(c.end()));
  }
}

}  // namespace

DatabaseRecords ReadDatabase(const std::string& dir, const DatabaseDescriptor& s) {
  DatabaseRecords db;
  db.typeId = s.typeId;
  const std::string mainPath = dir + s.MainName();
  const std::string companionPath = dir + s.CompanionName();
  db.present = fs::exists(mainPath);
  try {
    const HeaderImage h = ReadHeaderOf(mainPath);
    db.idMark = h.idMark;
    db.openPartBase = BaseIdOfMark(h.idMark);
    // Both must hold: the type is one that can be split, and the header says that this table is. A
    // splittable type still in one piece is read like the others.
    db.split = s.IsSplit() && IsSplitTable(h.splitState);
    if (db.split) {
      ReadSplitTables(dir, s, &db);
    } else {
      db.main =
          LoadRecords(mainPath, Expected(kFullMain, s.typeId, HeaderKind::kLong), MainFormat(s));
      db.companion =
          LoadRecords(companionPath, Expected(kFullCompanion, s.typeId, s.installedCompanionHeader),
                      CompanionFormat(s));
    }
    // The extra table belongs to the type, not to the split state, so it is read in either case.
    if (s.IsSplit()) {
      db.extra =
          LoadRecords(dir + kExtraTableName, Expected(kFullCompanion, s.typeId, HeaderKind::kShort),
                      RecordFormat{false, kExtraTableRecordSize});
    }
  } catch (const ToolError& e) {
    // Lists filled before the failure keep their records, so loadError has to be looked at before
    // they are used. Exceptions other than ToolError pass through to the caller.
    db.loadError = e.code();
    db.loadErrorText = e.what();
  }
  return db;
}

InstallationRecords ReadInstallation(const std::string& root, const ProgressFn& progress) {
  InstallationRecords out;
  const std::string dir = DatabaseDirOf(root);
  out.version = IniFileReadString(kHeaderSection, kVersionKey, "", 100, LocalStampOf(root));
  out.time = IniFileReadString(kHeaderSection, kTimeKey, "", 100, LocalStampOf(root));
  const auto& shapes = UpdatedDatabasesAscending();
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    if (progress) progress("read " + std::string(shapes[i].stem), i, shapes.size());
    out.databases[shapes[i].typeId] = ReadDatabase(dir, shapes[i]);
  }
  if (progress) progress("read", shapes.size(), shapes.size());
  return out;
}

void WriteDatabase(const std::string& dir, const DatabaseDescriptor& s, const DatabaseRecords& db) {
  const std::string mainPath = dir + s.MainName();
  const std::string companionPath = dir + s.CompanionName();
  // A type stored in parts is first written as one table with an id mark of 0, whatever mark the
  // records carry; the updater's save then produces the final files.
  RecordFileParams main{kFullMain,
                        s.typeId,
                        s.vqiMode,
                        MainFormat(s),
                        HeaderKind::kLong,
                        s.IsSplit() ? 0u : db.idMark,
                        0};
  RecordFileParams companion{kFullCompanion, s.typeId, s.vqrMode, CompanionFormat(s),
                             s.installedCompanionHeader};
  WriteRecordFile(mainPath, main, db.main);
  WriteRecordFile(companionPath, companion, db.companion);
  if (!s.IsSplit()) return;
  // All three files have to be on disk before the updater below loads the directory.
  WriteRecordFile(dir + kExtraTableName,
                  RecordFileParams{kFullCompanion, s.typeId, s.vqrMode,
                                   RecordFormat{false, kExtraTableRecordSize}, HeaderKind::kShort},
                  db.extra);
  // The updater's own load and save turn the unsplit table into parts and
  // summaries, exactly as an update leaves them.
  WithContext("cannot split " + mainPath, [&] {
    const std::unique_ptr<DatabaseUpdater> updater = MakeUpdater(ToolEnv(), s.typeId, dir);
    updater->LoadDatabase(MissingFiles::kCreateEmpty);
    try {
      updater->SaveDatabase();
      // FinishUpdate is called on either path, with true after a good save and false after a
      // failed one, before the error is passed on.
      updater->FinishUpdate(true);
    } catch (...) {
      // A failed save leaves the files as they were.
      updater->FinishUpdate(false);
      throw;
    }
  });
}

void WriteInstallation(const std::string& root, const InstallationRecords& records,
                       const ProgressFn& progress) {
  const std::string dir = DatabaseDirOf(root);
  fs::create_directories(dir);
  std::size_t done = 0;
  for (const auto& [type, db] : records.databases) {
    const DatabaseDescriptor& s = UpdatedDatabaseOf(type);
    if (progress) progress("write " + std::string(s.stem), done, records.databases.size());
    WriteDatabase(dir, s, db);
    ++done;
  }
  if (progress) progress("write", done, records.databases.size());
  // Comes last because the stamp file records checksums read from the database files just written.
  WriteLocalStamp(root, records.version, records.time);
}

void WriteLocalStamp(const std::string& root, const std::string& version, const std::string& time) {
  const std::string stamp = LocalStampOf(root);
  const std::string dir = DatabaseDirOf(root);
  std::error_code ec;
  fs::remove(stamp, ec);
  bool ok = IniFileWriteString(kHeaderSection, kVersionKey, version, stamp);
  // The call stands before "&& ok" so that each entry is attempted even after an earlier one
  // failed; the failure is reported once, at the end.
  ok = IniFileWriteString(kHeaderSection, kTimeKey, time, stamp) && ok;
  ok = IniFileWriteString(kHeaderSection, kLastErrorKey, std::string(kErrorCountStringLength, '0'),
                          stamp) &&
       ok;
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    for (const std::string& name : s.CheckedFileNamesAndExtraTable()) {
      // Which files exist depends on the database and its size, and a checksum can only be read
      // from one that is there.
      if (!fs::exists(dir + name)) continue;
      ok = IniFileWriteString(kChecksumSection, name,
                              std::to_string(ReadStoredChecksum(*CurrentPlatform(), dir + name)),
                              stamp) &&
           ok;
    }
  }
  if (!ok) throw ToolError(104, "cannot write " + stamp);
}

std::vector<std::string> DatabaseFileNames(const std::string& dir, const DatabaseDescriptor& s) {
  std::vector<std::string> names;
  std::error_code ec;
  // A directory that cannot be opened sets ec and yields no entries, so the result is an empty
  // list rather than an exception.
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    const bool table = name == s.MainName() || name == s.CompanionName();
    // A temporary or backup sibling of a part is not a part.
    const std::optional<PartName> parsed = ParsePartFileName(name);
    const bool part =
        parsed && (parsed->table == s.MainName() || parsed->table == s.CompanionName());
    const bool extra = s.IsSplit() && name == kExtraTableName;
    if (table || part || extra) names.push_back(name);
  }
  // Directory order is unspecified; sorting makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

std::map<std::string, FileState> SnapshotDatabaseFiles(const std::string& dir,
                                                       const DatabaseDescriptor& s) {
  std::map<std::string, FileState> files;
  for (const std::string& name : DatabaseFileNames(dir, s)) {
    FileState st;
    std::error_code ec;
    st.size = fs::file_size(dir + name, ec);
    // A raw tick count of the file clock, useful only for comparison with another snapshot.
    st.writeTime = fs::last_write_time(dir + name, ec).time_since_epoch().count();
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (std::uint8_t b : ReadWholeFile(dir + name)) h = (h ^ b) * 1099511628211ull;
    st.hash = h;
    files[name] = st;
  }
  return files;
}

namespace {

// Compares by position, not by id, so one record inserted at the front makes the ones after it
// differ as well. With 3 records against 4 it adds a line for the count and then compares the
// first 3. The count line is added even when the limit is already reached; CompareDatabases cuts
// the surplus.
void CompareLists(const char* what, const RecordList& a, const RecordList& b,
                  std::uint32_t (*idOf)(const DatabaseDescriptor&, const Bytes&),
                  const DatabaseDescriptor& shape, std::size_t limit,
                  std::vector<std::string>* out) {
  if (a.size() != b.size()) {
    out->push_back(std::string(what) + ": " + std::to_string(a.size()) + " records, expected " +
                   std::to_string(b.size()));
  }
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n && out->size() < limit; ++i) {
    if (a[i] == b[i]) continue;
    out->push_back(std::string(what) + " record " + std::to_string(i) + " (id " +
                   std::to_string(idOf(shape, a[i])) + ") differs from the expected one (id " +
                   std::to_string(idOf(shape, b[i])) + ")");
  }
}

// Takes a descriptor it does not use so that it fits the same function pointer as CompanionIdOf.
std::uint32_t MainIdOf(const DatabaseDescriptor&, const Bytes& r) { return FixedId(r); }
std::uint32_t CompanionIdOf(const DatabaseDescriptor& s, const Bytes& r) {
  return CompanionId(s, r);
}

}  // namespace

std::vector<std::string> CompareDatabases(const DatabaseDescriptor& s, const DatabaseRecords& a,
                                          const DatabaseRecords& b, std::size_t limit) {
  std::vector<std::string> out;
  // Unreadable records are never taken as equal, even if both sides failed; when both did, the
  // text of the first is shown.
  if (a.loadError != 0 || b.loadError != 0) {
    out.push_back("cannot be read: " + (a.loadError ? a.loadErrorText : b.loadErrorText));
    return out;
  }
  CompareLists("main", a.main, b.main, MainIdOf, s, limit, &out);
  CompareLists("companion", a.companion, b.companion, CompanionIdOf, s, limit, &out);
  // For a splittable type the extra table is compared and a differing id mark is not reported.
  if (s.IsSplit()) {
    CompareLists("extra", a.extra, b.extra, MainIdOf, s, limit, &out);
  } else if (a.idMark != b.idMark && out.size() < limit) {
    out.push_back("idMark " + std::to_string(a.idMark) + ", expected " + std::to_string(b.idMark));
  }
  // With a limit of 5, five differing main records and a companion count mismatch make 6 lines, of
  // which the last is dropped.
  if (out.size() > limit) out.resize(limit);
  return out;
}

std::vector<std::string> CompareInstallations(const InstallationRecords& a,
                                              const InstallationRecords& b, std::size_t limit) {
  std::vector<std::string> out;
  // Stands in for a type that one side lacks, so its records show up as a count difference. A type
  // lacking on both sides gives no line.
  static const DatabaseRecords kEmpty;
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    auto ia = a.databases.find(s.typeId);
    auto ib = b.databases.find(s.typeId);
    const DatabaseRecords& da = ia == a.databases.end() ? kEmpty : ia->second;
    const DatabaseRecords& dbb = ib == b.databases.end() ? kEmpty : ib->second;
    for (const std::string& line : CompareDatabases(s, da, dbb, limit)) {
      if (out.size() >= limit) return out;
      out.push_back(std::string(s.stem) + ": " + line);
    }
  }
  return out;
}

// Merges into the target: files of the same name are overwritten and others there are left alone,
// so a caller who wants an exact copy must clear the target first.
void CopyInstallation(const std::string& fromRoot, const std::string& toRoot) {
  const std::string from = DatabaseDirOf(fromRoot);
  const std::string to = DatabaseDirOf(toRoot);
  std::error_code ec;
  fs::create_directories(to, ec);
  if (ec) throw ToolError(102, "cannot create " + to + ": " + ec.message());
  fs::copy(from, to, fs::copy_options::overwrite_existing | fs::copy_options::recursive, ec);
  if (ec) throw ToolError(102, "cannot copy " + from + " to " + to + ": " + ec.message());
}

ScratchDir::ScratchDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp replaces the X characters in the buffer itself, so afterwards pattern holds the real
  // path.
  if (::mkdtemp(pattern.data()) == nullptr)
    throw ToolError(102, "cannot create a scratch directory " + pattern);
  path_ = pattern;
}

ScratchDir::~ScratchDir() {
  std::error_code ec;
  // Removing entries needs write permission on the directory, which a run may have taken away.
  // Errors are dropped here and below because a destructor must not throw.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

}  // namespace vq::tool
