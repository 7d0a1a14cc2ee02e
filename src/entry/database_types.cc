/*
 * Maps a database type id to its fixed row of file name and cipher modes. The rows are constant
 * data with static storage, so a lookup hands out a pointer into the table itself, which the
 * caller must not free. Failures come back as return codes; nothing here throws.
 */
#include "entry/database_types.h"

#include "common/virus_exception.h"

namespace vq {

// Ordered by the number in the file name, not by type id.
const DatabaseDescriptor kDatabaseTypes[kDatabaseTypeCount] = {
    {20, 1, 0, 0, "vq100005", 1, 0x00000000, 0x00000000, "TROJAN (05)"},
    {21, 1, 0, 0, "vq100006", 1, 0x04000000, 0xA0000000, "TROJAN (06)"},
    {16, 1, 2, 0, "vq100010", 1, 0x02000000, 0xA0300000, "NET-COMM (10)"},
    {17, 1, 2, 0, "vq100011", 1, 0x00020000, 0xA0100000, "NET-HTTP (11)"},
    {18, 1, 2, 0, "vq100012", 1, 0x01000000, 0xA0200000, "NET-SMB (12)"},
    {19, 1, 2, 0, "vq100013", 1, 0x03000000, 0xA0400000, "NET-UNKN (13)"},
    {22, 1, 2, 0, "vq100021", 1, 0x05000000, 0xA0500000, "COMM SHELL (21)"},
    {23, 1, 2, 0, "vq100022", 1, 0x06000000, 0xA0600000, "HTTP SHELL (22)"},
    {24, 1, 2, 0, "vq100023", 1, 0x07000000, 0xA0700000, "SMB SHELL (23)"},
    {33, 0, 0, 0, "vq100024", 1, 0x00000000, 0x00000000, "REGISTER (24)"},
    {34, 3, 0, 0, "vq100025", 1, 0xF1000000, 0x00000000, "FLOAT (25)"},
    {35, 3, 3, 0, "vq100026", 1, 0xF0000000, 0x00000000, "CLEAN (26)"},
    {36, 3, 3, 0, "vq100027", 1, 0xF2000000, 0x00000000, "BLURRY (27)"},
    {25, 1, 0, 0, "vq100028", 1, 0x08000000, 0x00000000, "CRC (28)"},
    {37, 1, 0, 0, "vq100029", 1, 0x09000000, 0x00000000, "FLOAT TROJ (29)"},
    {38, 1, 3, 0, "vq100030", 1, 0x10000000, 0x00000000, "PHOTO (30)"},
    {39, 1, 3, 0, "vq100031", 1, 0x11000000, 0x00000000, "MACRO (31)"},
    {40, 1, 3, 0, "vq100032", 1, 0x12000000, 0x00000000, "UN TROJAN (32)"},
    {41, 3, 0, 0, "vq100033", 1, 0x13000000, 0x00000000, "MEMORY (33)"},
    {42, 3, 3, 0, "vq100034", 1, 0xF3000000, 0x00000000, "SHELL (34)"},
    {43, 1, 0, 0, "vq100035", 1, 0x14000000, 0x00000000, "EXCEPT (35)"},
    {44, 3, 3, 0, "vq100036", 1, 0xF4000000, 0x00000000, "DB36 (36)"},
    {45, 3, 3, 0, "vq100037", 1, 0x15000000, 0x00000000, "SCRIPT (37)"},
    {26, 3, 3, 0, "vq100038", 1, 0xF5000000, 0x00000000, "DOS (38)"},
    {27, 3, 3, 0, "vq100039", 1, 0xF6000000, 0x00000000, "DOS CLEAN (39)"},
    {28, 3, 0, 0, "vq100040", 1, 0x16000000, 0x00000000, "MEMORY VIR (40)"},
    {46, 3, 3, 0, "vq100046", 1, 0xF7000000, 0x00000000, "FAST VIR (46)"},
    {47, 2, 4, 0, "vq100047", 1, 0xF8000000, 0x00000000, "STATIC PE (47)"},
};

// Type id 25 passes thirteen rows and stops at "vq100028"; id 29 matches none and yields 117.
int FindDescriptor(std::uint8_t typeId, const DatabaseDescriptor** out) {
  // Must precede the store below, which clears the caller's pointer so that a miss cannot leave an
  // old row in it.
  if (out == nullptr) return kArgumentNull;
  *out = nullptr;
  // Ids run 20, 21, 16 and so on, so neither indexing nor a binary search by id would work. The
  // row is bound by reference because its address outlives the loop; a copy's would dangle.
  for (const DatabaseDescriptor& row : kDatabaseTypes) {
    if (row.typeId == typeId) {
      *out = &row;
      // Ids are unique now; a duplicate added further down would never be found.
      return kSuccess;
    }
  }
  return kRecordNotFound;
}

}  // namespace vq
