// Generated installations and package sets for the record-file and
// end-to-end benchmarks, written through the record store itself.
#ifndef VQ_BENCH_INSTALLATION_GEN_H_
#define VQ_BENCH_INSTALLATION_GEN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "inputs.h"
#include "recordstore/variable_list.h"

namespace vq::bench {

// `count` fixed-size records with ids first, first + 1, ...; the rest of each
// record is words of a small vocabulary, varied by salt.
Bytes TableRecords(std::uint32_t size, std::uint32_t first, std::uint32_t count,
                   std::uint32_t salt);
// Variable-length records of the layout with the given ids, 16 to 72 bytes.
std::vector<Bytes> ListRecords(RecordLayout layout, const std::vector<std::uint32_t>& ids,
                               std::uint32_t salt);

struct InstallationShape {
  std::uint32_t type21Records;  // split into parts of 100000
  std::uint32_t otherRecords;   // every other type
  std::uint32_t extraRecords;   // the extra table of type 21
};

inline constexpr char kInstalledVersion[] = "1.0.0.000000";
inline constexpr char kPackageVersion[] = "2.0.0.000000";

// root/VQ3/ with every database and the local stamp file.
void GenerateInstallation(const std::string& root, const InstallationShape& shape);
// Incremental packages for every type: `replaced` records spread over the
// first min(count, 1000000) ids and `appended` new ones after the last. The
// spread does not depend on the size of type 21, so that installations of
// different sizes receive the same changes. Returns the main files' paths.
std::vector<std::string> GenerateIncrementalPackages(const std::string& dir,
                                                     const InstallationShape& shape,
                                                     std::uint32_t replaced,
                                                     std::uint32_t appended);
// Full packages of the installation's sizes for every type.
std::vector<std::string> GenerateFullPackages(const std::string& dir,
                                              const InstallationShape& shape);

// Total size of the regular files below a directory.
std::uint64_t TreeBytes(const std::string& dir);
// Size of type 21's table files (parts and summaries, both tables).
std::uint64_t Type21Bytes(const std::string& root);

}  // namespace vq::bench

#endif  // VQ_BENCH_INSTALLATION_GEN_H_
