// The vqtool binary itself: help, exit codes, and a round of sample, info,
// verify, build, diff and apply as a user would type them.
#if defined(VQ_HAVE_VQTOOLKIT) && defined(VQ_TOOL_PATH)
#include <gtest/gtest.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "entry/stamps.h"
#include "ini/ini_file.h"
#include "platform/platform.h"
#include "support/temp_dir.h"
#include "support/unprivileged.h"
#include "vqtool/p256_key.h"
#include "vqtool/package_signing.h"

namespace vq::tool {
namespace {

#ifndef _WIN32
using test::AsUnprivileged;
using test::FirstUnreachable;
using test::kCannotDrop;
using test::kNobody;
#endif

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class ToolCliTest : public ::testing::Test {
 protected:
  // Runs vqtool with the arguments, in the directory `cwd` when one is given.
  Outcome Vqtool(const std::string& args, const std::string& cwd = "") {
    const std::string out = dir_ / "stdout";
    const std::string err = dir_ / "stderr";
    const std::string command = (cwd.empty() ? "" : "cd '" + cwd + "' && ") +
                                std::string(VQ_TOOL_PATH) + " " + args + " >" + out + " 2>" + err +
                                " </dev/null";
    const int raw = std::system(command.c_str());
    Outcome r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
  static std::string Slurp(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Path(const std::string& name) { return dir_ / name; }

  test::TempDir dir_;
};

TEST_F(ToolCliTest, HelpAndUsageErrors) {
  struct Case {
    std::string args;
    int status;
    const char* text;  // in stdout for 0, in stderr otherwise
  } cases[] = {
      {"--help", 0, "Subcommands"},
      {"apply --help", 0, "vq110062_0000"},
      {"info --help", 0, "--records"},
      {"verify --help", 0, "ROOT"},
      {"build --help", 0, "--kind"},
      {"diff --help", 0, "--version"},
      {"sample --help", 0, "--scale"},
      {"compress --help", 0, "block sequence"},
      {"decompress --help", 0, "--skip-header"},
      {"demo --help", 0, "--dir"},
      {"keygen --help", 0, "PackageTrustKeys"},
      {"sign --help", 0, "--expires"},
      {"verify-signature --help", 0, "--trust"},
      {"sign", 2, "vqtool: DIR is required"},
      {"help diff", 0, "Example:\n  vqtool diff v5 v6 v7 pkg"},
      {"--version", 0, "vqtool "},
      {"version", 0, "vqtool "},
      {"", 2, "vqtool: A subcommand is required"},
      {"frobnicate", 2, "vqtool: unknown subcommand 'frobnicate'"},
      {"help frobnicate", 2, "vqtool: unknown subcommand 'frobnicate'"},
      {"sample", 2, "vqtool: ROOT is required"},
      {"sample " + Path("s") + " --scale 0", 2, "--scale"},
      {"sample " + Path("s") + " --quiet --verbose", 2, "--quiet excludes --verbose"},
      {"build --type 99 --out " + Path("p.vqi") + " --records -", 1, "error 128"},
      {"info " + Path("nothing"), 2, "nothing"},
  };
  for (const Case& c : cases) {
    const Outcome r = Vqtool(c.args);
    EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
    const std::string& where = c.status == 0 ? r.out : r.err;
    EXPECT_NE(where.find(c.text), std::string::npos) << c.args << ": " << where;
  }
}

TEST_F(ToolCliTest, HelpFitsEightyColumns) {
  for (const char* command :
       {"", "apply", "info", "verify", "build", "diff", "sample", "compress", "decompress", "demo",
        "keygen", "sign", "verify-signature", "version", "help"}) {
    const Outcome r = Vqtool(std::string("help ") + command);
    ASSERT_EQ(r.status, 0) << command << "\n" << r.err;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) EXPECT_LE(line.size(), 80u) << command << ": " << line;
    if (*command != '\0') {
      EXPECT_NE(r.out.find("Example:"), std::string::npos) << command;
    }
  }
}

// Values a careless or hostile user types, each refused with its status and
// a message naming what is wrong, before anything is written.
struct Refusal {
  std::string args;
  int status;
  std::string text;  // in stderr
};

class ToolRefusalTest : public ToolCliTest {
 protected:
  void SetUp() override {
    root_ = Path("old");
    ASSERT_EQ(Vqtool("sample " + root_ + " --seed 3 --scale 0.005").status, 0);
  }
  void ExpectRefused(const std::vector<Refusal>& cases) {
    for (const Refusal& c : cases) {
      const Outcome r = Vqtool(c.args);
      EXPECT_EQ(r.status, c.status) << c.args << "\n" << r.err;
      EXPECT_NE(r.err.find(c.text), std::string::npos) << c.args << ": " << r.err;
      EXPECT_EQ(r.err.rfind("vqtool: ", 0), 0u) << c.args << ": " << r.err;
      EXPECT_FALSE(std::filesystem::exists(Path("made"))) << c.args;
    }
  }
  // A grown installation "new" and the package set "set" from the sample to it.
  void MakeSet() {
    ASSERT_EQ(Vqtool("sample " + Path("new") + " --seed 3 --scale 0.006").status, 0);
    ASSERT_EQ(
        Vqtool("diff " + root_ + " " + Path("new") + " " + Path("set") + " --version 1.1.0.000000")
            .status,
        0);
  }
  std::string root_;
};

TEST_F(ToolRefusalTest, Sample) {
  const std::string made = "sample " + Path("made");
  ExpectRefused({
      {made + " --version -1.0.0.0", 2, "four unsigned decimal numbers"},
      {made + " --version '1.0.1.000000 junk'", 2, "four unsigned decimal numbers"},
      {made + " --version banana", 2, "four unsigned decimal numbers"},
      {made + " --version 1.0.1", 2, "four unsigned decimal numbers"},
      {made + " --version 4294967296.0.0.0", 2, "the update would read it as 0"},
      {made + " --time 'not a time'", 2, "a time is YYYYMMDDhhmmss"},
      {made + " --time 20260230120000", 2, "no day 30"},
      {made + " --seed -5", 2, "\"-5\" is not an unsigned decimal number"},
      {"sample " + root_, 2, "is not empty; give --force"},
  });
}

TEST_F(ToolRefusalTest, Diff) {
  ASSERT_EQ(Vqtool("sample " + Path("new") + " --seed 3 --scale 0.006").status, 0);
  ASSERT_EQ(
      Vqtool("sample " + Path("later") + " --seed 3 --scale 0.005 --version 1.1.0.000007").status,
      0);
  std::filesystem::create_directories(Path("bare"));
  std::filesystem::create_directories(Path("set"));
  test::WriteBytes(Path("set/vq120011.con"), "[HEADER]\n");
  const std::string diff = "diff " + root_ + " " + Path("new") + " " + Path("made");
  ExpectRefused({
      {diff + " --version -1.0.0.0", 2, "four unsigned decimal numbers"},
      {diff + " --version banana", 2, "four unsigned decimal numbers"},
      {diff + " --version 1.1.0.0 --time 'not a time'", 2, "a time is YYYYMMDDhhmmss"},
      {diff + " --version 1.0.0.000009", 2, "is not newer than"},
      {"diff " + Path("bare") + " " + Path("new") + " " + Path("made") + " --version 2.0.0.0", 2,
       "no installation in " + Path("bare")},
      {"diff " + root_ + " " + Path("new") + " " + Path("set") + " --version 2.0.0.0", 2,
       "exists; give --force"},
      {"diff " + root_ + " " + Path("new") + " --version 2.0.0.0", 2,
       "give OLD_ROOT [OLD_ROOT...] NEW_ROOT OUT_DIR, or --full"},
      {"diff --full " + Path("new") + " --version 2.0.0.0", 2, "DIRS: At least 2 required"},
      {"diff --full " + Path("new") + " " + Path("made") + " --version 0.1.10000.000000", 2,
       "is not newer than an empty installation's 0.1.10000.040104"},
      {"diff " + root_ + " " + Path("later") + " " + Path("new") + " " + Path("made") +
           " --version 1.1.0.000000",
       2, "is not newer than " + Path("later") + "'s 1.1.0.000007"},
  });
}

// One set for two bases: verify and info name its BaseVersions, verify says
// whether the set serves an installation, and equal bases count once.
TEST_F(ToolRefusalTest, DiffFromSeveralBasesIsNamedByVerifyAndInfo) {
  namespace fs = std::filesystem;
  ASSERT_EQ(
      Vqtool("sample " + Path("mid") + " --seed 3 --scale 0.0055 --version 1.0.5.000000").status,
      0);
  ASSERT_EQ(
      Vqtool("sample " + Path("new") + " --seed 3 --scale 0.006 --version 1.1.0.000000").status, 0);
  fs::copy(Path("mid"), Path("mid-copy"), fs::copy_options::recursive);
  Outcome r = Vqtool("diff " + root_ + " " + Path("mid") + " " + Path("mid-copy") + " " +
                     Path("new") + " " + Path("set") + " --version 1.1.0.000000");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(Path("mid-copy") + ": the version of an earlier OLD_ROOT, counted once"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("BaseVersions 1.0.0.000000 1.0.5.000000"), std::string::npos) << r.out;

  r = Vqtool("info " + Path("set/vq120011.con"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("BaseVersions 1.0.0.000000 1.0.5.000000"), std::string::npos) << r.out;
  r = Vqtool("info --json " + Path("set/vq120011.con"));
  const nlohmann::json info = nlohmann::json::parse(r.out);
  EXPECT_EQ(info.at(0).at("baseVersions"), nlohmann::json::array({"1.0.0.000000", "1.0.5.000000"}));
  EXPECT_EQ(info.at(0).at("version"), "1.1.0.000000");

  // A base the set was made from is served; another version is not.
  ASSERT_EQ(
      Vqtool("sample " + Path("other") + " --seed 3 --scale 0.005 --version 1.0.3.000000").status,
      0);
  r = Vqtool("verify " + Path("mid") + " --packages " + Path("set"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("note: the package set was made for 1.0.0.000000, 1.0.5.000000"),
            std::string::npos)
      << r.out;
  r = Vqtool("verify " + Path("other") + " --packages " + Path("set") + " --json");
  EXPECT_EQ(r.status, 1);
  const nlohmann::json verify = nlohmann::json::parse(r.out);
  EXPECT_EQ(verify.at("verdict"), "does-not-serve");
  EXPECT_EQ(verify.at("packageSet").at("servesInstallation"), false);
  EXPECT_EQ(verify.at("packageSet").at("baseVersions"),
            nlohmann::json::array({"1.0.0.000000", "1.0.5.000000"}));
  const std::string problems = verify.at("problems").dump();
  EXPECT_NE(problems.find("the package set was made for 1.0.0.000000, 1.0.5.000000, this "
                          "installation's records are at 1.0.3.000000"),
            std::string::npos)
      << problems;
  // Applied, the set names its bases beside the verdict.
  ASSERT_EQ(Vqtool("apply " + Path("mid") + " " + Path("set")).status, 0);
  r = Vqtool("verify " + Path("mid") + " --packages " + Path("set"));
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("package set " + Path("set") +
                       ": version 1.1.0.000000, BaseVersions 1.0.0.000000 1.0.5.000000"),
            std::string::npos)
      << r.out;
}

// An installation of other records has another extra table: the
// incremental set is refused and says how to make one that serves it; the
// full set says that it leaves the extra table to each installation.
TEST_F(ToolRefusalTest, DiffFullSaysWhatNoPackageCarries) {
  ASSERT_EQ(
      Vqtool("sample " + Path("new") + " --seed 4 --scale 0.006 --version 1.1.0.000000").status, 0);
  Outcome r =
      Vqtool("diff " + root_ + " " + Path("new") + " " + Path("set") + " --version 1.1.0.000000");
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("vq100003.vqr differs; no package can carry it: use --full"),
            std::string::npos)
      << r.err;
  r = Vqtool("diff --full " + root_ + " " + Path("new") + " " + Path("set") +
             " --version 1.1.0.000000");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("vq100003.vqr, the extra table of vq100006 TROJAN (type 21), is carried "
                       "by no package: every installation keeps its own"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("every package is full: the set serves any installation"), std::string::npos)
      << r.out;
  r = Vqtool("diff --full " + Path("new") + " " + Path("alone") + " --version 1.1.0.000000 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json alone = nlohmann::json::parse(r.out);
  EXPECT_EQ(alone.at("provenOnEmptyInstallation"), true);
  EXPECT_EQ(alone.at("notCarried"), nlohmann::json::array({"vq100003.vqr"}));
  EXPECT_TRUE(alone.at("baseVersions").is_null());
}

TEST_F(ToolRefusalTest, Build) {
  std::filesystem::create_directories(Path("recs"));
  test::WriteBytes(Path("empty.jsonl"), "");
  test::WriteBytes(Path("badhex.jsonl"),
                   "{\"id\": 0, \"payload\": \"00\", \"companion\": \"zz\"}\n");
  test::WriteBytes(Path("one.jsonl"), "{\"id\": 2100, \"payload\": \"" + std::string(56, '0') +
                                          "\", \"companion\": \"000000000000536372697074\"}\n");
  const std::string build = "build --type vq100037 --out " + Path("made/vq100037.vqi");
  ExpectRefused({
      {build + " --records " + Path("recs"), 2, "is a directory"},
      {build + " --records " + Path("empty.jsonl"), 2, "give --allow-empty"},
      {build + " --records " + Path("badhex.jsonl"), 2, "badhex.jsonl:1"},
      {"build --type vq100037 --records " + Path("one.jsonl") + " --out " + Path("made/pc/foo"), 2,
       "must end in .vqi"},
      {build + " --records " + Path("one.jsonl") + " --version -1.0.0.0", 2,
       "four unsigned decimal numbers"},
      {build + " --records " + Path("one.jsonl") + " --version 1.0.2.0 --time banana", 2,
       "a time is YYYYMMDDhhmmss"},
      {build + " --records " + Path("one.jsonl") + " --id-mark -1", 2, "not an unsigned"},
  });
  // What is refused without --allow-empty is written with it.
  const Outcome r = Vqtool(build + " --records " + Path("empty.jsonl") + " --allow-empty --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["companion"], Path("made/vq100037.vqr"));
}

TEST_F(ToolRefusalTest, DemoInfoAndCodec) {
  std::filesystem::create_directories(Path("mine"));
  test::WriteBytes(Path("mine/notes.txt"), "keep me");
  ExpectRefused({
      {"demo --dir " + Path("mine"), 2, "is not empty; give --force"},
      {"demo --seed -5", 2, "not an unsigned"},
      {"info --record-size 0 " + root_ + "/VQ3/vq100026.vqi", 2, "--record-size"},
      {"decompress --offset -1 " + root_ + "/VQ3/vq100026.vqi " + Path("made"), 2,
       "not an unsigned"},
  });
  EXPECT_EQ(test::ReadBytes(Path("mine/notes.txt")), "keep me");
}

// A script reads one shape of error from every command's --json.
TEST_F(ToolRefusalTest, JsonErrorsHaveOneShape) {
  test::WriteBytes(Path("broken"), "xx");
  const std::string commands[] = {
      "sample " + root_ + " --json",
      "diff " + root_ + " " + root_ + " " + Path("made") + " --version 0.0.0.0 --json",
      "build --type 99 --records - --out " + Path("made/x.vqi") + " --json",
      "decompress " + Path("broken") + " " + Path("made") + " --json",
      "verify " + root_ + " --packages " + Path("nothing") + " --json",
  };
  for (const std::string& c : commands) {
    const Outcome r = Vqtool(c);
    EXPECT_NE(r.status, 0) << c;
    nlohmann::json j;
    ASSERT_NO_THROW(j = nlohmann::json::parse(r.out)) << c << ": " << r.out;
    EXPECT_TRUE(j["error"]["code"].is_number()) << c << ": " << r.out;
    EXPECT_TRUE(j["error"]["text"].is_string()) << c << ": " << r.out;
    EXPECT_TRUE(j["error"]["message"].is_string()) << c << ": " << r.out;
  }
}

// verify --packages: a set lacking a package, or with a package the update
// cannot read, is broken, whatever the local checks say.
TEST_F(ToolRefusalTest, VerifyAgainstThePackageSet) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(MakeSet());
  fs::copy(Path("set"), Path("partial"));
  fs::remove(Path("partial/vq100026.vqi"));
  fs::remove(Path("partial/vq100026.vqr"));
  fs::copy(Path("set"), Path("garbage"));
  std::vector<std::uint8_t> noise(100);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  test::WriteFileBytes(Path("garbage/vq100037.vqi"), noise);

  struct Case {
    std::string set;
    int status;
    std::vector<std::string> texts;  // in stdout and stderr together
  } cases[] = {
      {"set", 0, {"and those of the package set"}},
      {"partial", 1, {"vq100026.vqi is missing: the set is partial", "the set is broken"}},
      // The update refuses such a set whole, so no database is left behind.
      {"garbage", 1, {"vq100037.vqi cannot be read as a package", "the set is broken"}},
  };
  for (const Case& c : cases) {
    const std::string installed = Path("installed-" + c.set);
    fs::copy(root_, installed, fs::copy_options::recursive);
    Vqtool("apply " + installed + " " + Path(c.set));
    const Outcome r = Vqtool("verify " + installed + " --packages " + Path(c.set));
    EXPECT_EQ(r.status, c.status) << c.set << "\n" << r.out << r.err;
    for (const std::string& t : c.texts)
      EXPECT_NE((r.out + r.err).find(t), std::string::npos) << c.set << ": " << t << "\n"
                                                            << r.out << r.err;
  }
  // Local checks alone pass the partial installation: only the set shows it.
  EXPECT_EQ(Vqtool("verify " + Path("installed-partial")).status, 0);
}

// verify --packages answers first whether the set serves the installation,
// before the update and after it: one row per verdict and its exit status.
// The version of the records is InstalledVersion when the stamp file has it.
TEST_F(ToolRefusalTest, VerifyJudgesThePackageSet) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(MakeSet());  // 1.0.0.000000 -> 1.1.0.000000
  fs::copy(Path("set"), Path("partial"), fs::copy_options::recursive);
  fs::remove(Path("partial/vq100026.vqi"));
  auto stamp = [](const std::string& version, const std::string& installed) {
    return [=](const std::string& root) {
      const std::string path = root + "/VQ3/" + kStampFileName;
      IniFileWriteString(kHeaderSection, kVersionKey, version, path);
      if (!installed.empty())
        IniFileWriteString(kHeaderSection, kInstalledVersionKey, installed, path);
    };
  };
  struct Verdict {
    const char* what;
    std::function<void(const std::string& root)> prepare;
    std::string set;
    int status;
    const char* verdict;
    std::string line;  // the first line of stdout
    std::string detail = "";
  } cases[] = {
      {"before", [](const std::string&) {}, "set", 0, "serves",
       "verdict: the set serves this installation and would take it from 1.0.0.000000 to "
       "1.1.0.000000"},
      {"before, after an older set was offered", stamp("0.9.0.000000", "1.0.0.000000"), "set", 0,
       "serves",
       "verdict: the set serves this installation and would take it from 1.0.0.000000 to "
       "1.1.0.000000",
       "the records are at 1.0.0.000000 (InstalledVersion): an older set was offered, which moved "
       "DataFileVersion back to 0.9.0.000000"},
      {"after",
       [&](const std::string& root) {
         ASSERT_EQ(Vqtool("apply " + root + " " + Path("set")).status, 0);
       },
       "set", 0, "applied", "verdict: applied, every file carries the set's checksums"},
      {"another base", stamp("1.0.3.000000", ""), "set", 1, "does-not-serve",
       "verdict: the set does not serve this installation: it needs a set made from "
       "1.0.3.000000, or a full set",
       "this installation's records are at 1.0.3.000000"},
      {"the records are newer than DataFileVersion", stamp("0.9.0.000000", "1.0.3.000000"), "set",
       1, "does-not-serve",
       "verdict: the set does not serve this installation: it needs a set made from "
       "1.0.3.000000, or a full set"},
      {"a newer installation", stamp("1.2.0.000000", ""), "set", 1, "does-not-serve",
       "verdict: the set does not serve this installation: it needs a set newer than "
       "1.2.0.000000",
       "the update refuses it"},
      {"offered again after it moved DataFileVersion back", stamp("1.1.0.000000", "1.2.0.000000"),
       "set", 1, "does-not-serve",
       "verdict: the set does not serve this installation: it needs a set newer than "
       "1.2.0.000000",
       "the update finds nothing to do"},
      {"a damaged installation",
       [](const std::string& root) {
         std::vector<std::uint8_t> bytes = test::ReadFileBytes(root + "/VQ3/vq100028.vqr");
         bytes.back() ^= 0x01;
         test::WriteFileBytes(root + "/VQ3/vq100028.vqr", bytes);
       },
       "set", 1, "broken", "verdict: the installation or the set is broken",
       "vq100028.vqr: stored checksum"},
      {"a partial set", [](const std::string&) {}, "partial", 1, "broken",
       "verdict: the installation or the set is broken", "the set is partial"},
  };
  int n = 0;
  for (const Verdict& c : cases) {
    const std::string installed = Path("judged-" + std::to_string(n++));
    fs::copy(root_, installed, fs::copy_options::recursive);
    ASSERT_NO_FATAL_FAILURE(c.prepare(installed)) << c.what;
    const std::string verify = "verify " + installed + " --packages " + Path(c.set);
    const Outcome r = Vqtool(verify);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.out << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')).rfind(c.line, 0), 0u) << c.what << "\n" << r.out;
    EXPECT_NE((r.out + r.err).find(c.detail), std::string::npos) << c.what << "\n"
                                                                 << r.out << r.err;
    const Outcome j = Vqtool(verify + " --json");
    EXPECT_EQ(j.status, c.status) << c.what;
    const nlohmann::json report = nlohmann::json::parse(j.out);
    EXPECT_EQ(report.at("verdict"), c.verdict) << c.what;
    EXPECT_EQ("verdict: " + report.at("verdictText").get<std::string>(),
              r.out.substr(0, r.out.find('\n')))
        << c.what;
  }
  // info shows both versions of a stamp file whose DataFileVersion was moved back.
  const std::string movedBack = Path("judged-1") + "/VQ3/vq120011.con";
  Outcome r = Vqtool("info " + movedBack);
  EXPECT_NE(r.out.find("version      0.9.0.000000"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("installed    1.0.0.000000 (the records' version: an older set was "
                       "offered, which moved DataFileVersion back)"),
            std::string::npos)
      << r.out;
  r = Vqtool("info --json " + movedBack);
  EXPECT_EQ(nlohmann::json::parse(r.out).at(0).at("installedVersion"), "1.0.0.000000");
}

// apply names the reason of every refusal and failure on stderr, and in
// --json; a skipped package that is not a package at all is a warning.
// Every edge a user meets: the exit status, one line of stderr that must
// appear and, where a wrong reason was once given, one that must not.
struct ApplyEdge {
  const char* name;
  std::string set;
  std::function<void(const std::string& root)> prepare;
  int status;
  const char* outcome;             // the report's outcome in --json
  std::vector<std::string> texts;  // in stderr
  std::string absent = "";         // not in stderr
};

TEST_F(ToolRefusalTest, ApplySaysWhy) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(MakeSet());
  auto copySet = [&](const std::string& name) {
    fs::copy(Path("set"), Path(name));
    return Path(name);
  };
  std::vector<std::uint8_t> noise(100);
  for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>(i * 37 + 11);
  // Beside the set's packages, and in place of one: the first is skipped,
  // the second leaves a database the set lists behind.
  test::WriteFileBytes(copySet("garbage") + "/vq100099.vqi", noise);
  test::WriteFileBytes(copySet("replaced") + "/vq100037.vqi", noise);
  {
    const std::string stamp = copySet("unchecked") + "/vq120011.con";
    std::string text = test::ReadBytes(stamp);
    const std::size_t line = text.find("vq100037.vqr=");
    ASSERT_NE(line, std::string::npos);
    test::WriteBytes(stamp, text.erase(line, text.find('\n', line) + 1 - line));
  }
  fs::remove(copySet("unstamped") + "/vq120011.con");
  std::ofstream(copySet("damaged") + "/vq100006.vqi", std::ios::app) << 'x';
  const std::string truncated = copySet("truncated") + "/vq100006.vqi";
  fs::resize_file(truncated, fs::file_size(truncated) - 5);
  std::unique_ptr<FileLock> held;

  const ApplyEdge cases[] = {
      {"applied",
       Path("set"),
       nullptr,
       0,
       "applied",
       {"vqtool: applied: the installation moves from version "},
       "warning"},
      {"same set twice",
       Path("set"),
       [&](const std::string& root) {
         ASSERT_EQ(Vqtool("apply " + root + " " + Path("set")).status, 0);
       },
       0,
       "nothing-to-do",
       {"vqtool: nothing to do: the set's version 1.1.0.000000 is not newer than the installed "
        "1.1.0.000000 (first three numbers)"},
       "not reached"},
      {"unknown-kind package",
       Path("garbage"),
       nullptr,
       3,
       "applied",
       {"warning: " + Path("garbage") + "/vq100099.vqi (kind 0x0B, type 48): skipped"}},
      {"a package replaced by noise",
       Path("replaced"),
       nullptr,
       1,
       "refused",
       {"vqtool: refused: the package set is not whole: the set lists vq100037.vqi and "
        "vq100037.vqr, but no package of the call updates vq100037 SCRIPT (type 45)"},
       "vqtool: applied"},
      {"a file the set gives no checksum",
       Path("unchecked"),
       nullptr,
       0,
       "applied",
       {"vqtool: not checked: the set gives no checksum for vq100037.vqr"},
       "vq100037.vqi"},
      {"an interrupted run left behind",
       Path("set"),
       [](const std::string& root) {
         fs::copy_file(root + "/VQ3/vq100028.vqi", root + "/VQ3/vq100028.vqi.bak");
         std::ofstream(root + "/VQ3/vqupdate.pending").close();
       },
       0,
       "applied",
       {"vqtool: an interrupted run was put back: every database is as it was before that run",
        "vqtool: applied: "}},
      {"no installation",
       Path("set"),
       [](const std::string& root) { fs::remove_all(root); },
       1,
       "refused",
       {"vqtool: refused: no installation there"}},
      {"no package stamp file",
       Path("unstamped"),
       nullptr,
       1,
       "refused",
       {"vqtool: refused: the package stamp file gives no DataFileVersion"}},
      {"older set",
       Path("set"),
       [](const std::string& root) {
         std::ofstream(root + "/VQ3/vq120011.con")
             << "[HEADER]\r\nDataFileVersion=9.0.0.000000\r\n";
       },
       1,
       "refused",
       {"vqtool: refused: the package set is older than the installed data; a failure is counted "
        "against every database and its version is recorded (the set's 1.1.0.000000, the "
        "installed 9.0.0.000000)"},
       "not reached"},
      {"damaged package",
       Path("damaged"),
       nullptr,
       1,
       "rolled-back",
       {"vqtool: error 107 (File size Error) in " + Path("damaged") +
            "/vq100006.vqi (the file is 1969 bytes, its whole 32-byte records need 2000 bytes): "
            "failed and rolled back",
        "; charged to vq100006 TROJAN (type 21)"}},
      {"truncated package",
       Path("truncated"),
       nullptr,
       1,
       "rolled-back",
       {"vqtool: error 107 (File size Error) in " + truncated +
        " (the file is 1963 bytes, its whole 32-byte records need 1968 bytes): failed and rolled "
        "back"}},
#ifndef _WIN32
      {"held lock",
       Path("set"),
       [&](const std::string& root) {
         held = NativePlatform()->LockFile(root + "/VQ3/vqupdate.lock");
         ASSERT_NE(held, nullptr);
       },
       1,
       "refused",
       {"vqtool: refused: another update run holds the installation's lock: ",
        "VQ3/vqupdate.lock: held by another process (errno " + std::to_string(EWOULDBLOCK) + ")"},
       "not writable"},
#endif
  };
  for (const ApplyEdge& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* form : {"text", "json"}) {
      std::string name = std::string("installed-") + c.name + "-" + form;
      std::replace(name.begin(), name.end(), ' ', '-');
      const std::string installed = Path(name);
      fs::copy(root_, installed, fs::copy_options::recursive);
      if (c.prepare) c.prepare(installed);
      const bool json = std::string(form) == "json";
      const Outcome r = Vqtool("apply " + installed + " " + c.set + (json ? " --json" : ""));
      held.reset();
      EXPECT_EQ(r.status, c.status) << r.err;
      for (const std::string& t : c.texts) EXPECT_NE(r.err.find(t), std::string::npos) << r.err;
      if (!c.absent.empty()) {
        EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
      }
      if (json) {
        const nlohmann::json report = nlohmann::json::parse(r.out)["report"];
        EXPECT_EQ(report["outcome"], c.outcome);
      }
    }
  }
}

// What a mistyped path, a damaged file or a database is called: each edge
// with its status and the words that must (and must not) appear.
TEST_F(ToolRefusalTest, EdgesSayWhatIsWrong) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(MakeSet());
  fs::create_directories(Path("bare"));
  fs::copy(root_, Path("damaged"), fs::copy_options::recursive);
  std::vector<std::uint8_t> bytes = test::ReadFileBytes(Path("damaged/VQ3/vq100035.vqr"));
  bytes.back() ^= 0xFF;
  test::WriteFileBytes(Path("damaged/VQ3/vq100035.vqr"), bytes);
  const std::string stampBefore = test::ReadBytes(root_ + "/VQ3/vq120011.con");

  struct Case {
    std::string args;
    int status;
    std::string text;    // in stdout and stderr together
    std::string absent;  // in neither
  } cases[] = {
      {"apply " + Path("bare") + " " + Path("set"), 1,
       "no databases to show: " + Path("bare") + "/VQ3/ is not a directory", "untouched"},
      {"apply " + Path("bare") + " " + Path("set"), 1,
       "vqtool: refused: no installation there: the root has no VQ3 directory", "0 -> 0"},
      {"apply --slots " + Path("bare") + " " + Path("set"), 1, "is not a directory", "untouched"},
      {"apply " + root_ + " nonexist", 2, "vqtool: the package nonexist does not exist",
       "names no directory"},
      {"apply " + root_ + " " + Path("set/vq100026.vqi") + " " + Path("set/vq100099.vqi"), 2,
       "the package " + Path("set/vq100099.vqi") + " does not exist", "returned"},
      {"info " + Path("damaged/VQ3/vq100035.vqr"), 1,
       "vqtool: " + Path("damaged/VQ3/vq100035.vqr") + ": stored checksum 0x", ""},
      {"info --json " + Path("damaged/VQ3/vq100035.vqr"), 1, "\"checksumMatches\": false", ""},
      {"info " + root_ + "/VQ3/vq100035.vqr " + Path("damaged/VQ3/vq100035.vqr"), 1,
       "does NOT match the body", ""},
      {"info " + root_ + "/VQ3/vq100006.vqi " + root_ + "/VQ3/vq100006.vqr_00", 0,
       "  type         vq100006 TROJAN (type 21)\n", "TROJAN (06)"},
      {"verify " + root_, 0, "  vq100006 TROJAN (type 21) ", "TROJAN (06)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Vqtool(c.args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((r.out + r.err).find(c.text), std::string::npos) << r.out << r.err;
    if (!c.absent.empty()) {
      EXPECT_EQ((r.out + r.err).find(c.absent), std::string::npos) << r.out << r.err;
    }
  }
  // Refused before the run: nothing counted, no lock file made.
  EXPECT_EQ(test::ReadBytes(root_ + "/VQ3/vq120011.con"), stampBefore);
  EXPECT_FALSE(fs::exists(root_ + "/VQ3/vqupdate.lock"));
  EXPECT_FALSE(fs::exists(Path("bare/VQ3")));
  const Outcome bare = Vqtool("apply --json " + Path("bare") + " " + Path("set"));
  const nlohmann::json bareJson = nlohmann::json::parse(bare.out);
  EXPECT_EQ(bareJson["databases"], nlohmann::json::array());
  EXPECT_EQ(bareJson["report"]["outcome"], "refused");

  // Every command's JSON names a database with the label its text uses.
  const std::string label = "vq100006 TROJAN (type 21)";
  struct JsonCase {
    std::string args;
    std::string pointer;  // to the first database's object
  } jsonCases[] = {
      {"info --json " + root_ + "/VQ3/vq100006.vqi", "/0"},
      {"verify --json " + root_, "/databases/0"},
      {"sample --json --scale 0.005 " + Path("labelled"), "/databases/0"},
      {"diff --json " + root_ + " " + Path("new") + " " + Path("set2") + " --version 1.1.0.000000",
       "/databases/0"},
      {"apply --json " + Path("labelled") + " " + Path("set2"), "/databases/0"},
  };
  for (const JsonCase& c : jsonCases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Vqtool(c.args);
    ASSERT_NE(r.status, 2) << r.err;
    const nlohmann::json db =
        nlohmann::json::parse(r.out).at(nlohmann::json::json_pointer(c.pointer));
    EXPECT_EQ(db["label"], label);
    for (const char* nameKey : {"name", "typeName"}) {
      if (db.contains(nameKey)) {
        EXPECT_EQ(db[nameKey], "TROJAN");
      }
    }
  }
}

// The files of a database folder and their bytes, but for the stamp file
// (failures are counted there) and the lock file.
std::map<std::string, std::vector<std::uint8_t>> DatabaseFolder(const std::string& dir) {
  std::map<std::string, std::vector<std::uint8_t>> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name == "vq120011.con" || name == "vqupdate.lock") continue;
    files[name] = test::ReadFileBytes(entry.path().string());
  }
  return files;
}

// Every failure names its file and its cause, alike in the text and in the
// JSON report; a package whose body does not carry its header's checksum is
// named as damaged.
TEST_F(ToolRefusalTest, ApplyNamesTheFileAndTheCause) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(MakeSet());
  struct Case {
    const char* name;
    // Damages a copy of the set in `set` or the installation in `root`.
    std::function<void(const std::string& set, const std::string& root)> prepare;
    const char* outcome;
    // In stderr and in the JSON report's message; $SET and $ROOT stand for
    // the two folders.
    std::vector<std::string> texts;
  };
  auto flip = [](const std::string& path, std::size_t offset) {
    std::vector<std::uint8_t> bytes = test::ReadFileBytes(path);
    ASSERT_GT(bytes.size(), offset);
    bytes[offset] ^= 0x01;
    test::WriteFileBytes(path, bytes);
  };
  const Case cases[] = {
      {"missing companion",
       [](const std::string& set, const std::string&) { fs::remove(set + "/vq100031.vqr"); },
       "rolled-back",
       {"error 2007 (record not match) in $SET/vq100031.vqr (the companion file is missing; its "
        "main file $SET/vq100031.vqi holds 2 records)"}},
      {"short companion",
       [](const std::string& set, const std::string&) {
         fs::resize_file(set + "/vq100031.vqr", 48 + 56);
       },
       "rolled-back",
       {"error 2007 (record not match) in $SET/vq100031.vqr (the companion file holds 1 record; "
        "its main file $SET/vq100031.vqi holds 2 records)"}},
      {"split companion missing",
       [](const std::string& set, const std::string&) { fs::remove(set + "/vq100006.vqr"); },
       "rolled-back",
       {"error 117 (record not found) in $SET/vq100006.vqr (the companion file holds no record of "
        "id ",
        "it holds 0 records; its main file $SET/vq100006.vqi holds 60"}},
      {"package shorter than its header",
       [](const std::string& set, const std::string&) {
         fs::resize_file(set + "/vq100031.vqi", 20);
       },
       "rolled-back",
       {"error 102 (Open File Error) in $SET/vq100031.vqi (the file is 20 bytes, its header needs "
        "48 bytes)"}},
      {"package cut inside a record",
       [](const std::string& set, const std::string&) {
         fs::resize_file(set + "/vq100031.vqi", 100);
       },
       "rolled-back",
       {"error 107 (File size Error) in $SET/vq100031.vqi (the file is 100 bytes, its whole "
        "32-byte records need 112 bytes)"}},
      {"no package stamp file",
       [](const std::string& set, const std::string&) { fs::remove(set + "/vq120011.con"); },
       "refused",
       {"refused: the package stamp file gives no DataFileVersion (missing or empty): "
        "$SET/vq120011.con: no such file"}},
      {"database file that cannot be created",
       [](const std::string&, const std::string& root) {
         fs::create_directories(root + "/VQ3/vq100031.vqi.vqtmp/in-the-way");
       },
       "rolled-back",
       {"error 102 (Open File Error) in $ROOT/VQ3/vq100031.vqi (the file cannot be created: ",
        "(system error " + std::to_string(EISDIR) + "))"}},
      {"damaged package",
       [&](const std::string& set, const std::string&) { flip(set + "/vq100031.vqi", 60); },
       "checksum-mismatch",
       {"written files do not carry the package set's checksums",
        "; $SET/vq100031.vqi: damaged: its body does not match its header's checksum"}},
      {"damaged package that fails",
       [&](const std::string& set, const std::string&) {
         flip(set + "/vq100031.vqi", 60);
         fs::remove(set + "/vq100031.vqr");
       },
       "rolled-back",
       {"error 2007 (record not match) in $SET/vq100031.vqr",
        "; $SET/vq100031.vqi: damaged: its body does not match its header's checksum"}},
  };
  auto fill = [](std::string text, const std::string& set, const std::string& root) {
    for (const auto& [key, value] : {std::pair{"$SET", set}, std::pair{"$ROOT", root}}) {
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, std::strlen(key), value);
      }
    }
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool json : {false, true}) {
      std::string name = std::string(c.name) + (json ? "-json" : "-text");
      std::replace(name.begin(), name.end(), ' ', '-');
      const std::string root = Path("root-" + name);
      const std::string set = Path("set-" + name);
      fs::copy(root_, root, fs::copy_options::recursive);
      fs::copy(Path("set"), set);
      c.prepare(set, root);
      const auto before = DatabaseFolder(root + "/VQ3");
      const Outcome r = Vqtool("apply " + root + " " + set + (json ? " --json" : ""));
      EXPECT_EQ(r.status, 1) << r.err;
      for (const std::string& t : c.texts) {
        const std::string text = fill(t, set, root);
        EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
        if (!json) continue;
        const nlohmann::json report = nlohmann::json::parse(r.out)["report"];
        EXPECT_EQ(report["outcome"], c.outcome);
        EXPECT_NE(report["message"].get<std::string>().find(text), std::string::npos)
            << text << "\n"
            << report.dump(2);
      }
      // Every database is as it was, and no backup or marker is left.
      EXPECT_EQ(DatabaseFolder(root + "/VQ3"), before);
    }
  }
}

#ifndef _WIN32
// Lets everyone read `dir` and everything in it and enter its folders.
void MakeReadableByAll(const std::string& dir) {
  namespace fs = std::filesystem;
  const auto read = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  const auto enter = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  fs::permissions(dir, read | enter, fs::perm_options::add);
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir)) {
    fs::permissions(entry.path(), entry.is_directory() ? read | enter : read,
                    fs::perm_options::add);
  }
}

// Runs `tool` with `args` as the unprivileged user, its output kept in
// outDir; the status is kCannotDrop when root could not drop its privileges.
Outcome RunUnprivileged(const std::string& tool, const std::string& args,
                        const std::string& outDir) {
  const std::string command =
      tool + " " + args + " >" + outDir + "/stdout 2>" + outDir + "/stderr </dev/null";
  Outcome r;
  r.status = AsUnprivileged([&command] {
    ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    return 98;
  });
  std::ifstream out(outDir + "/stdout"), err(outDir + "/stderr");
  std::stringstream o, e;
  o << out.rdbuf();
  e << err.rdbuf();
  r.out = o.str();
  r.err = e.str();
  return r;
}

// A user who may not write VQ3/ is told so, with the path and errno, with
// or without the lock file: neither a held lock nor an interrupted run.
TEST_F(ToolRefusalTest, ApplyToAReadOnlyInstallation) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(MakeSet());
  const bool root = ::geteuid() == 0;
  // Everything the run reads is readable and searchable by the other user,
  // whatever the umask made of it.
  MakeReadableByAll(dir_.Directory());
  const std::string outDir = Path("out");
  fs::create_directory(outDir);
  fs::permissions(outDir, fs::perms::all);
  // The build's vqtool lies wherever the clone does, perhaps below a folder
  // that the other user may not enter: a copy in the scratch folder stands
  // in for it then.
  std::string tool = VQ_TOOL_PATH;
  std::optional<std::string> unreachable = FirstUnreachable({tool});
  if (!unreachable) GTEST_SKIP() << "root cannot drop to user nobody (65534) here";
  if (!unreachable->empty()) {
    fs::create_directory(Path("bin"));
    tool = Path("bin/vqtool");
    fs::copy_file(VQ_TOOL_PATH, tool);
    const auto rwxrxrx = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                         fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(Path("bin"), rwxrxrx);
    fs::permissions(tool, rwxrxrx);
  }
  unreachable = FirstUnreachable({tool, root_, Path("set")});
  ASSERT_TRUE(unreachable.has_value());
  if (!unreachable->empty()) {
    GTEST_SKIP() << "user nobody (65534) cannot reach " << *unreachable
                 << " (is the temporary folder below a folder closed to other users?)";
  }
  const ApplyEdge cases[] = {
      {"without the lock file",
       Path("set"),
       [](const std::string&) {},
       1,
       "refused",
       {"vqtool: refused: the installation is not writable: ",
        "VQ3/vqupdate.lock: permission denied (errno " + std::to_string(EACCES) + ")"},
       "another update run"},
      // The lock is taken; the run's first write is refused.
      {"with the lock file",
       Path("set"),
       [&](const std::string& installed) {
         const std::string lock = installed + "/VQ3/vqupdate.lock";
         test::WriteBytes(lock, "");
         if (root) {
           ASSERT_EQ(::chown(lock.c_str(), kNobody, kNobody), 0);
         }
       },
       1,
       "refused",
       {"vqtool: refused: the installation is not writable: ",
        "VQ3/vq100006.vqi: permission denied (errno " + std::to_string(EACCES) + ")"},
       "interrupted run"},
  };
  for (const ApplyEdge& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("ro-") + c.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    const std::string installed = Path(name);
    fs::copy(root_, installed, fs::copy_options::recursive);
    c.prepare(installed);
    const auto readOnly = fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                          fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec;
    fs::permissions(installed + "/VQ3", readOnly);
    const Outcome r = RunUnprivileged(tool, "apply " + installed + " " + c.set, outDir);
    fs::permissions(installed + "/VQ3", readOnly | fs::perms::owner_write);
    ASSERT_NE(r.status, kCannotDrop) << "root could not drop its privileges in the run's child";
    EXPECT_EQ(r.status, c.status) << r.err;
    for (const std::string& t : c.texts) EXPECT_NE(r.err.find(t), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.absent), std::string::npos) << r.err;
  }
}
#endif

// Signed package sets: keys, the manifest, and the check of a set against
// trusted keys, each tampering named by its reason.
class VqtoolSigningTest : public ToolRefusalTest {
 protected:
  // A key in DIR/NAME.pem; returns the public key's hex.
  std::string Keygen(const std::string& name) {
    const Outcome r = Vqtool("keygen --out " + Path(name + ".pem"));
    EXPECT_EQ(r.status, 0) << r.err;
    std::string hex = r.out;
    while (!hex.empty() && hex.back() == '\n') hex.pop_back();
    return hex;
  }
  Outcome VerifySignature(const std::string& set, const std::vector<std::string>& keys) {
    std::string args = "verify-signature " + set;
    for (const std::string& k : keys) args += " --trust " + k;
    return Vqtool(args);
  }
};

TEST_F(VqtoolSigningTest, KeygenWritesAnOwnerOnlyKeyAndPrintsThePublicKey) {
  const std::string pub = Keygen("k");
  // SPKI DER of a P-256 key: 91 bytes, the id-ecPublicKey and prime256v1 OIDs.
  EXPECT_EQ(pub.size(), 182u) << pub;
  EXPECT_EQ(pub.rfind("3059301306072a8648ce3d020106082a8648ce3d030107034200", 0), 0u) << pub;
  EXPECT_EQ(test::FileMode(Path("k.pem")) & 0777, 0600u);
  EXPECT_NE(test::ReadBytes(Path("k.pem")).find("-----BEGIN PRIVATE KEY-----"), std::string::npos);

  const std::string before = test::ReadBytes(Path("k.pem"));
  Outcome r = Vqtool("keygen --out " + Path("k.pem"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("exists; give --force"), std::string::npos) << r.err;
  EXPECT_EQ(test::ReadBytes(Path("k.pem")), before);

  r = Vqtool("keygen --force --json --out " + Path("k.pem"));
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_NE(j["publicKey"], pub);
  EXPECT_NE(test::ReadBytes(Path("k.pem")), before);
  EXPECT_EQ(test::FileMode(Path("k.pem")) & 0777, 0600u);
}

TEST_F(VqtoolSigningTest, SignedSetVerifiesAndEveryTamperingIsNamed) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(MakeSet());
  const std::string k1 = Keygen("k1");
  const std::string k2 = Keygen("k2");
  Outcome r = Vqtool("sign " + Path("set") + " --key " + Path("k1.pem"));
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(fs::exists(Path("set/vq120011.sig")));

  r = VerifySignature(Path("set"), {k1});
  EXPECT_EQ(r.status, 0) << r.err;
  // Keys rotate: a set signed by any trusted key passes.
  r = VerifySignature(Path("set"), {k2, k1});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Vqtool("verify-signature --json " + Path("set") + " --trust " + k2 + " --trust " + k1);
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json ok = nlohmann::json::parse(r.out);
  EXPECT_EQ(ok["trustedKey"], 2);
  EXPECT_EQ(ok["version"], "1.1.0.000000");
  EXPECT_FALSE(ok["files"].empty());

  auto flipByte = [](const std::string& path, std::size_t at) {
    std::vector<std::uint8_t> b = test::ReadFileBytes(path);
    b[at % b.size()] ^= 0x01;
    test::WriteFileBytes(path, b);
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& set)> tamper;
    std::vector<std::string> keys;  // trusted; k1 when empty
    std::string reason;             // in stderr
  } cases[] = {
      {"package byte",
       [&](const std::string& set) { flipByte(set + "/vq100026.vqi", 40); },
       {},
       "vq100026.vqi: its SHA-256 differs from the manifest's"},
      {"companion grown",
       [](const std::string& set) { std::ofstream(set + "/vq100026.vqr", std::ios::app) << 'x'; },
       {},
       "vq100026.vqr: "},
      {"stamp file",
       [](const std::string& set) {
         std::ofstream(set + "/vq120011.con", std::ios::app) << "vq100026.vqi=1\r\n";
       },
       {},
       "the package stamp file vq120011.con is not the one the manifest signs"},
      {"listed file missing",
       [](const std::string& set) { fs::remove(set + "/vq100026.vqr"); },
       {},
       "vq100026.vqr is listed in the manifest but missing"},
      {"package not listed",
       [](const std::string& set) { fs::copy_file(set + "/vq100026.vqi", set + "/vq100099.vqi"); },
       {},
       "vq100099.vqi is not listed in the manifest"},
      {"signature damaged",
       [&](const std::string& set) {
         std::string text = test::ReadBytes(set + "/vq120011.sig");
         const std::size_t at = text.rfind("signature ") + 15;
         text[at] = text[at] == '0' ? '1' : '0';
         test::WriteBytes(set + "/vq120011.sig", text);
       },
       {},
       "verifies under no trusted key"},
      {"untrusted key", nullptr, {k2}, "verifies under no trusted key"},
      {"manifest missing",
       [](const std::string& set) { fs::remove(set + "/vq120011.sig"); },
       {},
       "no manifest"},
      {"manifest garbage",
       [](const std::string& set) { test::WriteBytes(set + "/vq120011.sig", "\x01garbage\n"); },
       {},
       "the manifest does not parse"},
      // sign refuses a past expiry: the library signs what it is given.
      {"expired",
       [&](const std::string& set) {
         SignPackageSet(set, P256PrivateKey::Load(Path("k1.pem")), "20200101000000");
       },
       {},
       "expired at 20200101000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("t-") + c.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    fs::copy(Path("set"), Path(name));
    if (c.tamper) c.tamper(Path(name));
    r = VerifySignature(Path(name), c.keys.empty() ? std::vector<std::string>{k1} : c.keys);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("vqtool: ", 0), 0u) << r.err;
  }
}

// A set no installation would take is not signed, and an earlier manifest
// is not replaced unasked: exit 2, nothing written.
TEST_F(VqtoolSigningTest, SignRefusesWhatNoInstallationWouldTake) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(MakeSet());
  Keygen("k");
  test::WriteBytes(Path("not-a-key.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  fs::copy(Path("set"), Path("signed"));
  ASSERT_EQ(Vqtool("sign " + Path("signed") + " --key " + Path("k.pem")).status, 0);
  const std::string manifest = test::ReadBytes(Path("signed/vq120011.sig"));
  fs::copy(Path("set"), Path("garbage"));
  test::WriteBytes(Path("garbage/notes.vqi"), "not a package at all");
  const std::string key = " --key " + Path("k.pem");
  const struct {
    std::string args;
    std::string text;
  } cases[] = {
      {"sign " + Path("signed") + key, "vq120011.sig exists; give --force to replace it"},
      {"sign " + Path("set") + key + " --expires 20200101000000",
       "--expires 20200101000000 is not after the current time"},
      {"sign " + Path("garbage") + key,
       Path("garbage") + "/notes.vqi is not the main file of a package (kind 0x6E, type 111)"},
      {"sign " + Path("set") + " --key " + Path("not-a-key.pem"),
       "the key does not load: " + Path("not-a-key.pem") + " holds no PEM private key"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Outcome r = Vqtool(c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
  }
  EXPECT_EQ(test::ReadBytes(Path("signed/vq120011.sig")), manifest);
  EXPECT_FALSE(fs::exists(Path("set/vq120011.sig")));
  EXPECT_FALSE(fs::exists(Path("garbage/vq120011.sig")));
  // Asked to, sign replaces its manifest.
  EXPECT_EQ(Vqtool("sign " + Path("signed") + key + " --force --expires 29991231235959").status, 0);
  EXPECT_NE(test::ReadBytes(Path("signed/vq120011.sig")), manifest);
}

// Signing a set again keeps what the manifest it replaces promised: its
// expiry goes only when --expires gives another.
TEST_F(VqtoolSigningTest, ResigningKeepsTheExpiry) {
  namespace fs = std::filesystem;
  ASSERT_NO_FATAL_FAILURE(MakeSet());
  Keygen("k");
  const std::string key = " --key " + Path("k.pem");
  const auto signedWith = [&](const std::string& expires) {
    return [&, expires](const std::string& set) {
      SignPackageSet(set, P256PrivateKey::Load(Path("k.pem")), expires);
    };
  };
  struct Case {
    const char* name;
    std::function<void(const std::string& set)> before;  // the manifest there first
    std::string flags;                                   // besides --key and --force
    int status;
    std::string text;     // in stdout for 0, in stderr otherwise
    std::string expires;  // of the manifest afterwards
  } cases[] = {
      {"expiry kept", signedWith("29991231235959"), "", 0,
       "expires 29991231235959 (kept from the manifest it replaces)\n", "29991231235959"},
      {"expiry given", signedWith("29991231235959"), "--expires 29990101000000", 0,
       "expires 29990101000000\n", "29990101000000"},
      {"none kept", signedWith(""), "", 0, ", does not expire\n", ""},
      {"no manifest before", nullptr, "", 0, ", does not expire\n", ""},
      {"kept expiry passed", signedWith("20200101000000"), "", 2,
       "replaces expired at 20200101000000", "20200101000000"},
      {"replaced manifest garbage",
       [](const std::string& set) { test::WriteBytes(set + "/vq120011.sig", "garbage\n"); }, "", 2,
       "does not parse", ""},
      {"garbage replaced with an expiry",
       [](const std::string& set) { test::WriteBytes(set + "/vq120011.sig", "garbage\n"); },
       "--expires 29991231235959", 0, "expires 29991231235959\n", "29991231235959"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = std::string("r-") + c.name;
    std::replace(name.begin(), name.end(), ' ', '-');
    const std::string set = Path(name);
    fs::copy(Path("set"), set);
    if (c.before) c.before(set);
    const std::string manifestBefore =
        fs::exists(set + "/vq120011.sig") ? test::ReadBytes(set + "/vq120011.sig") : "";
    const Outcome r = Vqtool("sign " + set + key + " --force " + c.flags);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE((c.status == 0 ? r.out : r.err).find(c.text), std::string::npos) << r.out << r.err;
    if (c.status != 0) {
      EXPECT_EQ(test::ReadBytes(set + "/vq120011.sig"), manifestBefore);
      continue;
    }
    EXPECT_EQ(ManifestExpiry(set), c.expires);
    // It says what the manifest holds: the version and every file.
    EXPECT_NE(r.out.find("version 1.1.0.000000, the stamp file and "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n  vq100026.vqi\n  vq100026.vqr\n"), std::string::npos) << r.out;
  }
  const Outcome r = Vqtool("sign --json " + Path("r-expiry-kept") + key + " --force");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["expires"], "29991231235959");
  EXPECT_EQ(j["expiresKept"], true);
  EXPECT_EQ(j["version"], "1.1.0.000000");
  EXPECT_EQ(j["files"], nlohmann::json(PackageSetFileNames(Path("set"))));
}

// --trust takes public keys only, and a key has one number, from 1, in the
// text and the JSON.
TEST_F(VqtoolSigningTest, TrustedKeysAreKeysNumberedFromOne) {
  ASSERT_NO_FATAL_FAILURE(MakeSet());
  const std::string k1 = Keygen("k1");
  const std::string k2 = Keygen("k2");
  ASSERT_EQ(Vqtool("sign " + Path("set") + " --key " + Path("k1.pem")).status, 0);
  for (const std::string& notAKey :
       {std::string("1234"), k1.substr(0, k1.size() - 2), k1 + "00", std::string(182, '0')}) {
    SCOPED_TRACE(notAKey);
    const Outcome r = VerifySignature(Path("set"), {k2, notAKey});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--trust: \"" + notAKey + "\" is not an ECDSA P-256 public key"),
              std::string::npos)
        << r.err;
  }
  const struct {
    std::vector<std::string> keys;
    int number;
  } orders[] = {{{k1}, 1}, {{k1, k2}, 1}, {{k2, k1}, 2}, {{k2, k2, k1}, 3}};
  for (const auto& c : orders) {
    SCOPED_TRACE(c.number);
    const Outcome text = VerifySignature(Path("set"), c.keys);
    ASSERT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("under trusted key " + std::to_string(c.number)), std::string::npos)
        << text.out;
    std::string args = "verify-signature --json " + Path("set");
    for (const std::string& k : c.keys) args += " --trust " + k;
    const Outcome json = Vqtool(args);
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out)["trustedKey"], c.number);
  }
}

TEST_F(VqtoolSigningTest, DiffSignsAsItBuildsAndRefusesBadKeysAndTimes) {
  ASSERT_EQ(Vqtool("sample " + Path("new") + " --seed 3 --scale 0.006").status, 0);
  const std::string k = Keygen("k");
  test::WriteBytes(Path("not-a-key.pem"), "-----BEGIN PRIVATE KEY-----\nAAAA\n");
  const std::string diff = "diff " + root_ + " " + Path("new") + " ";
  ExpectRefused({
      {diff + Path("made") + " --version 1.1.0.0 --sign-key " + Path("none.pem"), 2, "none.pem"},
      {diff + Path("made") + " --version 1.1.0.0 --sign-key " + Path("not-a-key.pem"), 2,
       "the key does not load"},
      {diff + Path("made") + " --version 1.1.0.0 --expires 20200101000000", 2,
       "--expires needs --sign-key"},
      {diff + Path("made") + " --version 1.1.0.0 --sign-key " + Path("k.pem") +
           " --expires 20261301000000",
       2, "a time is YYYYMMDDhhmmss"},
      {"sign " + root_ + " --key " + Path("k.pem") + " --expires 2020", 2,
       "a time is YYYYMMDDhhmmss"},
      {diff + Path("made") + " --version 1.1.0.0 --sign-key " + Path("k.pem") +
           " --expires 20200101000000",
       2, "is not after the current time"},
      {"verify-signature " + root_ + " --trust 3059zz", 2, "--trust"},
  });
  const Outcome r = Vqtool(diff + Path("set") + " --version 1.1.0.000000 --sign-key " +
                           Path("k.pem") + " --expires 29991231235959");
  ASSERT_EQ(r.status, 0) << r.err;
  const Outcome v = Vqtool("verify-signature --json " + Path("set") + " --trust " + k);
  EXPECT_EQ(v.status, 0) << v.err;
  EXPECT_EQ(nlohmann::json::parse(v.out)["expires"], "29991231235959");
}

TEST_F(ToolCliTest, SampleInfoVerifyBuildDiffApply) {
  const std::string root = Path("old");
  Outcome r = Vqtool("sample " + root + " --seed 5 --scale 0.005");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Vqtool("sample " + root + " --seed 5 --scale 0.005");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("give --force"), std::string::npos) << r.err;

  r = Vqtool("info --json --records " + root + "/VQ3/vq100026.vqi " + root + "/VQ3/vq100026.vqr");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json info = nlohmann::json::parse(r.out);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0]["type"], 35);
  EXPECT_EQ(info[0]["typeName"], "CLEAN");
  EXPECT_EQ(info[0]["kind"], 0x10);
  EXPECT_EQ(info[0]["cipherMode"], 3);
  EXPECT_EQ(info[0]["checksumMatches"], true);
  EXPECT_EQ(info[0]["recordCount"], 15);
  EXPECT_EQ(info[1]["recordFormat"]["layout"], "A");
  EXPECT_EQ(info[1]["records"][4]["id"], 4);

  r = Vqtool("verify " + root);
  EXPECT_EQ(r.status, 0) << r.err;

  // The records of type 45, listed by info, rebuilt as a full package.
  r = Vqtool("info --json --records " + root + "/VQ3/vq100037.vqi " + root + "/VQ3/vq100037.vqr");
  ASSERT_EQ(r.status, 0);
  const nlohmann::json t45 = nlohmann::json::parse(r.out);
  {
    std::ofstream main(Path("main.jsonl")), companion(Path("companion.jsonl"));
    for (const auto& rec : t45[0]["records"]) main << rec.dump() << "\n";
    for (const auto& rec : t45[1]["records"]) companion << rec.dump() << "\n";
  }
  r = Vqtool("build --type vq100037 --kind full --compress --out " + Path("pkg/vq100037.vqi") +
             " --main " + Path("main.jsonl") + " --companion " + Path("companion.jsonl"));
  ASSERT_EQ(r.status, 0) << r.err;
  r = Vqtool("info --json --records " + Path("pkg/vq100037.vqr"));
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)[0]["records"], t45[1]["records"]);

  // A bad line is refused with its place.
  {
    std::ofstream bad(Path("bad.jsonl"));
    bad << "{\"id\": 0, \"payload\": \"00\", \"companion\": \"zz\"}\n";
  }
  r = Vqtool("build --type 45 --out " + Path("pkg/x.vqi") + " --records " + Path("bad.jsonl"));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.jsonl:1"), std::string::npos) << r.err;

  // A second installation, a package set between them, and the update.
  const std::string next = Path("new");
  ASSERT_EQ(Vqtool("sample " + next + " --seed 5 --scale 0.006").status, 0);
  r = Vqtool("diff " + root + " " + next + " " + Path("set") + " --version 1.0.0.000001");
  EXPECT_EQ(r.status, 2);  // not newer in the first three numbers
  r = Vqtool("diff " + root + " " + next + " " + Path("set") + " --version 1.1.0.000000 --json");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["proven"], true);
  r = Vqtool("apply --json " + root + " " + Path("set"));
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json applied = nlohmann::json::parse(r.out);
  EXPECT_EQ(applied["result"], 0);
  EXPECT_EQ(applied["stamps"]["after"]["DataFileVersion"], "1.1.0.000000");
  EXPECT_EQ(applied["stamps"]["after"]["vq00000011"], "1.0.0.000000");
  EXPECT_EQ(applied["databases"][0]["status"], "updated");
  r = Vqtool("verify " + root);
  EXPECT_EQ(r.status, 0) << r.err;

  // A damaged file fails the check.
  std::string file = root + "/VQ3/vq100035.vqr";
  std::vector<std::uint8_t> bytes = test::ReadFileBytes(file);
  bytes.back() ^= 0xFF;
  test::WriteFileBytes(file, bytes);
  r = Vqtool("verify " + root);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("vq100035.vqr: stored checksum"), std::string::npos) << r.err;
}

// Progress goes to a terminal only; --verbose names the stages anywhere and
// --quiet leaves nothing but errors.
// The README's "What to publish" recipe, line by line as a user types it:
// each exits as its comment says ("exit N", else 0), and a verify prints
// the verdict the comment begins.
TEST_F(ToolCliTest, WhatToPublishRecipeRuns) {
  std::ifstream readme(VQ_README_PATH);
  ASSERT_TRUE(readme) << VQ_README_PATH;
  struct Step {
    std::string args;
    int status = 0;
    std::string verdict;  // the first line's beginning, for verify
  };
  std::vector<Step> steps;
  enum class Place { kBefore, kSection, kBlock } place = Place::kBefore;
  for (std::string line; std::getline(readme, line);) {
    if (place == Place::kBefore) {
      if (line.rfind("**What to publish.**", 0) == 0) place = Place::kSection;
    } else if (place == Place::kSection) {
      if (line == "```sh") place = Place::kBlock;
    } else if (line == "```") {
      break;
    } else if (line.rfind("vqtool ", 0) == 0) {
      const std::size_t hash = line.find('#');
      Step step;
      step.args = line.substr(std::string("vqtool ").size(), hash - std::string("vqtool ").size());
      const std::string comment = hash == std::string::npos ? "" : line.substr(hash + 1);
      const std::size_t exit = comment.find("exit ");
      if (exit != std::string::npos) {
        step.status = std::stoi(comment.substr(exit + 5));
        const std::size_t colon = comment.find(": ", exit);
        if (colon != std::string::npos) {
          step.verdict = comment.substr(colon + 2);
          const std::size_t dots = step.verdict.find(" ...");
          if (dots != std::string::npos) step.verdict.resize(dots);
        }
      }
      steps.push_back(step);
    }
  }
  ASSERT_GE(steps.size(), 6u) << "the recipe was not found in " << VQ_README_PATH;
  const std::string work = Path("recipe");
  std::filesystem::create_directories(work);
  for (const Step& step : steps) {
    const Outcome r = Vqtool(step.args, work);
    EXPECT_EQ(r.status, step.status) << step.args << "\n" << r.out << r.err;
    if (!step.verdict.empty()) {
      EXPECT_EQ(r.out.rfind("verdict: " + step.verdict, 0), 0u) << step.args << "\n" << r.out;
    }
  }
}

TEST_F(ToolCliTest, OutputLevels) {
  struct Case {
    const char* flags;
    bool report;      // the summary on stdout
    bool stageLines;  // "vqtool: write ..." on stderr
  } cases[] = {{"", true, false}, {"--quiet", false, false}, {"--verbose", true, true}};
  int n = 0;
  for (const Case& c : cases) {
    const Outcome r =
        Vqtool("sample " + Path("s" + std::to_string(n++)) + " --scale 0.005 " + c.flags);
    ASSERT_EQ(r.status, 0) << c.flags << "\n" << r.err;
    EXPECT_EQ(r.out.find("sample installation in") != std::string::npos, c.report) << c.flags;
    EXPECT_EQ(r.err.find("vqtool: write vq100006") != std::string::npos, c.stageLines)
        << c.flags << ": " << r.err;
    if (!c.stageLines) {
      EXPECT_EQ(r.err, "") << c.flags;
    } else {
      // Steps count from 1, as the update run counts its own.
      EXPECT_NE(r.err.find("vqtool: write vq100006 (1/15)\n"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("vqtool: write vq100047 (15/15)\n"), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("(0/"), std::string::npos) << r.err;
    }
  }
}

TEST_F(ToolCliTest, CompressAndDecompressRoundTrip) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 70000; ++i) data.push_back(static_cast<std::uint8_t>(i % 251 / 7));
  test::WriteFileBytes(Path("data"), data);
  Outcome packed = Vqtool("compress " + Path("data") + " " + Path("packed") + " --json");
  ASSERT_EQ(packed.status, 0) << packed.err;
  EXPECT_LT(test::ReadFileBytes(Path("packed")).size(), data.size());
  EXPECT_EQ(nlohmann::json::parse(packed.out)["outBytes"],
            test::ReadFileBytes(Path("packed")).size());
  ASSERT_EQ(Vqtool("decompress " + Path("packed") + " " + Path("back")).status, 0);
  EXPECT_EQ(test::ReadFileBytes(Path("back")), data);

  std::vector<std::uint8_t> broken = test::ReadFileBytes(Path("packed"));
  broken.resize(broken.size() / 2);
  test::WriteFileBytes(Path("broken"), broken);
  const Outcome r = Vqtool("decompress " + Path("broken") + " " + Path("back"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error 109 (Decompress File Error)"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace vq::tool
#endif
