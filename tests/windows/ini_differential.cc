// Holds our INI code against the Win32 profile calls on the same files.
//
// A few hundred INI files are generated with a fixed seed from the rules the
// profile calls follow: blanks, case, duplicate sections and keys, keys
// without value, empty and quoted values, byte-order marks, CRLF, LF and lone
// CR line ends, NUL bytes, numbers with signs, prefixes, junk and overflow.
// - Reading: every query goes to GetPrivateProfileStringA or
//   GetPrivateProfileIntA and to IniDocument, and the answers must agree.
// - Writing: WritePrivateProfileStringA sets keys on one copy of a file and
//   IniDocument::WriteValue the same keys on another; both copies must then
//   answer every query alike through the Win32 calls, and IniDocument must
//   answer as they do on its own copy.
//
//   ini_differential [files]
//
// Prints the counts compared and the first differences; exits with 1 when any
// answer differs.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "ini/ini_document.h"

namespace {

// splitmix64: the same sequence with every compiler.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
  bool Chance(int percent) { return Below(100) < static_cast<std::size_t>(percent); }
  template <typename T, std::size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  std::uint64_t state_;
};

const char* const kSections[] = {"HEADER", "vq00000010", "Extra", "S", "A]b"};
const char* const kKeys[] = {"DataFileVersion", "DataFileTime", "lasterror", "vq00000011",
                             "vq100006.vqi",    "vq100006.vqr", "k",         "K2",
                             ";DataFileTime",   "[HEADER"};
const char* const kValues[] = {
    "1.0.1.000001",
    "0.1.10000.040104",
    "",
    "abc def",
    "\"x y\"",
    "'q'",
    "\"unbalanced",
    "\"\"",
    "'",
    "\"",
    "a=b",
    "\"abc\"",
    "'ab\"",
    "\" padded \"",
    "0",
    "-1",
    "+5",
    "4294967295",
    "4294967296",
    "99999999999",
    "999999999999999999999999999999999999999999999999999999999999",
    "9999999999999999999999999999",
    "99999999999999999999999999999",
    "\"99999999999999999999999999999\"",
    "\"9999999999999999999999999999\"",
    "0x1F",
    "0XFF",
    "-0x10",
    "0xffffffffff",
    "0b101",
    "0o17",
    "0o9",
    "0b",
    "0x",
    "12abc",
    "abc",
    "\" 7\"",
    "\"123\"",
    "--1",
    "+-2",
    "- 3",
    "007",
    "1e5",
    "\x01 5",
    "3735928559",
    "a long value that does not fit into the smaller buffers of the queries at all"};
const char* const kDefaults[] = {"dflt", "", "   ", " a  ", "\"q\"", "0.1.10000.040104", "'x"};
const int kIntDefaults[] = {0, 7, -1, 12345};
const std::size_t kBufferSizes[] = {1, 2, 3, 4, 5, 8, 16, 30, 50, 64, 260};
const char kBlanks[] = {' ', ' ', ' ', '\t', '\t', '\v', '\f', '\x1A'};

std::string Blanks(Random& random) {
  std::string s;
  if (random.Chance(60)) return s;
  for (std::size_t n = 1 + random.Below(3); n > 0; --n) s.push_back(random.Pick(kBlanks));
  return s;
}

// The name with letters in random case.
std::string Recase(Random& random, std::string_view name) {
  std::string s(name);
  if (random.Chance(50)) return s;
  for (char& c : s) {
    if (random.Chance(50)) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    if (random.Chance(30)) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  return s;
}

std::string SectionLine(Random& random, bool* empty) {
  std::string name = Recase(random, random.Pick(kSections));
  switch (random.Below(8)) {
    case 0:
      return Blanks(random) + "[" + Blanks(random) + name + Blanks(random) + "]" + Blanks(random);
    case 1:
      return "[" + name + "] junk";
    case 2:
      return "[" + name + "]]";
    case 3:
      return "[" + name;  // no closing bracket: a key line
    case 4:
      *empty = true;
      return "[]";
    default:
      return "[" + name + "]";
  }
}

std::string KeyLine(Random& random) {
  std::string name = Recase(random, random.Pick(kKeys));
  if (random.Chance(3)) name.insert(random.Below(name.size() + 1), 1, '\0');
  switch (random.Below(12)) {
    case 0:
      return Blanks(random) + name + Blanks(random);  // no value
    case 1:
      return Blanks(random) + "=" + random.Pick(kValues);
    case 2:
      return std::string("; ") + random.Pick(kValues);
    default: {
      std::string value = random.Pick(kValues);
      if (random.Chance(3)) value.insert(random.Below(value.size() + 1), 1, '\0');
      return Blanks(random) + name + Blanks(random) + "=" + Blanks(random) + value + Blanks(random);
    }
  }
}

struct GeneratedFile {
  std::string bytes;
  bool emptySection = false;  // holds "[]"
};

GeneratedFile GenerateFile(Random& random) {
  const std::size_t endings = random.Below(4);  // CRLF, LF, mixed, mixed with lone CR
  auto ending = [&]() -> std::string {
    switch (endings) {
      case 0:
        return "\r\n";
      case 1:
        return "\n";
      case 2:
        return random.Chance(50) ? "\r\n" : "\n";
      default:
        return random.Pick({"\r\n", "\n", "\r", "\r\r\n"});
    }
  };
  GeneratedFile file;
  std::string text;
  if (random.Chance(30)) text += KeyLine(random) + ending();  // before any section
  for (std::size_t lines = random.Below(18); lines > 0; --lines) {
    std::size_t kind = random.Below(10);
    if (kind < 3) {
      text += SectionLine(random, &file.emptySection);
    } else if (kind == 3) {
      text += Blanks(random);
    } else {
      text += KeyLine(random);
    }
    text += ending();
  }
  if (random.Chance(20) && !text.empty()) text.resize(text.size() - 1);  // cut the last ending

  switch (random.Below(10)) {
    case 0:
    case 1:
      file.bytes = "\xEF\xBB\xBF" + text;
      break;
    case 2:
    case 3: {
      const bool bigEndian = random.Chance(50);
      file.bytes = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
      for (char c : text) {
        file.bytes.push_back(bigEndian ? '\0' : c);
        file.bytes.push_back(bigEndian ? c : '\0');
      }
      break;
    }
    default:
      file.bytes = text;
  }
  return file;
}

struct Query {
  std::string section, key, defaultValue;
  std::size_t bufferSize;
  int intDefault;
  bool isInt;
};

std::string QueryName(Random& random, const char* const* pool, std::size_t n) {
  std::string name;
  std::size_t pick = random.Below(n + 2);
  if (pick == n) return "";
  if (pick == n + 1) return "Missing";
  name = Recase(random, pool[pick]);
  if (random.Chance(15)) name = " " + name + "\t";
  return name;
}

std::vector<Query> MakeQueries(Random& random, std::size_t count) {
  std::vector<Query> queries;
  for (std::size_t i = 0; i < count; ++i) {
    Query q;
    q.section = QueryName(random, kSections, std::size(kSections));
    q.key = QueryName(random, kKeys, std::size(kKeys));
    q.defaultValue = random.Pick(kDefaults);
    q.bufferSize = random.Pick(kBufferSizes);
    q.intDefault = random.Pick(kIntDefaults);
    q.isInt = random.Chance(35);
    queries.push_back(q);
  }
  return queries;
}

// The answer of the Win32 calls, as text.
std::string Win32Answer(const Query& q, const std::string& path) {
  if (q.isInt) {
    return std::to_string(
        GetPrivateProfileIntA(q.section.c_str(), q.key.c_str(), q.intDefault, path.c_str()));
  }
  std::vector<char> buffer(q.bufferSize + 16, '#');
  GetPrivateProfileStringA(q.section.c_str(), q.key.c_str(), q.defaultValue.c_str(), buffer.data(),
                           static_cast<DWORD>(q.bufferSize), path.c_str());
  return std::string(buffer.data(), strnlen(buffer.data(), q.bufferSize));
}

std::string OurAnswer(const Query& q, const vq::IniDocument& document) {
  if (q.isInt) {
    return std::to_string(
        document.ReadInt(q.section, q.key, static_cast<std::uint32_t>(q.intDefault)));
  }
  return document.ReadString(q.section, q.key, q.defaultValue, q.bufferSize);
}

std::string Escaped(std::string_view s) {
  std::string out;
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u >= 0x7F || c == '\\') {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", u);
      out += hex;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool WriteBytes(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return (std::fclose(f) == 0) && ok;
}

std::string ReadBytes(const std::string& path) {
  std::string bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bytes;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.append(buffer, n);
  std::fclose(f);
  return bytes;
}

struct Tally {
  std::size_t compared = 0;
  std::size_t differing = 0;
  void Compare(const char* what, std::size_t file, const Query& q, const std::string& expected,
               const std::string& actual, const std::string& bytes) {
    ++compared;
    if (expected == actual) return;
    if (++differing <= 20) {
      std::printf(
          "DIFF %s file %zu: %s [%s] %s default \"%s\"/%d buffer %zu: Win32 \"%s\", ours \"%s\"\n"
          "  file: %s\n",
          what, file, q.isInt ? "int" : "string", Escaped(q.section).c_str(),
          Escaped(q.key).c_str(), Escaped(q.defaultValue).c_str(), q.intDefault, q.bufferSize,
          Escaped(expected).c_str(), Escaped(actual).c_str(), Escaped(bytes).c_str());
    }
  }
};

struct Write {
  std::string section, key, value;
};

std::vector<Write> MakeWrites(Random& random) {
  static const char* const kNewSections[] = {"HEADER", "vq00000010", "Extra", "Fresh", ""};
  static const char* const kNewKeys[] = {"DataFileVersion", "DataFileTime", "lasterror",
                                         "vq100006.vqi",    "NewKey",       "k"};
  static const char* const kNewValues[] = {
      "1.0.2.000002", "",    "  lead", "trail  ", "\"quoted\"",
      "4294967295",   "x=y", "-3",     "0x20",    "000000000000000000000000000000000"};
  std::vector<Write> writes;
  for (std::size_t n = 1 + random.Below(4); n > 0; --n) {
    Write w;
    w.section = Recase(random, random.Pick(kNewSections));
    if (random.Chance(15)) w.section = " " + w.section + " ";
    w.key = Recase(random, random.Pick(kNewKeys));
    w.value = random.Pick(kNewValues);
    writes.push_back(w);
  }
  return writes;
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t fileCount = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 300;
  char temp[MAX_PATH];
  if (GetTempPathA(MAX_PATH, temp) == 0) return 2;
  // The profile calls need absolute paths: a bare name means the Windows directory.
  const std::string dir =
      std::string(temp) + "vq_ini_differential_" + std::to_string(GetCurrentProcessId()) + "\\";
  if (!CreateDirectoryA(dir.c_str(), nullptr)) {
    std::printf("cannot create %s\n", dir.c_str());
    return 2;
  }

  Random random(0x1A2B3C4D5E6F7081ull);
  Tally reads, writes;
  std::size_t writtenFiles = 0;
  std::vector<std::string> created;
  for (std::size_t i = 0; i < fileCount; ++i) {
    const GeneratedFile file = GenerateFile(random);
    const std::string& bytes = file.bytes;
    const std::string name = dir + "r" + std::to_string(i) + ".ini";
    if (!WriteBytes(name, bytes)) return 2;
    created.push_back(name);
    const vq::IniDocument document(bytes);
    const std::vector<Query> queries = MakeQueries(random, 60);
    for (const Query& q : queries) {
      reads.Compare("read", i, q, Win32Answer(q, name), OurAnswer(q, document), bytes);
    }

    // Every other file: the same keys set both ways on two copies. Wine saves
    // a whole new file, without the header of a section named "", so that
    // the keys of such a section join the section before it; our writer keeps
    // every line as it was, so files with such a header are left out here.
    if (i % 2 != 0 || file.emptySection) continue;
    ++writtenFiles;
    const std::string win32Copy = dir + "a" + std::to_string(i) + ".ini";
    const std::string ourCopy = dir + "b" + std::to_string(i) + ".ini";
    vq::IniDocument edited(bytes);
    std::vector<Query> checks = queries;
    if (!WriteBytes(win32Copy, bytes)) return 2;
    created.push_back(win32Copy);
    for (const Write& w : MakeWrites(random)) {
      WritePrivateProfileStringA(w.section.c_str(), w.key.c_str(), w.value.c_str(),
                                 win32Copy.c_str());
      edited.WriteValue(w.section, w.key, w.value);
      for (bool isInt : {false, true}) {
        checks.push_back(Query{w.section, w.key, "dflt", 260, 7, isInt});
      }
    }
    const std::string ourBytes = edited.Bytes();
    if (!WriteBytes(ourCopy, ourBytes)) return 2;
    created.push_back(ourCopy);
    // Wine writes its copy anew in its own layout: one more file to read.
    const std::string win32Bytes = ReadBytes(win32Copy);
    const vq::IniDocument win32Edited(win32Bytes);
    for (const Query& q : checks) {
      const std::string win32OnTheirs = Win32Answer(q, win32Copy);
      const std::string win32OnOurs = Win32Answer(q, ourCopy);
      writes.Compare("write", i, q, win32OnTheirs, win32OnOurs, ourBytes);
      reads.Compare("read of our copy", i, q, win32OnOurs, OurAnswer(q, edited), ourBytes);
      reads.Compare("read of the Win32 copy", i, q, win32OnTheirs, OurAnswer(q, win32Edited),
                    win32Bytes);
    }
  }
  for (const std::string& path : created) DeleteFileA(path.c_str());
  RemoveDirectoryA(dir.c_str());

  std::printf(
      "ini_differential: %zu files, %zu read queries compared, %zu differ; "
      "%zu files written both ways, %zu queries on the written copies compared, %zu differ\n",
      fileCount, reads.compared, reads.differing, writtenFiles, writes.compared, writes.differing);
  return reads.differing == 0 && writes.differing == 0 ? 0 : 1;
}
