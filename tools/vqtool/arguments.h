// Checks of option values that would otherwise be taken in silently: data
// versions and times the update reads differently than they were written,
// and negative numbers that wrap to huge unsigned ones.
#ifndef VQ_TOOLS_VQTOOL_ARGUMENTS_H_
#define VQ_TOOLS_VQTOOL_ARGUMENTS_H_

#include <CLI/CLI.hpp>
#include <string>

namespace vq::tool {

// Empty when TEXT is a data version a package set may carry: four unsigned
// decimal numbers, the first three of which the update reads back as
// written (no sign, no wrap past 2^32 - 1), short enough for the stamp
// file's read; otherwise what is wrong with it.
std::string DataVersionProblem(const std::string& text);
// Empty when TEXT is a data time of the form YYYYMMDDhhmmss naming a real
// moment; otherwise what is wrong with it.
std::string DataTimeProblem(const std::string& text);

// Validators for CLI11 options.
CLI::Validator DataVersionArgument();
CLI::Validator DataTimeArgument();
// Decimal digits only: refuses "-5" before it is converted to an unsigned type.
CLI::Validator UnsignedArgument();

}  // namespace vq::tool

#endif  // VQ_TOOLS_VQTOOL_ARGUMENTS_H_
