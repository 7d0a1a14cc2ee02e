/*
 * Checks the descriptor table against expected values written out here, then the updaters built
 * from its rows. Lookups by type id come first, for known and unknown ids, followed by properties
 * the rows share and the rows that have an updater. The last test goes from a row through
 * MakeUpdater to a live updater, which loads and saves in a temporary directory so that its paths,
 * modes and files can be compared with the row. A new or changed row therefore has to be entered
 * here too.
 */
#include "updaters/databases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "updaters/split_updater.h"
#include "updaters/table_updater.h"
#include "support/test_env.h"

namespace vq {
namespace {

struct KnownType {
  std::uint8_t typeId;
  const char* stem;
  const char* displayName;
  std::uint8_t vqiMode;
  std::uint8_t vqrMode;
};

// Every type the product knows, by file name.
constexpr KnownType kKnownTypes[] = {
    {20, "vq100005", "TROJAN (05)", 1, 0},     {21, "vq100006", "TROJAN (06)", 1, 0},
    {16, "vq100010", "NET-COMM (10)", 1, 2},   {17, "vq100011", "NET-HTTP (11)", 1, 2},
    {18, "vq100012", "NET-SMB (12)", 1, 2},    {19, "vq100013", "NET-UNKN (13)", 1, 2},
    {22, "vq100021", "COMM SHELL (21)", 1, 2}, {23, "vq100022", "HTTP SHELL (22)", 1, 2},
    {24, "vq100023", "SMB SHELL (23)", 1, 2},  {33, "vq100024", "REGISTER (24)", 0, 0},
    {34, "vq100025", "FLOAT (25)", 3, 0},      {35, "vq100026", "CLEAN (26)", 3, 3},
    {36, "vq100027", "BLURRY (27)", 3, 3},     {25, "vq100028", "CRC (28)", 1, 0},
    {37, "vq100029", "FLOAT TROJ (29)", 1, 0}, {38, "vq100030", "PHOTO (30)", 1, 3},
    {39, "vq100031", "MACRO (31)", 1, 3},      {40, "vq100032", "UN TROJAN (32)", 1, 3},
    {41, "vq100033", "MEMORY (33)", 3, 0},     {42, "vq100034", "SHELL (34)", 3, 3},
    {43, "vq100035", "EXCEPT (35)", 1, 0},     {44, "vq100036", "DB36 (36)", 3, 3},
    {45, "vq100037", "SCRIPT (37)", 3, 3},     {26, "vq100038", "DOS (38)", 3, 3},
    {27, "vq100039", "DOS CLEAN (39)", 3, 3},  {28, "vq100040", "MEMORY VIR (40)", 3, 0},
    {46, "vq100046", "FAST VIR (46)", 3, 3},   {47, "vq100047", "STATIC PE (47)", 2, 4},
};

TEST(FindDescriptorTest, EveryKnownTypeHasItsFilesModesAndName) {
  ASSERT_EQ(std::size(kKnownTypes), kDatabaseCount);
  for (const KnownType& t : kKnownTypes) {
    SCOPED_TRACE(int{t.typeId});
    const DatabaseDescriptor* row = nullptr;
    ASSERT_EQ(FindDescriptor(t.typeId, &row), 0);
    ASSERT_NE(row, nullptr);
    // Compares addresses: both lookups must return the same row object, not equal copies.
    EXPECT_EQ(row, FindDatabase(t.typeId));
    EXPECT_EQ(row->typeId, t.typeId);
    EXPECT_STREQ(row->stem, t.stem);
    EXPECT_STREQ(row->displayName, t.displayName);
    EXPECT_EQ(row->vqiMode, t.vqiMode);
    EXPECT_EQ(row->vqrMode, t.vqrMode);
  }
}

TEST(FindDescriptorTest, UnknownIdsYieldRecordNotFoundAndANullRow) {
  // The ids lie around the known ranges 16 to 28 and 33 to 47: 15 and 48 are just outside, 29 to
  // 32 are the gap, and 0 and 255 are the ends of the uint8_t range.
  for (int id : {0, 1, 15, 29, 30, 31, 32, 48, 49, 100, 255}) {
    SCOPED_TRACE(id);
    // Starts at a real row, so the null check below passes only if FindDescriptor clears the
    // pointer itself on failure.
    const DatabaseDescriptor* row = &AllDatabases()[0];
    EXPECT_EQ(FindDescriptor(static_cast<std::uint8_t>(id), &row), 117);
    EXPECT_EQ(row, nullptr);
    EXPECT_EQ(FindDatabase(static_cast<std::uint8_t>(id)), nullptr);
  }
  // Id 21 is known, so the code 124 comes from the null output pointer and not from the lookup.
  EXPECT_EQ(FindDescriptor(21, nullptr), 124);
}

// Properties every row shares; a mistyped row breaks one of them.
TEST(DatabasesTest, RowsAreConsistent) {
  std::set<int> ids;
  for (const DatabaseDescriptor& row : AllDatabases()) {
    SCOPED_TRACE(row.stem);
    EXPECT_TRUE(ids.insert(row.typeId).second) << "duplicate id " << int{row.typeId};
    EXPECT_GE(row.typeId, 16);
    EXPECT_LE(row.typeId, 47);
    const std::string stem = row.stem;
    // Has to stop the test on failure, because substr(6) further down throws for a stem shorter
    // than six characters.
    ASSERT_EQ(stem.size(), 8u);
    EXPECT_EQ(stem.substr(0, 6), "vq1000");
    // The display name ends with the last two digits of the file name.
    const std::string display = row.displayName;
    // For the stem vq100006, substr(6) gives 06, and the last five characters of TROJAN (06) must
    // be a space followed by (06).
    EXPECT_EQ(display.substr(display.size() - 5), " (" + stem.substr(6) + ")");
  }
  EXPECT_EQ(ids.size(), kDatabaseCount);
}

// The expected updater settings of one row. List rows give 0 as the companion size and the other
// rows give kA as the layout; these only fill the field that does not apply and are not compared.
struct UpdatedType {
  std::uint8_t typeId;
  IncrementalVariant variant;
  std::uint32_t mainRecordSize;
  std::uint32_t companionRecordSize;  // fixed and split variants
  HeaderKind installedCompanionHeader;
  RecordLayout layout;  // list variant
};

TEST(DatabasesTest, UpdatedTypesInCreationOrderWithTheirRecords) {
  constexpr auto kFixed = IncrementalVariant::kFixed;
  constexpr auto kList = IncrementalVariant::kList;
  constexpr auto kLong = HeaderKind::kLong;
  constexpr auto kA = RecordLayout::kA;
  const UpdatedType cases[] = {
      {21, IncrementalVariant::kSplit, 32, 24, HeaderKind::kShort, kA},
      {35, kList, 28, 0, kLong, kA},
      {36, kList, 28, 0, kLong, RecordLayout::kB},
      {37, kFixed, 32, 50, kLong, kA},
      {25, kFixed, 32, 16, HeaderKind::kShort, kA},
      {38, kFixed, 32, 76, kLong, kA},
      {39, kFixed, 32, 56, kLong, kA},
      {42, kList, 28, 0, kLong, RecordLayout::kB},
      {43, kFixed, 32, 16, kLong, kA},
      {44, kFixed, 28, 50, kLong, kA},
      {45, kList, 32, 0, kLong, RecordLayout::kC},
      {26, kList, 28, 0, kLong, RecordLayout::kB},
      {27, kList, 28, 0, kLong, kA},
      {46, kList, 28, 0, kLong, RecordLayout::kB},
      {47, kList, 32, 0, kLong, RecordLayout::kD},
  };
  ASSERT_EQ(std::size(cases), UpdatedDatabases().size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const UpdatedType& c = cases[i];
    // Pairs the two tables by position, so the order of the cases is itself tested: 35 follows 21
    // although 25 is the next higher id.
    const DatabaseDescriptor& row = UpdatedDatabases()[i];
    SCOPED_TRACE(int{c.typeId});
    EXPECT_EQ(row.typeId, c.typeId) << "creation order";
    EXPECT_TRUE(row.HasUpdater());
    EXPECT_EQ(row.variant, c.variant);
    EXPECT_EQ(row.mainRecordSize, c.mainRecordSize);
    EXPECT_EQ(row.installedCompanionHeader, c.installedCompanionHeader);
    // Every incremental package carries its companion with the long header.
    EXPECT_EQ(row.packageCompanionHeader, HeaderKind::kLong);
    if (c.variant == kList) {
      EXPECT_EQ(row.layout, c.layout);
    } else {
      EXPECT_EQ(row.companionRecordSize, c.companionRecordSize);
    }
  }
  int withoutUpdater = 0;
  for (const DatabaseDescriptor& row : AllDatabases()) withoutUpdater += !row.HasUpdater();
  EXPECT_EQ(withoutUpdater, 13);
  // The same ids as in the cases, but sorted: 25 is fifth in creation order and second here.
  const auto ids = UpdatedTypesAscending();
  EXPECT_EQ(std::vector<int>(ids.begin(), ids.end()),
            (std::vector<int>{21, 25, 26, 27, 35, 36, 37, 38, 39, 42, 43, 44, 45, 46, 47}));
}

TEST(MakeUpdaterTest, NamesAndModesComeFromTheRow) {
  for (const DatabaseDescriptor& row : UpdatedDatabases()) {
    SCOPED_TRACE(int{row.typeId});
    test::TempDir dir;
    const std::unique_ptr<DatabaseUpdater> updater =
        MakeUpdater(FixtureEnv(), row.typeId, dir.path());
    ASSERT_NE(updater, nullptr);
    // The updater must refer to the table's own row, not to a copy of it.
    EXPECT_EQ(&updater->Row(), &row);
    EXPECT_EQ(updater->MainPath(), dir / (std::string(row.stem) + ".vqi"));
    EXPECT_EQ(updater->CompanionPath(), dir / (std::string(row.stem) + ".vqr"));
    const bool split = row.variant == IncrementalVariant::kSplit;
    // The installed tables are made in the row's modes, and only a split
    // database saves a third file.
    updater->LoadDatabase(MissingFiles::kCreateEmpty);
    // A split updater has to pass through this branch as well, since the else branch requires a
    // ListUpdater and the closing checks allow one only for kList rows.
    if (auto* fixed = dynamic_cast<FixedUpdater*>(updater.get())) {
      EXPECT_EQ(fixed->MainTable()->Mode(), row.vqiMode);
      EXPECT_EQ(fixed->CompanionSet()->Mode(), row.vqrMode);
    } else {
      auto* lists = dynamic_cast<ListUpdater*>(updater.get());
      ASSERT_NE(lists, nullptr);
      EXPECT_EQ(lists->MainTable()->Mode(), row.vqiMode);
      EXPECT_EQ(lists->CompanionSet()->Mode(), row.vqrMode);
    }
    updater->SaveDatabase();
    EXPECT_EQ(test::FileExists(dir / kExtraTableName), split);
    EXPECT_EQ(dynamic_cast<SplitUpdater*>(updater.get()) != nullptr, split);
    EXPECT_EQ(dynamic_cast<ListUpdater*>(updater.get()) != nullptr,
              row.variant == IncrementalVariant::kList);
  }
  // Types 20, 16, 33 and 28 have a descriptor but no updater, while 0 and 255 have no descriptor;
  // both cases give a null pointer.
  for (int id : {20, 16, 33, 28, 0, 255}) {
    EXPECT_EQ(MakeUpdater(FixtureEnv(), static_cast<std::uint8_t>(id), "unused/"), nullptr) << id;
  }
}

}  // namespace
}  // namespace vq
