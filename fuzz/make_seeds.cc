// Writes the seed corpora of the fuzz targets with the project's own
// writers: CompressBlocks and Pack outputs, record files of every shape in
// every storage mode it accepts, the files of a sample installation and
// the record files among the cross-check vectors, package sets for the
// scratch installation of the whole-update target, manifests, and stamp files.
//   make_seeds <directory>   (creates <directory>/<target>/...)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "recordstore/fixed_table.h"
#include "recordstore/variable_list.h"
#include "signing/manifest.h"
#include "storage/block_codec.h"
#include "storage/coding.h"
#include "support/installation.h"
#include "support/record_files.h"
#include "support/temp_dir.h"
#include "updaters/databases.h"

namespace {

namespace fs = std::filesystem;
using vq::fuzz::Family;
using vq::fuzz::RecordShape;
using vq::test::Bytes;

// Writes numbered files into one directory, counting from 0 for each writer. Two writers on the
// same directory need different prefixes, since a file of the same name is truncated and replaced.
class SeedWriter {
 public:
  SeedWriter(const std::string& dir, const std::string& prefix = "seed")
      : dir_(dir), prefix_(prefix) {
    fs::create_directories(dir);
  }
  void Add(const Bytes& bytes) {
    char number[16];
    // The number is padded to four digits, giving names such as seed-0000. The increment happens
    // here, so Count equals the number of Add calls so far.
    std::snprintf(number, sizeof number, "-%04d", next_++);
    std::ofstream out(dir_ + "/" + prefix_ + number, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  int Count() const { return next_; }

 private:
  std::string dir_;
  std::string prefix_;
  int next_ = 0;
};

// Bodies of the kinds the codec meets: empty, tiny, repetitive, records,
// incompressible, and more than one block.
std::vector<Bytes> CodecInputs() {
  std::vector<Bytes> inputs;
  inputs.push_back({});
  inputs.push_back({0x78});
  inputs.push_back({0x61, 0x62, 0x61, 0x62, 0x61, 0x62, 0x61, 0x62});
  inputs.push_back(Bytes(20, 0x61));
  inputs.push_back(vq::test::FixedRecords(32, 0, 40, 1));
  inputs.push_back(vq::test::FixedRecords(28, 100, 60, 2));
  Bytes noise(1000);
  std::uint32_t x = 0x12345678;
  for (auto& b : noise) {
    // Unsigned arithmetic wraps modulo 2^32, so this generator gives the same noise on every run.
    // The top byte is used because the low bits of such a generator repeat after short periods.
    x = x * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(x >> 24);
  }
  inputs.push_back(noise);
  Bytes text;
  // Stops at the first length of 70000 or more, which is past 65536. The number taken from the
  // current length keeps neighbouring lines from being identical.
  while (text.size() < 70000) {
    const std::string line = "record " + std::to_string(text.size() % 977) + " payload;";
    text.insert(text.end(), line.begin(), line.end());
  }
  inputs.push_back(text);
  // Exactly 65536 bytes, the largest input that WriteCodecSeeds still hands to Pack.
  inputs.push_back(Bytes(65536, 0x61));
  return inputs;
}

// Each input can give two seeds, one from CompressBlocks and one from Pack. Both carry the
// expanded length as a u32 in front, which is why the writers are pointed 4 bytes into the buffer.
void WriteCodecSeeds(const std::string& root) {
  SeedWriter bodies(root + "/decompress_blocks");
  SeedWriter streams(root + "/unpack");
  std::unique_ptr<vq::Codec> codec = vq::NewBlockCodec();
  for (const Bytes& input : CodecInputs()) {
    const auto size = static_cast<std::uint32_t>(input.size());
    // Allocated for the largest compressed size and cut to 4 + n afterwards, so no unused tail
    // reaches the seed.
    Bytes body(4 + vq::CompressBound(size), 0);
    const std::uint32_t n = vq::CompressBlocks(input.data(), size, body.data() + 4);
    if (n != 0) {
      vq::EncodeFixed32(body.data(), size);
      body.resize(4 + n);
      bodies.Add(body);
    }
    // Only the Pack seed is skipped for a longer input; its block sequence has already been added
    // above.
    if (size > 65536) continue;
    Bytes stream(4 + size + 6, 0);
    const std::uint32_t p = codec->Pack(input.data(), size, stream.data() + 4);
    // Either of these two results means there is no packed stream to store, so the input adds
    // nothing to the unpack corpus.
    if (p == 0 || p == 0xFFFFFFFFu) continue;
    vq::EncodeFixed32(stream.data(), size);
    stream.resize(4 + p);
    streams.Add(stream);
  }
  std::printf("decompress_blocks: %d seeds, unpack: %d seeds\n", bodies.Count(), streams.Count());
}

// The storage modes a writer of the shape accepts: every cipher it can read
// back, stored and compressed.
std::vector<std::uint8_t> ModesOf(const RecordShape& shape) {
  // A list gets ciphers 0, 3 and 4, hence six modes. A 32-byte record gets all five ciphers and
  // ten modes, while a 28-byte one loses cipher 2 (28 % 16 is 12) and gets eight.
  std::vector<std::uint8_t> modes;
  for (std::uint8_t cipher = 0; cipher <= 4; ++cipher) {
    if (shape.family == Family::kList && (cipher == 1 || cipher == 2)) continue;
    if (cipher == 2 && shape.recordSize % 16 != 0) continue;
    modes.push_back(cipher);
    // The cipher stays in the low bits and 0x10 is added for compression, so cipher 3 yields 0x03
    // and 0x13.
    modes.push_back(static_cast<std::uint8_t>(0x10 | cipher));
  }
  return modes;
}

Bytes ReadBack(const std::string& path) { return vq::test::ReadFileBytes(path); }

// Covers the product of shapes, modes and record counts: 260 shape and mode pairs times three
// counts make 780 seeds. A new shape or mode therefore adds several files at once.
void WriteRecordSeeds(const std::string& root) {
  SeedWriter seeds(root + "/record_load");
  vq::test::TempDir scratch;
  const auto shapes = vq::fuzz::RecordShapes();
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const RecordShape& shape = shapes[s];
    for (std::uint8_t mode : ModesOf(shape)) {
      for (std::uint32_t count : {0u, 1u, 5u}) {
        // One path serves every combination, so each file must be read back into its seed before
        // the next one is written.
        const std::string path = scratch / "seed.vqx";
        if (shape.family == Family::kList) {
          std::vector<Bytes> records;
          // The size argument grows with the index, 12, 21, 30, 39 and 48 for five records, so
          // that a list mixes lengths. A count of 0 leaves the list empty.
          for (std::uint32_t i = 0; i < count; ++i)
            records.push_back(vq::test::ListRecord(shape.layout, i, 12 + 9 * i, mode));
          vq::test::WriteListFile(path, shape.kind, shape.dbType, mode, shape.layout, records);
        } else {
          vq::test::WriteFixedFile(path,
                                   {shape.kind, 0, mode, shape.recordSize, shape.header, 200000, 0},
                                   vq::test::FixedRecords(shape.recordSize, 200000, count, mode));
        }
        seeds.Add(vq::fuzz::LoaderInput(s, ReadBack(path)));
      }
    }
  }
  std::printf("record_load: %d seeds\n", seeds.Count());
}

// The loader shape of a record file of the type: its main table, or its
// companion table with the given header. -1 when there is none.
int ShapeIndexFor(std::uint8_t type, bool main, std::uint8_t kind, vq::HeaderKind header) {
  const vq::DatabaseDescriptor* row = vq::FindDatabase(type);
  if (row == nullptr || !row->HasUpdater()) return -1;
  const auto shapes = vq::fuzz::RecordShapes();
  for (std::size_t s = 0; s < shapes.size(); ++s) {
    const RecordShape& shape = shapes[s];
    // A main file is matched by size and kind only, and the header argument is ignored. Without a
    // match the search ends in -1 and never falls through to the list or companion tests.
    if (main) {
      if (shape.family == Family::kMain && shape.recordSize == row->mainRecordSize &&
          shape.kind == kind)
        return static_cast<int>(s);
    } else if (row->IsList()) {
      // Kind and header are not compared here, because the shape table holds a single shape per
      // list layout.
      if (shape.family == Family::kList && shape.layout == row->layout) return static_cast<int>(s);
    } else if (shape.family == Family::kCompanion && shape.recordSize == row->companionRecordSize &&
               shape.header == header && shape.kind == kind) {
      return static_cast<int>(s);
    }
  }
  return -1;
}

void AddRecordFile(SeedWriter* seeds, const std::string& path, std::uint8_t type, bool main,
                   vq::HeaderKind header) {
  const Bytes file = ReadBack(path);
  // The kind is taken from byte 0 of the file, and the loader target reads the storage mode from
  // byte 3, so a shorter file is dropped. A file without a matching shape is dropped silently too.
  if (file.size() < 4) return;
  const int shape = ShapeIndexFor(type, main, file[0], header);
  if (shape >= 0) seeds->Add(vq::fuzz::LoaderInput(static_cast<std::size_t>(shape), file));
}

// The files of a sample installation (type 21 split into parts) and the
// record files among the cross-check vectors.
void WriteInstallationSeeds(const std::string& root) {
  // The separate prefix keeps these files from overwriting those of WriteRecordSeeds, which fills
  // the same directory and also numbers from 0.
  SeedWriter seeds(root + "/record_load", "installed");
  vq::test::Installation inst(vq::fuzz::kScratchVersion);
  for (const vq::DatabaseDescriptor& row : vq::UpdatedDatabases()) inst.InstallType(row.typeId, 4);
  inst.SplitType21();
  for (const vq::DatabaseDescriptor& row : vq::UpdatedDatabases()) {
    const std::string stem = inst.DatabaseDir() + inst.Stem(row.typeId);
    AddRecordFile(&seeds, stem + ".vqi", row.typeId, true, vq::HeaderKind::kLong);
    AddRecordFile(&seeds, stem + ".vqr", row.typeId, false, row.installedCompanionHeader);
  }
  // The part files carry their suffix after the extension, so the loop above, which builds plain
  // .vqi and .vqr names, does not reach them.
  AddRecordFile(&seeds, inst.DatabaseDir() + "vq100006.vqi_00", 21, true, vq::HeaderKind::kLong);
  AddRecordFile(&seeds, inst.DatabaseDir() + "vq100006.vqr_00", 21, false, vq::HeaderKind::kShort);

  const std::string vectors = vq::test::VectorsDir() + "/";
  // The header has to be given by hand because AddRecordFile does not detect it. It affects the
  // choice only for fixed companions, here the type 25 entry.
  const struct {
    const char* name;
    std::uint8_t type;
    bool main;
    vq::HeaderKind header;
  } files[] = {
      {"t47_full.vqi", 47, true, vq::HeaderKind::kLong},
      {"t47_full.vqr", 47, false, vq::HeaderKind::kLong},
      {"t35_installed.vqr", 35, false, vq::HeaderKind::kLong},
      {"t25_installed.vqr", 25, false, vq::HeaderKind::kShort},
      {"t44_compressed.vqi", 44, true, vq::HeaderKind::kLong},
      {"t21_mode1.vqi", 21, true, vq::HeaderKind::kLong},
  };
  for (const auto& f : files) {
    if (vq::test::FileExists(vectors + f.name))
      AddRecordFile(&seeds, vectors + f.name, f.type, f.main, f.header);
  }
  std::printf("record_load (installation): %d seeds\n", seeds.Count());
}

void WriteUpdateSeeds(const std::string& root) {
  SeedWriter seeds(root + "/update");
  vq::test::Installation inst(vq::fuzz::kScratchVersion);
  const std::string stamp = std::string("[HEADER]\r\nDataFileVersion=") + vq::fuzz::kNewerVersion +
                            "\r\nDataFileTime=20260101\r\n";
  auto add = [&](const std::string& main, const std::string& stampText) {
    std::string companion = main;
    // Turns the main path into its companion by replacing the last character, .vqi to .vqr, so the
    // path passed in must end with the extension.
    companion.back() = 'r';
    seeds.Add(vq::fuzz::JoinUpdateInput(ReadBack(main), ReadBack(companion), stampText));
  };
  const std::uint32_t n = vq::fuzz::kScratchRecords;
  // With 3 scratch records the installed ids are 0 to 2, so id 1 exists already and id 3 is the
  // next free one. Two package sets for each of the 7 types make 14 seeds, and the four stamp
  // variants below bring the total to 18.
  for (std::uint8_t type : vq::fuzz::kScratchTypes) {
    // Replace a record, append the next one; a whole new table.
    add(inst.IncrementalPackage(type, {1, n}, 7), stamp);
    add(inst.FullPackage(type, n + 2, 9), stamp);
  }
  const std::string stem = inst.Stem(43);
  const std::string inc = inst.IncrementalPackage(43, {0}, 5);
  // The values for the two files are fixed texts, not computed from the package just built.
  add(inc, stamp + "[vq00000010]\r\n" + stem + ".vqi=12345\r\n" + stem + ".vqr=0\r\n");
  add(inc, "[HEADER]\r\nDataFileVersion=0.9.0.000000\r\n");  // older than installed
  // The same version as the installed one, the boundary between the older and newer cases.
  add(inc, std::string("[HEADER]\r\nDataFileVersion=") + vq::fuzz::kScratchVersion + "\r\n");
  // With no stamp bytes the input ends after the companion, and splitting it gives an empty stamp.
  add(inc, "");
  std::printf("update: %d seeds\n", seeds.Count());
}

// Manifests with and without an expiry, with no, one and several files.
void WriteManifestSeeds(const std::string& root) {
  // One manifest object is extended between the calls, so each seed contains everything set before
  // it. Moving an add changes which case it covers: the first must run before the expiry and the
  // files are set.
  SeedWriter seeds(root + "/manifest");
  auto add = [&](const std::string& text) { seeds.Add(Bytes(text.begin(), text.end())); };
  vq::signing::Manifest manifest;
  manifest.version = "1.0.2.3";
  manifest.stampSha256.fill(0xA5);
  manifest.signature.fill(0x5A);
  add(vq::signing::SerializeManifest(manifest));
  manifest.expires = "20271231235959";
  manifest.files.push_back({"vq100006.vqi", 1234, {}});
  add(vq::signing::SerializeManifest(manifest));
  manifest.files.push_back({"vq100006.vqr", 0, {}});
  // The size is 2^64 - 1, the largest value an unsigned 64-bit field can hold, and the name is in
  // upper case unlike the others.
  manifest.files.push_back({"VQ100010.VQI", 18446744073709551615u, {}});
  manifest.files.back().sha256.fill(0xFF);
  add(vq::signing::SerializeManifest(manifest));
}

// Stamp files as the tests write them: an installation's local one, a
// package set's with checksums, and the texts of the update seeds; each as
// written and with a UTF-8 mark, as UTF-16 of both byte orders and with
// other line endings.
void WriteIniSeeds(const std::string& root) {
  SeedWriter seeds(root + "/ini");
  vq::test::Installation inst(vq::fuzz::kScratchVersion);
  // Must run before the loop below, which reads the package stamp back from disk.
  inst.WritePackageStamp(vq::fuzz::kNewerVersion, "20260101000000",
                         {{"vq100006.vqi", "12345"}, {"vq100006.vqr", "0"}});
  std::vector<std::string> texts;
  for (const std::string& path : {inst.LocalStamp(), inst.PackageStamp()}) {
    const Bytes bytes = ReadBack(path);
    texts.emplace_back(bytes.begin(), bytes.end());
  }
  texts.push_back("[HEADER]\r\nDataFileVersion=1.0.0.000000\r\nlasterror=" + std::string(49, '0') +
                  "\r\nvq00000011=0.9.0.000000\r\n\r\n[vq00000010]\r\nvq100028.vqi=\"17\"\r\n");
  // Gathers irregular forms: a key before any section, bare line feeds, a key without an equals
  // sign, a comment, a section repeated in other case, and a hexadecimal number with blanks around
  // it.
  texts.push_back("a=1\n[header]\nDataFileVersion\n; comment\n[HEADER]\nlasterror = 0x1F \n");
  // Widens each byte with a zero byte, which is correct for the ASCII texts used here but would
  // not convert UTF-8 sequences. The letter a becomes 61 00 in little-endian and 00 61 in
  // big-endian order.
  auto utf16 = [](const std::string& text, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : text) {
      out.push_back(bigEndian ? '\0' : c);
      out.push_back(bigEndian ? c : '\0');
    }
    return out;
  };
  auto add = [&](const std::string& text) { seeds.Add(Bytes(text.begin(), text.end())); };
  // Six variants of each of the four texts give 24 seeds.
  for (const std::string& text : texts) {
    add(text);
    add("\xEF\xBB\xBF" + text);
    add(utf16(text, false));
    add(utf16(text, true));
    std::string lf;
    std::string cr;
    for (char c : text) {
      // Dropping one half of each CR LF pair leaves the other as the line ending. A text that has
      // only line feeds comes through unchanged in lf and as a single line in cr.
      if (c != '\r') lf.push_back(c);
      if (c != '\n') cr.push_back(c);
    }
    add(lf);
    add(cr);
  }
  std::printf("ini: %d seeds\n", seeds.Count());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <seed directory>\n", argv[0]);
    return 2;
  }
  // Runs before the writers so that seed files are produced under the same process setting the
  // fuzz targets use. Existing seeds are overwritten by number, but files left from a run that
  // wrote more of them stay in place.
  vq::fuzz::SetUpProcess();
  const std::string root = argv[1];
  WriteCodecSeeds(root);
  WriteRecordSeeds(root);
  WriteInstallationSeeds(root);
  WriteUpdateSeeds(root);
  WriteManifestSeeds(root);
  WriteIniSeeds(root);
  return 0;
}
