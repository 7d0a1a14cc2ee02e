/*
 * Reads, examines and writes record files, with the hex, name and id helpers around them.
 * ExamineRecordFile drives the reading side: whole file, header, checksum, then a given or guessed
 * format and the decoded records. WriteRecordFile goes the other way and checks the records
 * against their format before a table object saves them. The table classes work in the environment
 * from ToolEnv, and their exceptions pass through WithContext, which turns them into ToolError
 * with the path in front.
 */
#include "vqtool/records.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "recordstore/file_names.h"
#include "common/virus_exception.h"
#include "entry/errors.h"
#include "recordstore/fixed_table.h"
#include "updaters/split_updater.h"
#include "storage/checksum.h"
#include "storage/coding.h"
#include "storage/record_cipher.h"
#include "vq_build_settings.h"

namespace vq::tool {

std::string CodeText(std::int32_t code) { return ErrorCodeText(code); }

// Runs fn and rethrows a CVirusException as a ToolError with the same code, so callers can catch
// one type; other exceptions pass unchanged. A reason is joined to the context with a colon, and
// without one the context stands alone.
void WithContext(const std::string& context, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const CVirusException& e) {
    throw ToolError(e.code(), e.reason().empty() ? context : context + ": " + e.reason());
  }
}

UpdateEnv ToolEnv() {
  // Static, so the cipher is set up from the pass phrase once, on the first call, and lasts for
  // the rest of the program.
  static RecordCipher cipher(settings::kCipherPassPhrase);
  return UpdateEnv{*CurrentPlatform(), cipher};
}

// Null means either an unknown type or a known one without an updater; UpdatedDatabaseOf turns
// both into the same error.
const DatabaseDescriptor* FindUpdatedDatabase(std::uint8_t typeId) {
  const DatabaseDescriptor* row = FindDatabase(typeId);
  return row != nullptr && row->HasUpdater() ? row : nullptr;
}

const DatabaseDescriptor& UpdatedDatabaseOf(std::uint8_t typeId) {
  const DatabaseDescriptor* row = FindUpdatedDatabase(typeId);
  if (row == nullptr)
    throw ToolError(128, "no updatable database has type " + std::to_string(typeId));
  return *row;
}

std::uint32_t FixedId(const Bytes& record) {
  // A record too short to hold an id gives 0, so a caller cannot tell it from a stored id of 0.
  return record.size() >= 4 ? DecodeFixed32(record.data()) : 0;
}

std::uint32_t ListId(RecordLayout layout, const Bytes& record) {
  // VariableRecordId gets only a pointer, so the length must be tested here before it reads the
  // fields.
  if (record.size() < FieldsOf(layout).minimumLength) return 0;
  return VariableRecordId(layout, record.data());
}

std::uint32_t CompanionId(const DatabaseDescriptor& database, const Bytes& record) {
  return database.IsList() ? ListId(database.layout, record) : FixedId(record);
}

std::string ToHex(const std::uint8_t* data, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string s;
  s.reserve(n * 2);
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(kDigits[data[i] >> 4]);
    s.push_back(kDigits[data[i] & 15]);
  }
  return s;
}

Bytes FromHex(std::string_view hex) {
  auto value = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes out;
  // high holds the first digit of a byte, or -1 between bytes. Separators are accepted only while
  // it is -1: "0a:1F" gives 0x0A and 0x1F, while "0 a" throws.
  int high = -1;
  for (char c : hex) {
    if (c == ' ' || c == '\t' || c == ':') {
      if (high >= 0) throw ToolError(123, "hex text splits a byte");
      continue;
    }
    const int v = value(c);
    if (v < 0) throw ToolError(123, std::string("not a hex digit: '") + c + "'");
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  if (high >= 0) throw ToolError(123, "hex text has an odd number of digits");
  return out;
}

std::string Hex32(std::uint32_t value) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08X", value);
  return b;
}

std::string CipherModeName(std::uint8_t cipherMode) {
  switch (static_cast<CipherMode>(cipherMode)) {
    case CipherMode::kNone:
      return "none";
    case CipherMode::kRecordKey:
      return "xor-key";
    case CipherMode::kRecordDes:
      return "des-record";
    case CipherMode::kScrambleWords:
      return "scramble";
    case CipherMode::kEncodeBody:
      return "scramble-des";
  }
  return "none (" + std::to_string(cipherMode) + ")";
}

std::string FileKindName(std::uint8_t kind) {
  switch (kind) {
    case kFullMain:
      return "full main";
    case kFullCompanion:
      return "full companion";
    case kIncrementalMain:
      return "incremental main";
    case kIncrementalCompanion:
      return "incremental companion";
    default:
      return "unknown";
  }
}

Bytes ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw ToolError(102, "cannot open " + path);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw ToolError(103, "cannot read " + path);
  return bytes;
}

void WriteWholeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw ToolError(102, "cannot create " + path);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Closing flushes what is still buffered, so the stream is tested after it; a full disk may show
  // only here.
  out.close();
  if (!out) throw ToolError(104, "cannot write " + path);
}

bool ParseHeader(const Bytes& file, HeaderImage* h) {
  TableHeader parsed;
  if (!ParseTableHeader(file.data(), file.size(), &parsed)) return false;
  *h = HeaderImage{};
  h->kind = parsed.kind;
  h->dbType = parsed.dbType;
  h->extLength = parsed.extLength;
  h->mode = parsed.mode;
  // Only the long header has these three fields; for a short one they keep the defaults of
  // HeaderImage.
  if (h->Long()) {
    h->formatFlag = parsed.rest.FormatFlag();
    h->splitState = parsed.rest.SplitState();
    h->idMark = parsed.rest.IdMark();
  }
  h->storedChecksum = parsed.StoredChecksum();
  return true;
}

std::optional<RecordFormat> GuessFormat(const HeaderImage& header, const std::string& path) {
  const DatabaseDescriptor* shape = FindUpdatedDatabase(header.dbType);
  if (shape == nullptr) return std::nullopt;
  RecordFormat f;
  // Main records have a fixed size even in a list database, so this comes before the IsList test.
  if (header.IsMainKind()) {
    f.recordSize = shape->mainRecordSize;
    return f;
  }
  if (shape->IsList()) {
    f.variable = true;
    f.layout = shape->layout;
    return f;
  }
  const std::string name = std::filesystem::path(path).filename().string();
  // rfind with position 0 is a prefix test: it matches names that begin with kExtraTableName and
  // not those that hold it further on.
  if (shape->IsSplit() && name.rfind(kExtraTableName, 0) == 0) {
    f.recordSize = kExtraTableRecordSize;
  } else {
    f.recordSize = shape->companionRecordSize;
  }
  return f;
}

RecordList LoadRecords(const std::string& path, const HeaderImage& header,
                       const RecordFormat& format) {
  RecordList out;
  WithContext("cannot read the records of " + path, [&] {
    const HeaderKind hk = header.Form();
    if (format.variable) {
      VariableRecordList list(ToolEnv(), format.layout, header.dbType);
      list.Load(path);
      out = list.Records();
      return;
    }
    // The table takes the file's own identity: its load checks the kind.
    const TableIdentity identity{header.kind, header.dbType, header.mode};
    std::unique_ptr<FixedTable> table;
    // A main file with a short header goes to CompanionTable as well, since only that class is
    // given the header form.
    if (header.IsMainKind() && hk == HeaderKind::kLong) {
      table = std::make_unique<RecordTable>(ToolEnv(), format.recordSize, identity);
    } else {
      table = std::make_unique<CompanionTable>(ToolEnv(), format.recordSize, hk, identity);
    }
    table->Load(path);
    const std::size_t n = table->Count();
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      // The bytes are copied out because the table is destroyed at the end of this lambda.
      const std::uint8_t* r = table->RecordAt(i);
      out.emplace_back(r, r + format.recordSize);
    }
  });
  return out;
}

std::optional<std::uint32_t> SummaryChecksum(const std::string& summaryPath, std::uint32_t total,
                                             HeaderKind header) {
  std::uint32_t value = 0;
  if (!CombinedPartChecksum(ToolEnv().platform, summaryPath, total, header, &value))
    return std::nullopt;
  return value;
}

RecordFileInfo ExamineRecordFile(const std::string& path, std::optional<RecordFormat> format,
                                 bool loadRecords) {
  RecordFileInfo info;
  info.path = path;
  const Bytes file = ReadWholeFile(path);
  if (!ParseHeader(file, &info.header)) throw ToolError(126, path + " has no record file header");
  const HeaderImage& h = info.header;
  info.bodyBytes = static_cast<std::uint32_t>(file.size() - h.Size());
  info.computedChecksum =
      BodyChecksum(file.data() + h.Size(), static_cast<std::uint32_t>(file.size() - h.Size()));

  // A summary file of a split table carries the folded checksums of its
  // parts; the companion summary finds the record total in the main one.
  std::optional<std::uint32_t> total;
  if (h.Long() && h.IsMainKind() && IsSplitSummary(h.splitState)) {
    total = h.idMark;
  } else if (!h.Long() && info.bodyBytes == 0 && !path.empty() && path.back() == kCompanionMarker) {
    std::string mainPath = path;
    mainPath.back() = kMainMarker;
    HeaderImage mh;
    std::error_code ec;
    if (std::filesystem::exists(mainPath, ec)) {
      // The main file is consulted only for the total. If it cannot be read, total stays empty and
      // the plain body checksum is kept.
      try {
        const Bytes mainFile = ReadWholeFile(mainPath);
        if (ParseHeader(mainFile, &mh) && mh.Long() && IsSplitSummary(mh.splitState))
          total = mh.idMark;
      } catch (const ToolError&) {
      }
    }
  }
  if (total) {
    if (auto combined = SummaryChecksum(path, *total, h.Form())) {
      info.combinedChecksum = true;
      info.computedChecksum = *combined;
    }
  }
  info.checksumMatches = info.computedChecksum == h.storedChecksum;

  info.format = format ? format : GuessFormat(h, path);
  if (info.format && loadRecords) {
    // A load failure is recorded, not thrown, so the caller still gets the header and checksum
    // results of a damaged file.
    try {
      info.records = LoadRecords(path, h, *info.format);
      info.recordsLoaded = true;
    } catch (const ToolError& e) {
      info.loadError = e.code();
    }
  }
  return info;
}

void WriteRecordFile(const std::string& path, const RecordFileParams& params,
                     const RecordList& records) {
  const std::uint8_t cipher = CipherModeOf(params.mode);
  const bool main = IsPackageMainFile(params.kind);
  if (params.format.variable) {
    if (cipher == 1 || cipher == 2)
      throw ToolError(8, "variable-length records take cipher modes 0, 3 and 4 only");
    const LayoutFields& f = FieldsOf(params.format.layout);
    for (const Bytes& r : records) {
      // The minimum is tested first because VariableRecordLength reads the length field through a
      // bare pointer; for a short record the || stops before that call.
      if (r.size() < f.minimumLength || r.size() > kMaxVariableRecordLength ||
          VariableRecordLength(params.format.layout, r.data()) != r.size()) {
        throw ToolError(123,
                        "a variable-length record's length field must state its own length"
                        " (1 to 10240 bytes)");
      }
    }
  } else {
    for (const Bytes& r : records) {
      if (r.size() != params.format.recordSize)
        throw ToolError(123, "a record of " + std::to_string(r.size()) + " bytes in a table of " +
                                 std::to_string(params.format.recordSize) + "-byte records");
    }
    // Mode 2 keeps only recordSize bytes of each 16-byte-unit ciphertext.
    if (cipher == 2 && params.format.recordSize % 16 != 0)
      throw ToolError(8, "cipher mode 2 needs records of a multiple of 16 bytes");
  }
  WithContext("cannot write " + path, [&] {
    const TableIdentity identity{params.kind, params.dbType, params.mode};
    if (params.format.variable) {
      VariableRecordList list(ToolEnv(), params.format.layout, identity);
      list.MarkReady();
      list.MutableRecords() = records;
      list.Save(path);
      return;
    }
    std::unique_ptr<FixedTable> table;
    if (main) {
      table = std::make_unique<RecordTable>(ToolEnv(), params.format.recordSize, identity);
      // Id mark and split state are set only for main files; for a companion the values in params
      // are ignored.
      table->MutableHeader().SetIdMark(params.idMark);
      table->MutableHeader().SetSplitState(params.splitState);
    } else {
      table = std::make_unique<CompanionTable>(ToolEnv(), params.format.recordSize, params.header,
                                               identity);
    }
    table->MarkReady();
    std::vector<std::uint8_t> bytes;
    bytes.reserve(records.size() * params.format.recordSize);
    // The table takes one unbroken run of bytes. The size check above makes record i start at i *
    // recordSize: with 20-byte records, record 2 starts at byte 40.
    for (const Bytes& r : records) bytes.insert(bytes.end(), r.begin(), r.end());
    table->AssignRecords(std::move(bytes));
    table->Save(path);
  });
}

}  // namespace vq::tool
