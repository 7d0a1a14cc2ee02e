/*
 * Sets up the process-wide platform and defines two input formats. A loader input is a selector
 * byte followed by a file, and the byte indexes the shape table that MakeShapes builds on first
 * use. An update input is a four-byte header of two lengths followed by three joined parts.
 * JoinUpdateInput and SplitUpdateInput must agree on that layout, so a change to one needs the
 * same change in the other.
 */
#include "fuzz_support.h"

#include <algorithm>

#include "platform/platform.h"
#include "storage/coding.h"
#include "storage/record_cipher.h"
#include "support/temp_dir.h"
#include "vq_build_settings.h"
#include "support/test_env.h"

namespace vq::fuzz {

namespace {

constexpr HeaderKind kLong = HeaderKind::kLong;
constexpr HeaderKind kShort = HeaderKind::kShort;

// Position in this list is the selector value: 0 to 3 are main tables, 4 to 27 companions (6
// sizes, 2 headers, 2 kinds), 28 to 31 lists. Inserting or reordering shapes makes existing corpus
// files select different ones.
std::vector<RecordShape> MakeShapes() {
  std::vector<RecordShape> shapes;
  for (std::uint32_t size : {32u, 28u}) {
    for (std::uint8_t kind : {kFullMain, kIncrementalMain})
      shapes.push_back({Family::kMain, size, kLong, kind, RecordLayout::kA, 0});
  }
  for (std::uint32_t size : {16u, 24u, 28u, 50u, 56u, 76u}) {
    for (HeaderKind header : {kLong, kShort}) {
      for (std::uint8_t kind : {kFullCompanion, kIncrementalCompanion})
        shapes.push_back({Family::kCompanion, size, header, kind, RecordLayout::kA, 0});
    }
  }
  const std::pair<RecordLayout, std::uint8_t> lists[] = {{RecordLayout::kA, 35},
                                                         {RecordLayout::kB, 36},
                                                         {RecordLayout::kC, 45},
                                                         {RecordLayout::kD, 47}};
  for (const auto& [layout, type] : lists)
    shapes.push_back({Family::kList, 0, kLong, kIncrementalCompanion, layout, type});
  return shapes;
}

}  // namespace

void SetUpProcess() { SetCurrentPlatform(NativePlatform(Durability::kLeaveToKernel)); }

const std::string& ScratchDirectory() {
  static const test::TempDir dir;
  return dir.path();
}

std::span<const RecordShape> RecordShapes() {
  static const std::vector<RecordShape> shapes = MakeShapes();
  return shapes;
}

std::vector<std::uint8_t> LoaderInput(std::size_t shapeIndex,
                                      const std::vector<std::uint8_t>& file) {
  std::vector<std::uint8_t> input;
  input.push_back(static_cast<std::uint8_t>(shapeIndex));
  input.insert(input.end(), file.begin(), file.end());
  return input;
}

UpdateInput SplitUpdateInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> rest(data, size);
  auto take = [&rest](std::size_t n) {
    // first and subspan need a count within the span, so the cut has to come before them.
    n = std::min(n, rest.size());
    std::span<const std::uint8_t> part = rest.first(n);
    rest = rest.subspan(n);
    return part;
  };
  std::size_t mainLength = 0;
  std::size_t companionLength = 0;
  if (rest.size() >= 4) {
    mainLength = DecodeFixed16(rest.data());
    companionLength = DecodeFixed16(rest.data() + 2);
    rest = rest.subspan(4);
  } else {
    rest = {};
  }
  UpdateInput input;
  // Each take shortens rest, so the order is the file layout. For 10 bytes claiming lengths 4 and
  // 9, main gets 4, companion the remaining 2, and stamp is empty.
  input.main = take(mainLength);
  input.companion = take(companionLength);
  input.stamp = rest;
  return input;
}

std::vector<std::uint8_t> JoinUpdateInput(const std::vector<std::uint8_t>& main,
                                          const std::vector<std::uint8_t>& companion,
                                          const std::string& stamp) {
  std::vector<std::uint8_t> input(4);
  // Each length must fit in 16 bits, at most 65535, for the split to return the same parts.
  EncodeFixed16(input.data(), static_cast<std::uint16_t>(main.size()));
  EncodeFixed16(input.data() + 2, static_cast<std::uint16_t>(companion.size()));
  input.insert(input.end(), main.begin(), main.end());
  input.insert(input.end(), companion.begin(), companion.end());
  input.insert(input.end(), stamp.begin(), stamp.end());
  return input;
}

}  // namespace vq::fuzz
