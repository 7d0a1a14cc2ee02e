/*
 * Translates the product's numeric codes into message text, all from one constant table. The three
 * functions are layered: ErrorText prints and returns what ErrorCodeText yields, and ErrorCodeText
 * falls back to a generic line when ErrorMessage finds no row. None of them changes shared state,
 * so the only side effect is the line ErrorText writes to standard output.
 */
#include "entry/errors.h"

#include <cstdio>
#include <iterator>

namespace vq {

// Codes are sparse: 118, 119 and 129, for example, have no row. Texts are not unique either: 1007
// and 1107 both read "list_virus link null", so a text cannot be turned back into its code.
const ErrorEntry kErrorCatalogue[] = {
    // logging
    {-9, "log clear error"},
    {-8, "write file error"},
    {-7, "read file error"},
    {-6, "log type error"},
    {-5, "log not initialize"},
    {-4, "argument error"},
    {-3, "file doesn't exist"},
    {-2, "not trojan shell"},
    // outcomes
    {0, "SUCCESS"},
    {1, "Unsettled auto snatch"},
    {2, "not snatch characters when be told to do"},
    {3, "detect virus"},
    {4, "an alert"},
    {5, "an interrupt"},
    {6, "an pass"},
    // general
    {100, "virus packet length error"},
    {101, "origin packet buffer ptr NULL"},
    {102, "Open File Error"},
    {103, "Read File Error"},
    {104, "Write File Error"},
    {105, "Close File Error"},
    {106, "File Operator Error"},
    {107, "File size Error"},
    {108, "Compress File Error"},
    {109, "Decompress File Error"},
    {110, "Alloc memory Error"},
    {111, "Release memory Error"},
    {112, "init tvbuff error"},
    {113, "origin attack_code ptr NULL"},
    {114, "end of file"},
    {115, "file not exist"},
    {116, "Convert Version Error"},
    {117, "record not found"},
    {120, "Invalid Handle"},
    {121, "Invalid Path"},
    {122, "argument length limit"},
    {123, "argument error"},
    {124, "argument null"},
    {125, "not initialize"},
    {126, "type error"},
    {127, "generate new code"},
    {128, "unknown type"},
    {130, "unknown notify flag"},
    // HTTP matching
    {1000, "HTTP Function Error"},
    {1001, "not http packet"},
    {1002, "open http virus file error"},
    {1003, "close http virus file error"},
    {1004, "open http unknown virus file error"},
    {1005, "close http unknown virus file error"},
    {1006, "stat info null"},
    {1007, "list_virus link null"},
    {1008, "virus node null"},
    {1009, "field node null"},
    {1010, "charact null"},
    {1011, "charact list null"},
    {1012, "charact field null"},
    // SMB matching
    {1100, "SMB Function Error"},
    {1101, "not smb packet"},
    {1102, "open smb virus file error"},
    {1103, "close smb virus file error"},
    {1104, "open smb unknown virus file error"},
    {1105, "close smb unknown virus file error"},
    {1106, "get smb command from file error"},
    {1107, "list_virus link null"},
    {1108, "virus node null"},
    {1109, "field node null"},
    // rule files
    {1200, "snort error"},
    {1201, "open file error"},
    {1202, "packet null"},
    {1203, "get null name"},
    {1204, "get null entry"},
    // trojan base
    {1800, "trojan base error"},
    {1801, "snatch trojan base error code"},
    {1802, "match trojan base error code"},
    {1803, "open destination file error"},
    // common base
    {1900, "common base error"},
    {1901, "open file error"},
    {1902, "packet null"},
    // update
    {2000, "Update Function Error"},
    {2001, "update smb packet error"},
    {2002, "update http packet error"},
    {2003, "update common packet error"},
    {2004, "update unknown packet error"},
    {2005, "update no-shell trojan packet error"},
    {2006, "update with-shell trojan packet error"},
    {2007, "record not match"},
    {2008, "update index file leak record"},
    {2009, "update rules file leak record"},
    // network
    {3000, "socket error"},
    {3001, "receive error"},
    {3002, "send error"},
    {3003, "connect error"},
    {3004, "listen error"},
    {3005, "accept error"},
    {3006, "socket time out"},
    {3007, "Windows socket not initialize"},
    {3008, "address error"},
    {3009, "exceed length limit"},
    {3010, "unknown command"},
};

// Must be computed in this file: the header declares the array without a bound, so std::size would
// not compile elsewhere.
const std::size_t kErrorCatalogueSize = std::size(kErrorCatalogue);

// Walks the table from the top and takes the first match, so the lookup does not depend on the
// order of the rows, and a second row with the same code would never be reached. The pointer
// refers to a string literal and stays valid for the whole program.
const char* ErrorMessage(std::int32_t code) {
  for (const ErrorEntry& entry : kErrorCatalogue) {
    if (entry.code == code) return entry.text;
  }
  return nullptr;
}

std::string ErrorCodeText(std::int32_t code) {
  if (const char* message = ErrorMessage(code)) return message;
  // 64 bytes are ample: the fixed text takes 22 characters, the longest 32-bit number,
  // -2147483648, takes 11, and the NUL one more, 34 in all.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "return code: %d: UNKNOWN", static_cast<int>(code));
  return buffer;
}

// An unlisted code appears twice in the printed line: 118 prints "return code:118", a tab, then
// "return code: 118: UNKNOWN". The returned string holds just the part after the tab.
std::string ErrorText(std::int32_t code) {
  const std::string text = ErrorCodeText(code);
  std::printf("return code:%d\t%s\n", static_cast<int>(code), text.c_str());
  return text;
}

}  // namespace vq
