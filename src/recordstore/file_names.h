// The names of the files the record store reads and writes: a database's
// installed tables, a package's companion, the part files of a split table,
// backups and packed copies. Everything that makes or parses such a name
// uses these.
#ifndef VQ_RECORDSTORE_FILE_NAMES_H_
#define VQ_RECORDSTORE_FILE_NAMES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vq {

// A database's main table is stem + ".vqi", its companion stem + ".vqr".
inline constexpr char kMainTableExtension[] = ".vqi";
inline constexpr char kCompanionTableExtension[] = ".vqr";
// The character that names a companion file where a main file has 'i'.
inline constexpr char kMainMarker = 'i';
inline constexpr char kCompanionMarker = 'r';
// A file set aside while a run replaces it, deleted by the commit.
inline constexpr char kBackupSuffix[] = ".bak";
// A table saved compressed beside its file.
inline constexpr char kPackedCopySuffix[] = ".zip";

std::string MainTableName(std::string_view stem);
std::string CompanionTableName(std::string_view stem);
inline std::string BackupPathOf(const std::string& path) { return path + kBackupSuffix; }
// The file a backup was made of; nothing when `path` is no backup's name.
std::optional<std::string> BackedUpPathOf(const std::string& path);
inline std::string PackedCopyPathOf(const std::string& path) { return path + kPackedCopySuffix; }

// x.vqi -> x.vqr (incremental packages: always the last character).
// Nothing when the path is empty.
std::optional<std::string> IncrementalCompanionPathOf(const std::string& packagePath);
// The last character when it is 'i', else the fifth from the end
// (x.vqi.zip -> x.vqr.zip). Nothing when there is no such character.
std::optional<std::string> FullCompanionPathOf(const std::string& packagePath);

// Part file of a table file: path + "_" + part number in two digits at least.
std::string PartFileName(const std::string& tablePath, std::uint32_t part);

// A part file's name split into the table's name and the part number.
struct PartName {
  std::string table;
  std::uint32_t part = 0;
};
// The table and part a name of the form table + "_" + decimal digits names;
// nothing for any other name (no table, no digits, anything after them, or
// a number past 32 bits).
std::optional<PartName> ParsePartFileName(const std::string& name);

}  // namespace vq

#endif  // VQ_RECORDSTORE_FILE_NAMES_H_
