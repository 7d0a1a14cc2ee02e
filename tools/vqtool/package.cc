/*
 * Turns in-memory records into the main and companion files of an update package. WritePackage
 * looks up the database type, derives the companion's path from the main one, builds the
 * parameters of both files and hands each to WriteRecordFile.
 */
#include "vqtool/package.h"

#include <filesystem>

#include "updaters/table_updater.h"

namespace vq::tool {

std::string PackageCompanionPath(const std::string& mainPath, PackageType type) {
  std::string path;
  WithContext("no companion path for " + mainPath, [&] {
    // WithContext turns a CVirusException from the path functions into a ToolError that names the
    // main file.
    path = type == PackageType::kFull ? FullCompanionPath(mainPath.c_str())
                                      : IncrementalCompanionPath(mainPath.c_str());
  });
  return path;
}

std::uint64_t WritePackage(const std::string& mainPath, const PackageParams& params,
                           const PackageRecords& records) {
  const DatabaseDescriptor& s = UpdatedDatabaseOf(params.typeId);
  const bool full = params.type == PackageType::kFull;
  const std::string companionPath = PackageCompanionPath(mainPath, params.type);
  // With equal paths the second write would replace the main file.
  if (companionPath == mainPath)
    throw ToolError(123, "the main file " + mainPath + " would also be the companion file");
  // Sets or clears compression in the mode byte, separately for each file's mode.
  auto stored = [&](std::uint8_t mode) {
    return params.compress ? WithCompression(mode) : WithoutCompression(mode);
  };
  RecordFileParams main{full ? std::uint8_t{kFullMain} : std::uint8_t{kIncrementalMain},
                        s.typeId,
                        stored(params.vqiMode),
                        RecordFormat{false, s.mainRecordSize},
                        HeaderKind::kLong,
                        params.idMark,
                        0};
  RecordFileParams companion{
      full ? std::uint8_t{kFullCompanion} : std::uint8_t{kIncrementalCompanion}, s.typeId,
      stored(params.vqrMode), RecordFormat{},
      full ? s.installedCompanionHeader : s.packageCompanionHeader};
  if (s.IsList()) {
    companion.format.variable = true;
    companion.format.layout = s.layout;
  } else {
    companion.format.recordSize = s.companionRecordSize;
  }
  WriteRecordFile(mainPath, main, records.main);
  WriteRecordFile(companionPath, companion, records.companion);
  return std::filesystem::file_size(mainPath) + std::filesystem::file_size(companionPath);
}

}  // namespace vq::tool
