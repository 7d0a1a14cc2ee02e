/*
 * Writes package stamp files and places a proven set in its output directory. PublishSet lists the
 * files the plans call for, finds what an earlier set left behind, and either refuses or removes
 * it before copying. The stamp file is written after the packages and signing comes last, so the
 * signer sees the finished directory.
 */
#include "vqtool/diff_publish.h"

#include <filesystem>

#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "signing/manifest.h"
#include "updaters/databases.h"
#include "vqupdate/vqupdate.h"

namespace vq::tool {

namespace fs = std::filesystem;

void WritePackageStamp(const std::string& path, const SetStamp& stamp, Platform& platform) {
  std::error_code ec;
  // Starting from no file keeps keys of an earlier stamp from surviving, such as base versions
  // that this stamp leaves out because they are empty.
  fs::remove(path, ec);
  IniFile ini(path, platform);
  bool ok = ini.Load();
  ini.WriteString(kHeaderSection, kVersionKey, stamp.version);
  ini.WriteString(kHeaderSection, kTimeKey, stamp.time);
  if (!stamp.baseVersions.empty())
    ini.WriteString(kHeaderSection, kBaseVersionsKey, stamp.baseVersions);
  for (const auto& [name, value] : stamp.checksums)
    ini.WriteString(kChecksumSection, name, std::to_string(value));
  ok = ok && ini.Save();
  if (!ok) throw ToolError(104, "cannot write " + path);
}

std::vector<std::string> PublishSet(const PublishWork& work, const std::vector<DatabasePlan>& plans,
                                    const SetStamp& stamp, std::string* stampFile) {
  std::vector<std::string> names;
  for (const DatabasePlan& plan : plans) {
    if (plan.kind == PlanKind::kNone) continue;
    const DatabaseDescriptor& s = UpdatedDatabaseOf(plan.typeId);
    names.push_back(s.MainName());
    names.push_back(s.CompanionName());
  }
  std::error_code ec;
  fs::create_directories(work.outDir, ec);
  if (ec) throw ToolError(102, "cannot create " + work.outDir + ": " + ec.message());
  const std::string out = fs::path(work.outDir).string() + "/";
  std::vector<std::string> existing;
  // Looks for the files of all updated databases, not just the planned ones, since an earlier set
  // may hold packages that this one lacks and that would otherwise remain beside it.
  for (const DatabaseDescriptor& s : UpdatedDatabasesAscending()) {
    for (const std::string& name : {s.MainName(), s.CompanionName()}) {
      if (fs::exists(out + name)) existing.push_back(out + name);
    }
  }
  if (fs::exists(out + kStampFileName)) existing.push_back(out + kStampFileName);
  // The manifest of an earlier set would sign files this one replaces.
  if (fs::exists(out + signing::kManifestFileName))
    existing.push_back(out + signing::kManifestFileName);
  if (!existing.empty() && !work.force) {
    throw ToolError(123, existing.front() +
                             " exists; give --force to replace an earlier"
                             " package set");
  }
  for (const std::string& path : existing) fs::remove(path, ec);
  for (const std::string& name : names) {
    // The same limit as for the paths handed to the update call, so a published package can also
    // be passed to it.
    if ((out + name).size() >= VQ_PATH_CAPACITY)
      throw ToolError(121, "package path too long: " + out + name);
    fs::copy_file(work.stagedDir + name, out + name, fs::copy_options::overwrite_existing, ec);
    if (ec) throw ToolError(104, "cannot write " + out + name + ": " + ec.message());
  }
  std::vector<std::string> packages;
  for (const std::string& name : names) {
    // Companions are copied but not returned; the last letter of the name tells the two apart.
    if (name.back() == 'i') packages.push_back(out + name);
  }
  *stampFile = out + kStampFileName;
  WritePackageStamp(*stampFile, stamp, *NativePlatform());
  if (work.sign) work.sign(work.outDir);
  return packages;
}

}  // namespace vq::tool
