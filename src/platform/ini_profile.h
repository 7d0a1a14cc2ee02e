// An INI-profile engine with the semantics of the Windows profile calls
// (GetPrivateProfileStringA, GetPrivateProfileIntA, WritePrivateProfileStringA)
// for systems that have none.
//
// Reading: section and key names compare case-insensitively (ASCII) and
// without the white space around them; the first section of a name wins and,
// inside it, the first key of a name. Keys before the first section belong to
// no section. A line "name=value" is a key; "[name]" (up to the last ']') opens
// a section; everything else (comments, blank and unknown lines) is carried
// along untouched. The value is the text after the first '=' without the
// white space around it; one pair of matching surrounding quotes (" or ') is
// removed.
//
// Writing changes only the line of the key: an existing key keeps its place
// (and its spelling) and gets the new value; a new key goes after the last key
// line of its section (after the header when the section has none); a new
// section goes at the end of the file. New lines use the line ending of the
// file ("\r\n" for a new file).
#ifndef VQ_PLATFORM_INI_PROFILE_H_
#define VQ_PLATFORM_INI_PROFILE_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vq {

// ---- On file text (a missing file is the empty text) ----

// The raw value of a key (after trimming, before quote removal); false when
// the section or the key is missing.
bool IniFindValue(std::string_view text, std::string_view section, std::string_view key,
                  std::string* value);

// GetPrivateProfileStringA: the value without its surrounding quotes, or the
// default without its trailing spaces, cut to bufferSize - 1 characters.
std::string IniReadString(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view defaultValue, std::size_t bufferSize);

// GetPrivateProfileIntA: the default when the key is missing or its value is
// empty; otherwise the value read by IniParseUnsigned.
std::uint32_t IniReadInt(std::string_view text, std::string_view section, std::string_view key,
                         std::uint32_t defaultValue);

// An optional sign and the leading decimal digits, modulo 2^32 ("-1" gives
// 0xFFFFFFFF, "4294967296" gives 0); 0 when no digit leads.
std::uint32_t IniParseUnsigned(std::string_view value);

// The text after WritePrivateProfileStringA(section, key, value).
std::string IniWriteValue(std::string_view text, std::string_view section, std::string_view key,
                          std::string_view value);

// ---- On files ----

std::string IniFileReadString(const std::string& section, const std::string& key,
                              const std::string& defaultValue, std::size_t bufferSize,
                              const std::string& path);
std::uint32_t IniFileReadInt(const std::string& section, const std::string& key,
                             std::uint32_t defaultValue, const std::string& path);
// Creates the file when missing (not its directory). Fails, changing nothing,
// when the file carries the read-only attribute (no owner write bit), as the
// Windows call does. The file is replaced as a whole through a synced
// temporary sibling (path + ".vqtmp"), so a reader sees the old or the new
// file, never a part of one.
bool IniFileWriteString(const std::string& section, const std::string& key,
                        const std::string& value, const std::string& path);

}  // namespace vq

#endif  // VQ_PLATFORM_INI_PROFILE_H_
