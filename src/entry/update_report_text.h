// The one rendering of an UpdateReport, as lines of text and as JSON: every
// word a reader of the report sees and every field its JSON carries.
#ifndef VQ_ENTRY_UPDATE_REPORT_TEXT_H_
#define VQ_ENTRY_UPDATE_REPORT_TEXT_H_

#include <string>
#include <string_view>
#include <vector>

#include "entry/update_report.h"

namespace vq {

// The outcome's name in JSON: "applied", "nothing-to-do", "refused", ...
const char* OutcomeName(UpdateOutcome outcome);

// What the run did and why, in one line.
std::string OutcomeLine(const UpdateReport& report);

// Everything a user is told of the run, one line each: that an interrupted
// run was put back, the outcome (a plain success only when not `quiet`),
// each package skipped, each file not checked, and how many packages the
// run did not reach.
std::vector<std::string> ReportLines(const UpdateReport& report, bool quiet);

// A JSON string: the text between quotes, with the characters JSON does
// not allow there escaped.
std::string JsonQuote(std::string_view text);

// The report as one JSON object (UTF-8, no insignificant white space).
std::string ReportJson(const UpdateReport& report);

}  // namespace vq

#endif  // VQ_ENTRY_UPDATE_REPORT_TEXT_H_
