// The Windows profile calls (GetPrivateProfileStringA, GetPrivateProfileIntA,
// WritePrivateProfileStringA) on the bytes of an INI file held in memory, a
// missing file being the empty text. Each call parses the text once; the
// rules are those of IniDocument (ini_document.h), which a caller that makes
// many calls on one text can use directly.
#ifndef VQ_INI_INI_PROFILE_H_
#define VQ_INI_INI_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ini/ini_document.h"

namespace vq {

// ---- On file text (a missing file is the empty text) ----

// IniDocument::FindValue: the trimmed value, quotes still on; false when the
// section or the key is missing or the key has no value.
bool IniFindValue(std::string_view text, std::string_view section, std::string_view key,
                  std::string* value);

// IniDocument::ReadString (GetPrivateProfileStringA).
std::string IniReadString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize);

// IniDocument::ReadInt (GetPrivateProfileIntA).
std::uint32_t IniReadInt(std::string_view text, std::string_view section, std::string_view key,
                         std::uint32_t defaultValue);

// ParseProfileInteger: how GetPrivateProfileIntA reads a number ("-1" gives
// 0xFFFFFFFF, "0x1F" gives 31).
std::uint32_t IniParseUnsigned(std::string_view value);

// The file bytes after WritePrivateProfileStringA(section, key, value); see
// IniDocument::WriteValue.
std::string IniWriteValue(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value);

}  // namespace vq

#endif  // VQ_INI_INI_PROFILE_H_
