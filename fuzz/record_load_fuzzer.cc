// Load of every record-set family: the first input byte picks the shape (a
// main table size and kind, a companion size, header and kind, or a list
// layout), the rest is the record file. Whatever a file holds, Load either
// fills the set or raises; a set it filled must then save and load back to
// the same records in the file's own storage mode.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/virus_exception.h"
#include "fuzz_support.h"
#include "recordstore/fixed_table.h"
#include "recordstore/variable_list.h"
#include "support/test_env.h"

namespace {

using vq::fuzz::Family;
using vq::fuzz::RecordShape;

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

void WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  Require(static_cast<bool>(out));
}

// A table of the shape's kind that saves in `mode`.
std::unique_ptr<vq::FixedTable> NewFixedTable(const RecordShape& shape, std::uint8_t mode) {
  const vq::TableIdentity identity{shape.kind, 0, mode};
  std::unique_ptr<vq::FixedTable> table;
  if (shape.family == Family::kMain) {
    // The installed main table (kind 0x10) is the indexed class.
    if (shape.kind == vq::kFullMain)
      table = std::make_unique<vq::IndexedRecordTable>(vq::test::FixtureEnv(), shape.recordSize,
                                                       identity);
    else
      table = std::make_unique<vq::RecordTable>(vq::test::FixtureEnv(), shape.recordSize, identity);
  } else {
    table = std::make_unique<vq::CompanionTable>(vq::test::FixtureEnv(), shape.recordSize,
                                                 shape.header, identity);
  }
  return table;
}

void FuzzFixed(const RecordShape& shape, const std::string& path, std::uint8_t fileMode) {
  std::unique_ptr<vq::FixedTable> table = NewFixedTable(shape, fileMode);
  try {
    table->Load(path);
  } catch (const vq::CVirusException&) {
    Require(!table->Ready());
    return;
  }
  Require(table->Ready());
  Require(table->Records().size() % shape.recordSize == 0);
  const std::string copyPath = path + ".copy";
  std::unique_ptr<vq::FixedTable> back = NewFixedTable(shape, fileMode);
  try {
    table->Save(copyPath);
    back->Load(copyPath);
  } catch (const vq::CVirusException&) {
    Require(false);
  }
  Require(std::ranges::equal(back->Records(), table->Records()));
}

void FuzzList(const RecordShape& shape, const std::string& path, std::uint8_t fileMode) {
  vq::VariableRecordList list(vq::test::FixtureEnv(), shape.layout, shape.dbType);
  try {
    list.Load(path);
  } catch (const vq::CVirusException&) {
    Require(!list.Ready());
    return;
  }
  Require(list.Ready());
  for (const auto& record : list.Records())
    Require(vq::VariableRecordLength(shape.layout, record.data()) == record.size());
  list.SetMode(fileMode);
  const std::string copyPath = path + ".copy";
  vq::VariableRecordList back(vq::test::FixtureEnv(), shape.layout, shape.dbType);
  try {
    list.Save(copyPath);
    back.Load(copyPath);
  } catch (const vq::CVirusException&) {
    Require(false);
  }
  Require(back.Records() == list.Records());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vq::fuzz::SetUpProcess();
  vq::fuzz::ScratchDirectory();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const auto shapes = vq::fuzz::RecordShapes();
  const RecordShape& shape = shapes[data[0] % shapes.size()];
  const std::uint8_t* file = data + 1;
  const std::size_t fileSize = size - 1;
  // The mode the file is stored in, or the set's default for a file too
  // short to be read at all.
  const std::uint8_t fileMode = fileSize >= 4 ? file[3] : 0;
  const std::string path = vq::fuzz::ScratchDirectory() + "input.vqx";
  WriteFile(path, file, fileSize);
  if (shape.family == Family::kList)
    FuzzList(shape, path, fileMode);
  else
    FuzzFixed(shape, path, fileMode);
  return 0;
}
