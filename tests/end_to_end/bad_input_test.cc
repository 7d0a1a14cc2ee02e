// Damaged packages and damaged installations, one table. Every case runs a
// whole update through the exported function on a small installation and
// checks the result, and that the installed databases are byte for byte as
// before unless the case is one that applies. Failures may only count
// themselves in the stamp file's "lasterror".
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "recordstore/record_header.h"
#include "storage/coding.h"
#include "support/installation.h"
#include "support/record_files.h"
#include "updaters/databases.h"
#include "vqupdate/vqupdate.h"

namespace vq {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::Installation;
using test::Snapshot;

constexpr char kOldVersion[] = "1.0.0.000000";
constexpr char kNewVersion[] = "1.0.1.000000";
constexpr std::uint32_t kRecords = 3;  // installed records per database, ids 0 .. 2
// Split type 21, fixed companions with the long (43) and the short (25)
// header, a 28-byte main table (44), lists of layouts A (35) and D (47).
constexpr std::uint8_t kInstalledTypes[] = {21, 25, 35, 43, 44, 47};

// What a case leaves behind.
enum class Effect {
  kNothing,  // no database changed; the stamps keep the old version
  kSkipped,  // no database changed, but the run succeeded and took the new version
  kApplied,  // the packages were applied
};

// One call of UpDate: the root and the package array as the host passes them.
struct Call {
  std::string root;
  std::vector<PackageEntry> entries;
  std::uint32_t count = 0;
};

class BadInputTest;

struct Case {
  std::string name;
  // Damages the installation or writes damaged packages; returns the call.
  std::function<Call(BadInputTest&)> prepare;
  int result;
  Effect effect;
  // Nothing at all may be written, not even the stamp file: the run refuses
  // before it touches the disk.
  bool untouched = false;
  // The version the local stamp file holds afterwards, when not the one the
  // effect implies.
  std::string version = "";
};

void WriteBytes(const std::string& path, const Bytes& bytes) { test::WriteFileBytes(path, bytes); }
Bytes ReadBytes(const std::string& path) { return test::ReadFileBytes(path); }

std::string CompanionOf(std::string main) {
  main.back() = 'r';
  return main;
}

void Truncate(const std::string& path, std::size_t length) {
  Bytes bytes = ReadBytes(path);
  ASSERT_GE(bytes.size(), length);
  bytes.resize(length);
  WriteBytes(path, bytes);
}

void SetByte(const std::string& path, std::size_t offset, std::uint8_t value) {
  Bytes bytes = ReadBytes(path);
  ASSERT_GT(bytes.size(), offset);
  bytes[offset] = value;
  WriteBytes(path, bytes);
}

void Set32(const std::string& path, std::size_t offset, std::uint32_t value) {
  Bytes bytes = ReadBytes(path);
  ASSERT_GE(bytes.size(), offset + 4);
  EncodeFixed32(bytes.data() + offset, value);
  WriteBytes(path, bytes);
}

void AppendBytes(const std::string& path, const Bytes& tail) {
  Bytes bytes = ReadBytes(path);
  bytes.insert(bytes.end(), tail.begin(), tail.end());
  WriteBytes(path, bytes);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, Bytes(text.begin(), text.end()));
}

void MakeReadOnly(const std::string& path) {
  fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
}

PackageEntry Entry(const std::string& path) {
  PackageEntry entry;
  std::memset(&entry, 0, sizeof entry);
  std::strncpy(entry.path, path.c_str(), sizeof entry.path - 1);
  return entry;
}

// Database files that differ. A failed first load leaves backups equal to
// the unchanged files and the run marker beside them; the next run clears
// them, so they are no change.
std::vector<std::string> ChangedDatabases(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> names;
  bool backupsLeft = false;
  for (const std::string& name : test::DifferingFiles(before, after)) {
    if (name.ends_with(".bak") && after.count(name) != 0) {
      auto original = after.find(name.substr(0, name.size() - 4));
      if (original != after.end() && original->second == after.at(name)) {
        backupsLeft = true;
        continue;
      }
    }
    names.push_back(name);
  }
  if (backupsLeft) std::erase(names, std::string("vqupdate.pending"));
  return names;
}

class BadInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (std::uint8_t type : kInstalledTypes) inst_.InstallType(type, kRecords);
    inst_.SplitType21();
    start_ = inst_.Files();
  }

  void Reset() {
    inst_.Restore(start_);
    std::error_code ec;
    fs::remove_all(inst_.PackageDir(), ec);
    fs::create_directories(inst_.PackageDir());
    inst_.WritePackageStamp(kNewVersion, "20261215");
  }

  void RunCase(const Case& c);

 public:
  // The call the host makes for these packages on the installation.
  Call Packages(const std::vector<std::string>& paths) {
    Call call{inst_.Root(), {}, static_cast<std::uint32_t>(paths.size())};
    for (const std::string& path : paths) call.entries.push_back(Entry(path));
    return call;
  }
  Call Package(const std::string& path) { return Packages({path}); }

  std::string Full(std::uint8_t type, std::uint32_t count = kRecords + 1) {
    return inst_.FullPackage(type, count, 5);
  }
  std::string Incremental(std::uint8_t type,
                          const std::vector<std::uint32_t>& ids = {1, kRecords}) {
    return inst_.IncrementalPackage(type, ids, 6);
  }
  // An incremental package whose main file is stored compressed (no cipher).
  std::string CompressedIncremental(std::uint8_t type) {
    const std::string main = Incremental(type, {0, 1, 2, 3});
    const std::uint32_t size = FindDatabase(type)->mainRecordSize;
    Bytes records;
    for (std::uint32_t id = 0; id < 4; ++id) {
      Bytes r(size, 0);
      EncodeFixed32(r.data(), id);
      records.insert(records.end(), r.begin(), r.end());
    }
    test::WriteFixedFile(main, {kIncrementalMain, type, 0x10, size}, records);
    return main;
  }
  // A list companion of layout A (type 35), stored in the clear, holding
  // these records as they are.
  void WriteRawList(const std::string& path, const std::vector<Bytes>& records) {
    test::WriteListFile(path, kIncrementalCompanion, 35, 0, RecordLayout::kA, records);
  }
  std::string InstalledFile(std::uint8_t type, const char* extension) const {
    return inst_.DatabaseDir() + inst_.Stem(type) + extension;
  }
  Installation& inst() { return inst_; }

 protected:
  Installation inst_{kOldVersion};
  Snapshot start_;
};

void BadInputTest::RunCase(const Case& c) {
  SCOPED_TRACE(c.name);
  Reset();
  const Call call = c.prepare(*this);
  if (HasFatalFailure()) return;
  const Snapshot before = inst_.Files();
  UpdateOptions options{};
  options.packageCount = call.count;
  const int result = UpDate(call.root.c_str(), &options, call.entries.data(), 0, 0);
  EXPECT_EQ(result, c.result);
  const Snapshot after = inst_.Files();

  if (c.untouched) {
    EXPECT_EQ(test::DifferingFiles(before, after, true), std::vector<std::string>{});
  }
  if (c.effect == Effect::kApplied) {
    EXPECT_NE(test::DifferingFiles(before, after), std::vector<std::string>{});
  } else {
    EXPECT_EQ(ChangedDatabases(before, after), std::vector<std::string>{});
  }
  if (result == 0) {
    // A committed run leaves no backup and no run marker behind.
    for (const auto& [name, bytes] : after) {
      EXPECT_FALSE(name.ends_with(".bak")) << name;
      EXPECT_NE(name, "vqupdate.pending");
    }
  }
  std::string version = c.version;
  if (version.empty()) version = c.effect == Effect::kNothing ? kOldVersion : kNewVersion;
  if (after.count("vq120011.con") != 0) {
    EXPECT_EQ(inst_.LocalValue("HEADER", "DataFileVersion"), version);
  }
}

// --- The cases ---------------------------------------------------------

std::vector<Case> TruncatedPackages() {
  std::vector<Case> cases;
  // Below 4 bytes a package has no header and is skipped; from there on a
  // header shorter than its own length cannot be read.
  for (std::size_t length = 0; length < kLongHeaderSize; ++length) {
    const int result = length < 4 ? 0 : 1;
    const Effect effect = length < 4 ? Effect::kSkipped : Effect::kNothing;
    const std::string n = std::to_string(length);
    cases.push_back({"full main file cut to " + n,
                     [length](BadInputTest& t) {
                       const std::string p = t.Full(43);
                       Truncate(p, length);
                       return t.Package(p);
                     },
                     result, effect});
    cases.push_back({"incremental main file cut to " + n,
                     [length](BadInputTest& t) {
                       const std::string p = t.Incremental(35);
                       Truncate(p, length);
                       return t.Package(p);
                     },
                     result, effect});
    // A missing or headerless companion is an empty table: its count then
    // differs from the main file's.
    for (std::uint8_t type : {43, 35, 21}) {
      cases.push_back({"incremental companion of " + std::to_string(type) + " cut to " + n,
                       [length, type](BadInputTest& t) {
                         const std::string p = t.Incremental(type);
                         Truncate(CompanionOf(p), length);
                         return t.Package(p);
                       },
                       1, Effect::kNothing});
    }
  }
  // A full package's companion with the short header (type 25). Below 4
  // bytes it is an empty table, which does not match the main table's
  // records; above, a damaged header. Either way the package is refused.
  for (std::size_t length = 0; length < kShortHeaderSize; ++length) {
    cases.push_back({"full short-header companion cut to " + std::to_string(length),
                     [length](BadInputTest& t) {
                       const std::string p = t.Full(25);
                       Truncate(CompanionOf(p), length);
                       return t.Package(p);
                     },
                     1, Effect::kNothing});
  }
  // Bodies cut inside their records.
  cases.push_back({"full main file cut inside a record",
                   [](BadInputTest& t) {
                     const std::string p = t.Full(44);
                     Truncate(p, ReadBytes(p).size() - 5);
                     return t.Package(p);
                   },
                   1, Effect::kNothing});
  cases.push_back({"list companion cut inside a record",
                   [](BadInputTest& t) {
                     const std::string p = t.Incremental(47);
                     const std::string c = CompanionOf(p);
                     SetByte(c, 3, 0);  // stored, so the cut lands in a record
                     Truncate(c, ReadBytes(c).size() - 3);
                     return t.Package(p);
                   },
                   1, Effect::kNothing});
  return cases;
}

std::vector<Case> DamagedHeaders() {
  std::vector<Case> cases;
  auto mainByte = [](const char* what, bool full, std::uint8_t type, std::size_t offset,
                     std::uint8_t value, int result, Effect effect) {
    return Case{what,
                [=](BadInputTest& t) {
                  const std::string p = full ? t.Full(type) : t.Incremental(type);
                  SetByte(p, offset, value);
                  return t.Package(p);
                },
                result, effect};
  };
  auto companionByte = [](const char* what, bool full, std::uint8_t type, std::size_t offset,
                          std::uint8_t value) {
    return Case{what,
                [=](BadInputTest& t) {
                  const std::string p = full ? t.Full(type) : t.Incremental(type);
                  SetByte(CompanionOf(p), offset, value);
                  return t.Package(p);
                },
                1, Effect::kNothing};
  };
  // Wrong kind. A main file of another kind is no package of the run.
  cases.push_back(mainByte("main kind 0x11", true, 43, 0, 0x11, 0, Effect::kSkipped));
  cases.push_back(mainByte("main kind 0x13", false, 43, 0, 0x13, 0, Effect::kSkipped));
  cases.push_back(mainByte("main kind 0xFF", true, 43, 0, 0xFF, 0, Effect::kSkipped));
  cases.push_back(companionByte("full companion of kind 0x13", true, 43, 0, 0x13));
  cases.push_back(companionByte("incremental companion of kind 0x11", false, 43, 0, 0x11));
  cases.push_back(companionByte("split companion of kind 0x10", false, 21, 0, 0x10));
  // Wrong extLength.
  for (std::uint8_t ext : {0, 8, 45, 255}) {
    cases.push_back(mainByte("main extLength", true, 43, 2, ext, 1, Effect::kNothing));
    cases.push_back(companionByte("long companion extLength", false, 43, 2, ext));
    cases.push_back(companionByte("list extLength", false, 47, 2, ext));
  }
  cases.push_back(companionByte("short companion extLength 44", true, 25, 2, 44));
  // Wrong dbType: a type without an updater is skipped; a list checks its own.
  cases.push_back(mainByte("main dbType 20", true, 43, 1, 20, 0, Effect::kSkipped));
  cases.push_back(mainByte("main dbType 0", false, 43, 1, 0, 0, Effect::kSkipped));
  cases.push_back(mainByte("32-byte records as type 44", false, 43, 1, 44, 1, Effect::kNothing));
  cases.push_back(companionByte("list of another dbType", false, 35, 1, 36));
  cases.push_back(companionByte("full list of another dbType", true, 47, 1, 45));
  // formatFlag above 1 in a main file.
  cases.push_back(
      mainByte("formatFlag 2 (full)", true, 43, kFormatFlagOffset, 2, 1, Effect::kNothing));
  cases.push_back(
      mainByte("formatFlag 2 (incremental)", false, 44, kFormatFlagOffset, 2, 1, Effect::kNothing));
  cases.push_back(
      mainByte("formatFlag 255", false, 21, kFormatFlagOffset, 255, 1, Effect::kNothing));
  return cases;
}

std::vector<Case> DamagedBodies() {
  std::vector<Case> cases;
  // Stored bodies that are not a whole number of records.
  for (std::size_t extra : {1, 5, 31}) {
    const std::string n = std::to_string(extra);
    cases.push_back({"main body with " + n + " stray bytes",
                     [extra](BadInputTest& t) {
                       const std::string p = t.Incremental(43);
                       SetByte(p, 3, 0);
                       AppendBytes(p, Bytes(extra, 0x41));
                       return t.Package(p);
                     },
                     1, Effect::kNothing});
    cases.push_back({"companion body with " + n + " stray bytes",
                     [extra](BadInputTest& t) {
                       const std::string p = t.Full(25);
                       SetByte(CompanionOf(p), 3, 0);
                       AppendBytes(CompanionOf(p), Bytes(extra, 0x41));
                       return t.Package(p);
                     },
                     1, Effect::kNothing});
  }
  // Compressed bodies whose length word lies.
  struct Length {
    const char* what;
    std::function<std::uint32_t(std::uint32_t)> claim;
  };
  const Length lengths[] = {
      {"above the limit", [](std::uint32_t) { return kMaxCompressedLength + 1; }},
      {"all bits set", [](std::uint32_t) { return 0xFFFFFFFFu; }},
      {"not a whole number of records", [](std::uint32_t real) { return real + 1; }},
      {"a record more than its blocks hold", [](std::uint32_t real) { return real + 32; }},
      {"a record less than its blocks hold", [](std::uint32_t real) { return real - 32; }},
      {"zero", [](std::uint32_t) { return 0u; }},
  };
  for (const Length& l : lengths) {
    cases.push_back({std::string("compressed length ") + l.what,
                     [l](BadInputTest& t) {
                       const std::string p = t.CompressedIncremental(43);
                       const Bytes bytes = ReadBytes(p);
                       EXPECT_EQ(bytes[3], 0x10);  // really compressed
                       Set32(p, kLongHeaderSize,
                             l.claim(DecodeFixed32(bytes.data() + kLongHeaderSize)));
                       return t.Package(p);
                     },
                     1, Effect::kNothing});
  }
  cases.push_back({"compressed body with a damaged block header",
                   [](BadInputTest& t) {
                     const std::string p = t.CompressedIncremental(43);
                     Set32(p, kLongHeaderSize + 4, 0xFFFFFFFFu);
                     return t.Package(p);
                   },
                   1, Effect::kNothing});
  cases.push_back({"compressed body cut after its length",
                   [](BadInputTest& t) {
                     const std::string p = t.CompressedIncremental(43);
                     Truncate(p, kLongHeaderSize + 4);
                     return t.Package(p);
                   },
                   1, Effect::kNothing});

  // Variable-length records whose length field is 0, above 10240, or runs
  // past the end of the body; records too short for their own fields.
  struct RecordLength {
    const char* what;
    std::uint32_t length;
  };
  for (const RecordLength& r : {RecordLength{"length 0", 0}, RecordLength{"length 10241", 10241},
                                RecordLength{"length past the end", 200},
                                RecordLength{"length 1", 1}, RecordLength{"length 65535", 65535}}) {
    cases.push_back(
        {std::string("list record of ") + r.what,
         [r](BadInputTest& t) {
           const std::string p = t.Incremental(35);
           Bytes second = test::ListRecord(RecordLayout::kA, kRecords, 30, 6);
           EncodeFixed16(second.data() + 8, static_cast<std::uint16_t>(r.length));
           t.WriteRawList(CompanionOf(p), {test::ListRecord(RecordLayout::kA, 1, 30, 6), second});
           return t.Package(p);
         },
         1, Effect::kNothing});
  }
  // Lists use cipher modes 0, 3 and 4 only.
  for (std::uint8_t mode : {1, 2, 0x11, 0x12}) {
    cases.push_back({"list in cipher mode " + std::to_string(mode),
                     [mode](BadInputTest& t) {
                       const std::string p = t.Incremental(35);
                       SetByte(CompanionOf(p), 3, mode);
                       return t.Package(p);
                     },
                     1, Effect::kNothing});
  }
  // Mode 2 enciphers 16-byte units; 50-byte records cannot be read in it.
  cases.push_back({"50-byte records in cipher mode 2",
                   [](BadInputTest& t) {
                     const std::string p = t.Full(44);
                     SetByte(CompanionOf(p), 3, 2);
                     return t.Package(p);
                   },
                   1, Effect::kNothing});
  return cases;
}

std::vector<Case> BadRecordIds() {
  std::vector<Case> cases;
  // Past the next free id (kRecords), and ids of 0x80000000 and more, which
  // 28-byte main tables compare as negative numbers.
  for (std::uint8_t type : {43, 44, 35, 47, 21}) {
    const std::string t = std::to_string(type);
    for (std::uint32_t id :
         {kRecords + 1, kRecords + 100000, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu}) {
      cases.push_back({"type " + t + " id " + std::to_string(id),
                       [type, id](BadInputTest& bt) {
                         return bt.Package(bt.Incremental(type, {1, id}));
                       },
                       1, Effect::kNothing});
    }
  }
  // A later package that fails rolls back what an earlier one applied.
  cases.push_back({"good package, then a bad id",
                   [](BadInputTest& t) {
                     return t.Packages({t.Incremental(43, {0, 3}), t.Full(44),
                                        t.inst().IncrementalPackage(47, {9}, 1, "bad")});
                   },
                   1, Effect::kNothing});
  return cases;
}

// Paths of `length` characters that name the installation's own root and
// package: extra separators change nothing for the file system, so only the
// length check can stop them.
std::string Padded(const std::string& path, std::size_t at, std::size_t length) {
  return path.substr(0, at) + std::string(length - path.size(), '/') + path.substr(at);
}

std::vector<Case> BadPaths() {
  std::vector<Case> cases;
  for (std::size_t length : {259, 260, 1000}) {
    cases.push_back({"root of " + std::to_string(length) + " characters",
                     [length](BadInputTest& t) {
                       Call call = t.Package(t.Incremental(43));
                       call.root = Padded(call.root, call.root.size(), length);
                       return call;
                     },
                     1, Effect::kNothing, true});
  }
  // 259 characters fit the host's field with its NUL; 260 fill it without
  // one; 1000 run on into the memory after the field.
  cases.push_back({"package path of 259 characters",
                   [](BadInputTest& t) {
                     const std::string dir = t.inst().PackageDir();
                     const std::string name(259 - dir.size() - 4, 'p');
                     const std::string p = t.inst().FullPackage(43, kRecords + 1, 5, name);
                     EXPECT_EQ(p.size(), 259u);
                     return t.Package(p);
                   },
                   0, Effect::kApplied});
  for (std::size_t length : {260, 1000}) {
    cases.push_back({"package path of " + std::to_string(length) + " characters",
                     [length](BadInputTest& t) {
                       const std::string dir = t.inst().PackageDir();
                       const std::string name(260 - dir.size() - 4, 'p');
                       const std::string p = t.inst().FullPackage(43, kRecords + 1, 5, name);
                       const std::string path = Padded(p, dir.size(), length);
                       Call call = t.Package(p);
                       call.entries.resize(2);  // room for the characters past the field
                       auto* bytes = reinterpret_cast<char*>(call.entries.data());
                       std::memset(bytes, 0, call.entries.size() * sizeof(PackageEntry));
                       std::memcpy(bytes + offsetof(PackageEntry, path), path.data(), path.size());
                       return call;
                     },
                     1, Effect::kNothing, true});
  }
  cases.push_back({"a later package path of 260 characters",
                   [](BadInputTest& t) {
                     Call call = t.Packages({t.Incremental(43), t.Full(44)});
                     std::memset(call.entries[1].path, 'p', sizeof call.entries[1].path);
                     return call;
                   },
                   1, Effect::kNothing, true});
  cases.push_back({"a missing root",
                   [](BadInputTest& t) {
                     Call call = t.Package(t.Incremental(43));
                     call.root += "/missing";
                     return call;
                   },
                   1, Effect::kNothing, true});
  cases.push_back({"a missing package",
                   [](BadInputTest& t) {
                     return t.Packages({t.Incremental(43), t.inst().PackageDir() + "gone.vqi"});
                   },
                   1, Effect::kNothing});
  return cases;
}

std::vector<Case> DamagedInstallations() {
  std::vector<Case> cases;
  // Read-only files are made writable before they are rewritten, as the
  // product does on Windows; the update goes through.
  cases.push_back({"read-only installed files and stamp file",
                   [](BadInputTest& t) {
                     for (const auto& entry : fs::directory_iterator(t.inst().DatabaseDir()))
                       MakeReadOnly(entry.path().string());
                     return t.Packages({t.Incremental(43), t.Full(35), t.Incremental(21)});
                   },
                   0, Effect::kApplied});
  cases.push_back({"read-only installed files, failing package",
                   [](BadInputTest& t) {
                     for (const auto& entry : fs::directory_iterator(t.inst().DatabaseDir()))
                       MakeReadOnly(entry.path().string());
                     return t.Packages({t.Incremental(43), t.Full(35), t.Incremental(21, {7})});
                   },
                   1, Effect::kNothing});
  cases.push_back({"read-only stamp file, failing package",
                   [](BadInputTest& t) {
                     MakeReadOnly(t.inst().LocalStamp());
                     return t.Package(t.Incremental(43, {7}));
                   },
                   1, Effect::kNothing});
  // Folders where files should be.
  cases.push_back({"a folder as installed main file",
                   [](BadInputTest& t) {
                     fs::remove(t.InstalledFile(35, ".vqi"));
                     fs::create_directory(t.InstalledFile(35, ".vqi"));
                     return t.Package(t.Incremental(35));
                   },
                   1, Effect::kNothing});
  cases.push_back({"a folder as installed companion file",
                   [](BadInputTest& t) {
                     fs::remove(t.InstalledFile(43, ".vqr"));
                     fs::create_directory(t.InstalledFile(43, ".vqr"));
                     return t.Package(t.Incremental(43));
                   },
                   1, Effect::kNothing});
  cases.push_back({"a folder as part file",
                   [](BadInputTest& t) {
                     fs::remove(t.InstalledFile(21, ".vqi_00"));
                     fs::create_directory(t.InstalledFile(21, ".vqi_00"));
                     return t.Package(t.Incremental(21));
                   },
                   1, Effect::kNothing});
  cases.push_back({"a folder as package main file",
                   [](BadInputTest& t) {
                     const std::string p = t.Incremental(43);
                     fs::remove(p);
                     fs::create_directory(p);
                     return t.Package(p);
                   },
                   1, Effect::kNothing});
  cases.push_back({"a folder as package companion file",
                   [](BadInputTest& t) {
                     const std::string p = t.Full(47);
                     fs::remove(CompanionOf(p));
                     fs::create_directory(CompanionOf(p));
                     return t.Package(p);
                   },
                   1, Effect::kNothing});
  cases.push_back({"a folder as package stamp file",
                   [](BadInputTest& t) {
                     fs::remove(t.inst().PackageStamp());
                     fs::create_directory(t.inst().PackageStamp());
                     return t.Package(t.Incremental(43));
                   },
                   1, Effect::kNothing, true});
  // A folder in the way of a backup: the update goes on without that backup.
  cases.push_back({"a folder as backup file",
                   [](BadInputTest& t) {
                     fs::create_directory(t.InstalledFile(43, ".vqi.bak"));
                     return t.Package(t.Incremental(43));
                   },
                   0, Effect::kApplied});
  // A stamp file that exists but cannot be read: the run refuses before it
  // writes anything, rather than take a failed read for the default.
  cases.push_back({"a folder as local stamp file",
                   [](BadInputTest& t) {
                     fs::remove(t.inst().LocalStamp());
                     fs::create_directory(t.inst().LocalStamp());
                     return t.Package(t.Incremental(43));
                   },
                   1, Effect::kNothing, true});
  cases.push_back({"a folder as package stamp file",
                   [](BadInputTest& t) {
                     fs::remove(t.inst().PackageStamp());
                     fs::create_directory(t.inst().PackageStamp());
                     return t.Package(t.Incremental(43));
                   },
                   1, Effect::kNothing, true});
  // Databases that do not hold together.
  cases.push_back({"installed main file cut to 20 bytes",
                   [](BadInputTest& t) {
                     Truncate(t.InstalledFile(44, ".vqi"), 20);
                     return t.Package(t.Incremental(44));
                   },
                   1, Effect::kNothing});
  cases.push_back({"installed tables of different counts",
                   [](BadInputTest& t) {
                     const std::string vqr = t.InstalledFile(43, ".vqr");
                     Truncate(vqr, ReadBytes(vqr).size() - 16);
                     return t.Package(t.Incremental(43));
                   },
                   1, Effect::kNothing});
  return cases;
}

std::vector<Case> DamagedStampFiles() {
  std::vector<Case> cases;
  auto packageStamp = [](const char* what, std::string text, int result, Effect effect,
                         bool untouched = false, std::string version = "") {
    return Case{what,
                [text](BadInputTest& t) {
                  WriteText(t.inst().PackageStamp(), text);
                  return t.Package(t.Incremental(43));
                },
                result,
                effect,
                untouched,
                version};
  };
  auto localStamp = [](const char* what, std::string text, int result, Effect effect,
                       std::string version = "") {
    return Case{what,
                [text](BadInputTest& t) {
                  WriteText(t.inst().LocalStamp(), text);
                  return t.Package(t.Incremental(43));
                },
                result,
                effect,
                false,
                version};
  };
  std::string garbage;
  for (int i = 0; i < 3000; ++i) garbage += static_cast<char>((i * 73 + 11) % 256);
  const std::string header = std::string("[HEADER]\r\nDataFileVersion=") + kNewVersion + "\r\n";

  cases.push_back(packageStamp("package stamp of garbage", garbage, 1, Effect::kNothing, true));
  cases.push_back(packageStamp("package stamp without HEADER", "[vq00000010]\r\nvq100035.vqi=1\r\n",
                               1, Effect::kNothing, true));
  cases.push_back(packageStamp("empty package stamp", "", 1, Effect::kNothing, true));
  // Numbers wrap at 32 bits: 4294967296.0.1 reads as 0.0.1, older than the
  // installed data, which counts a failure for every database and takes the
  // (older) package version.
  cases.push_back(packageStamp("package version of huge numbers",
                               "[HEADER]\r\nDataFileVersion=4294967296.0.1.000000\r\n", 1,
                               Effect::kNothing, false, "4294967296.0.1.000000"));
  // A value longer than the read buffer is cut, then used.
  const std::string longVersion = std::string(kNewVersion) + std::string(100000, '7');
  cases.push_back(packageStamp("package version of 100012 characters",
                               "[HEADER]\r\nDataFileVersion=" + longVersion + "\r\n", 0,
                               Effect::kApplied, false, longVersion.substr(0, 49)));
  // Expected checksums: a huge one wraps and cannot match (every database
  // is put back and the version is kept); all bits set means none.
  cases.push_back(packageStamp("package checksum of huge numbers",
                               header + "[vq00000010]\r\nvq100035.vqi=99999999999999999999\r\n", 1,
                               Effect::kNothing, false, kOldVersion));
  cases.push_back(packageStamp("package checksum 4294967295",
                               header + "[vq00000010]\r\nvq100035.vqi=4294967295\r\n", 0,
                               Effect::kApplied));
  // The local stamp file: unreadable parts read as their defaults.
  cases.push_back(localStamp("local stamp of garbage", garbage, 0, Effect::kApplied));
  cases.push_back(localStamp("local stamp without HEADER", "[vq00000010]\r\nvq100035.vqi=5\r\n", 0,
                             Effect::kApplied));
  cases.push_back(localStamp("empty local stamp", "", 0, Effect::kApplied));
  cases.push_back(localStamp("local version of huge numbers",
                             "[HEADER]\r\nDataFileVersion=4294967295.4294967295.4294967295\r\n", 1,
                             Effect::kNothing, kNewVersion));
  cases.push_back(localStamp(
      "local lasterror of 5000 digits",
      "[HEADER]\r\nDataFileVersion=1.0.0.000000\r\nlasterror=" + std::string(5000, '9') + "\r\n", 0,
      Effect::kApplied));
  cases.push_back({"missing local stamp",
                   [](BadInputTest& t) {
                     fs::remove(t.inst().LocalStamp());
                     return t.Package(t.Incremental(43));
                   },
                   0, Effect::kApplied});
  return cases;
}

TEST_F(BadInputTest, DamagedPackagesAndInstallations) {
  std::vector<Case> cases;
  for (auto group : {TruncatedPackages, DamagedHeaders, DamagedBodies, BadRecordIds, BadPaths,
                     DamagedInstallations, DamagedStampFiles}) {
    std::vector<Case> more = group();
    cases.insert(cases.end(), more.begin(), more.end());
  }
  RecordProperty("bad_inputs", static_cast<int>(cases.size()));
  for (const Case& c : cases) RunCase(c);
}

// Backups of read-only files are read-only as well. A failed run, and the
// run after one that left backups behind, must still restore them, and the
// next run succeed; a committed run must still remove them, or a later
// failed run would restore them over the newer data.
TEST_F(BadInputTest, ReadOnlyInstallationAcrossRuns) {
  // The run's lock file is left writable: a read-only one is refused as an
  // installation that cannot be written (as Windows refuses to open it).
  auto makeAllReadOnly = [this] {
    for (const auto& entry : fs::directory_iterator(inst_.DatabaseDir())) {
      if (entry.path().filename() != "vqupdate.lock") MakeReadOnly(entry.path().string());
    }
  };
  auto badPackage = [this] { return inst_.IncrementalPackage(44, {9}, 1, "bad"); };
  Reset();
  makeAllReadOnly();
  // A full package that cannot be read leaves its (read-only) backups and
  // the run marker: the next run restores them first.
  const std::string damaged = Full(47);
  SetByte(damaged, kFormatFlagOffset, 2);
  ASSERT_EQ(inst_.Run({damaged}), 1);
  ASSERT_EQ(inst_.Run({Incremental(43), badPackage()}), 1);
  EXPECT_EQ(ChangedDatabases(start_, inst_.Files()), std::vector<std::string>{});
  ASSERT_EQ(inst_.Run({Incremental(43)}), 0);
  const Snapshot first = inst_.Files();
  EXPECT_NE(first.at("vq100035.vqi"), start_.at("vq100035.vqi"));

  makeAllReadOnly();
  inst_.WritePackageStamp("1.0.2.000000", "20261216");
  ASSERT_EQ(inst_.Run({inst_.IncrementalPackage(43, {0}, 8, "second")}), 0);
  const Snapshot second = inst_.Files();
  EXPECT_NE(second.at("vq100035.vqi"), first.at("vq100035.vqi"));
  EXPECT_EQ(second.count("vq100035.vqi.bak"), 0u);

  inst_.WritePackageStamp("1.0.3.000000", "20261217");
  ASSERT_EQ(inst_.Run({inst_.IncrementalPackage(43, {1}, 9, "third"), badPackage()}), 1);
  // Type 43 is as the run before left it, not as it was before that run.
  EXPECT_EQ(inst_.Files().at("vq100035.vqi"), second.at("vq100035.vqi"));
  EXPECT_EQ(inst_.Files().at("vq100035.vqr"), second.at("vq100035.vqr"));
}

}  // namespace
}  // namespace vq
