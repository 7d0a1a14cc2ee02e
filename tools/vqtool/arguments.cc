/*
 * Checks option text before it is converted and hands back a message, with an empty string meaning
 * the text is accepted. The two problem functions hold the rules and can be called directly; the
 * validator factories only wrap them, or the shared digit test, for CLI11, which reads an empty
 * result the same way. No state is kept between calls.
 */
#include "vqtool/arguments.h"

#include <array>
#include <cstdint>
#include <limits>

#include "entry/stamps.h"

namespace vq::tool {

namespace {

bool AllDigits(const std::string& text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The package stamp file's version is read into at most 49 characters.
constexpr std::size_t kMaxVersionLength = 49;

}  // namespace

std::string DataVersionProblem(const std::string& text) {
  const std::string form = "a version is four unsigned decimal numbers such as 1.0.1.000000";
  std::array<std::string, 4> numbers;
  std::size_t n = 0;
  for (char c : text) {
    if (c == '.') {
      // The count is tested before numbers is indexed again, so a fourth dot returns here and n
      // stays at 3 or below.
      if (++n == numbers.size()) return "\"" + text + "\": " + form;
    } else {
      numbers[n] += c;
    }
  }
  if (n != 3) return "\"" + text + "\": " + form;
  for (const std::string& part : numbers) {
    // An empty part fails too, so 1..0.1 is refused here although it has three dots.
    if (!AllDigits(part)) return "\"" + text + "\": " + form;
  }
  if (text.size() > kMaxVersionLength) {
    return "\"" + text + "\" is longer than " + std::to_string(kMaxVersionLength) +
           " characters; the update would read it cut short";
  }
  std::array<std::uint32_t, 3> read;
  if (ParseVersion(text, &read) != 0) return "\"" + text + "\": " + form;
  for (std::size_t k = 0; k < read.size(); ++k) {
    // Leading zeros are fine; the value must survive the unsigned 32-bit read.
    const std::size_t first = numbers[k].find_first_not_of('0');
    // The text 007 is compared as 7 and 000 as 0; 4294967296 can never equal what a 32-bit value
    // prints, so it is refused.
    const std::string digits = first == std::string::npos ? "0" : numbers[k].substr(first);
    if (digits != std::to_string(read[k])) {
      return "\"" + text + "\": " + numbers[k] + " is above " +
             std::to_string(std::numeric_limits<std::uint32_t>::max()) +
             "; the update would read it as " + std::to_string(read[k]);
    }
  }
  return "";
}

std::string DataTimeProblem(const std::string& text) {
  const std::string form = "\"" + text + "\": a time is YYYYMMDDhhmmss, such as 20260101120000";
  if (text.size() != 14 || !AllDigits(text)) return form;
  const auto at = [&](std::size_t pos, std::size_t len) {
    // stoi cannot throw here: the text is already known to be 14 digits and no slice is longer
    // than four.
    return std::stoi(text.substr(pos, len));
  };
  const int year = at(0, 4), month = at(4, 2), day = at(6, 2);
  const int hour = at(8, 2), minute = at(10, 2), second = at(12, 2);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return form + " (no month " + std::to_string(month) + ")";
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  // February 2024 gives 28 + 1 = 29; 1900 is divisible by 100 but not by 400, so its February
  // stays at 28.
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day < 1 || day > days) return form + " (no day " + std::to_string(day) + " in that month)";
  if (hour > 23 || minute > 59 || second > 59) return form + " (no such time of day)";
  return "";
}

CLI::Validator DataVersionArgument() {
  return CLI::Validator([](std::string& text) { return DataVersionProblem(text); }, "VERSION");
}

CLI::Validator DataTimeArgument() {
  return CLI::Validator([](std::string& text) { return DataTimeProblem(text); }, "TIME");
}

CLI::Validator UnsignedArgument() {
  return CLI::Validator(
      [](std::string& text) {
        return AllDigits(text) ? std::string()
                               : "\"" + text + "\" is not an unsigned decimal number";
      },
      "UINT");
}

}  // namespace vq::tool
