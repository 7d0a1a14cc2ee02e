// The vqtool binary itself: help, exit codes, and a round of sample, info,
// verify, build, diff and apply as a user would type them.
#if defined(VQ_HAVE_VQTOOLKIT) && defined(VQ_TOOL_PATH)
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/temp_dir.h"

namespace vq::tool {
namespace {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

class ToolCliTest : public ::testing::Test {
 protected:
  Outcome Vqtool(const std::string& args) {
    const std::string out = dir_ / "stdout";
    const std::string err = dir_ / "stderr";
    const std::string command =
        std::string(VQ_TOOL_PATH) + " " + args + " >" + out + " 2>" + err + " </dev/null";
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
      {"", 2, "subcommand"},
      {"frobnicate", 2, "subcommand"},
      {"sample", 2, "ROOT"},
      {"sample " + Path("s") + " --scale 0", 2, "--scale"},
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

TEST_F(ToolCliTest, SampleInfoVerifyBuildDiffApply) {
  const std::string root = Path("old");
  Outcome r = Vqtool("sample " + root + " --seed 5 --scale 0.005");
  ASSERT_EQ(r.status, 0) << r.err;
  r = Vqtool("sample " + root + " --seed 5 --scale 0.005");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("error 123 (argument error)"), std::string::npos) << r.err;

  r = Vqtool("info --json --records " + root + "/VQ3/vq100026.vqi " + root + "/VQ3/vq100026.vqr");
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json info = nlohmann::json::parse(r.out);
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0]["type"], 35);
  EXPECT_EQ(info[0]["typeName"], "CLEAN (26)");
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
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("bad.jsonl:1"), std::string::npos) << r.err;

  // A second installation, a package set between them, and the update.
  const std::string next = Path("new");
  ASSERT_EQ(Vqtool("sample " + next + " --seed 5 --scale 0.006").status, 0);
  r = Vqtool("diff " + root + " " + next + " " + Path("set") + " --version 1.0.0.000001");
  EXPECT_EQ(r.status, 1);  // not newer in the first three numbers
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

TEST_F(ToolCliTest, CompressAndDecompressRoundTrip) {
  std::vector<std::uint8_t> data;
  for (int i = 0; i < 70000; ++i) data.push_back(static_cast<std::uint8_t>(i % 251 / 7));
  test::WriteFileBytes(Path("data"), data);
  ASSERT_EQ(Vqtool("compress " + Path("data") + " " + Path("packed")).status, 0);
  EXPECT_LT(test::ReadFileBytes(Path("packed")).size(), data.size());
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
