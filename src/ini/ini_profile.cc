/*
 * Answers each call by parsing the text into an IniDocument of its own, so no state lasts from one
 * call to the next.
 */
#include "ini/ini_profile.h"

namespace vq {

bool IniFindValue(std::string_view text, std::string_view section, std::string_view key,
                  std::string* value) {
  return IniDocument(text).FindValue(section, key, value);
}

std::string IniReadString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize) {
  return IniDocument(text).ReadString(section, key, defaultValue, bufferSize);
}

std::uint32_t IniReadInt(std::string_view text, std::string_view section, std::string_view key,
                         std::uint32_t defaultValue) {
  return IniDocument(text).ReadInt(section, key, defaultValue);
}

// Takes a bare value, so the quote removal and the 29-character limit of IniReadInt do not apply.
std::uint32_t IniParseUnsigned(std::string_view value) { return ParseProfileInteger(value); }

std::string IniWriteValue(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value) {
  // The edit lands in this local document; the caller's text stays as it was and the new image is
  // the return value.
  IniDocument document(text);
  document.WriteValue(section, key, value);
  return document.Bytes();
}

}  // namespace vq
