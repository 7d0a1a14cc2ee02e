/* The exported interface of the vqupdate library: the two entry points and
   the argument blocks the host passes. The blocks have a fixed byte layout,
   the same in 32- and 64-bit builds; the checks below pin it. */
#ifndef VQUPDATE_VQUPDATE_H_
#define VQUPDATE_VQUPDATE_H_

#include <stddef.h>
#include <stdint.h>

#include "vqupdate/export.h"

/* Room for a path and its terminating NUL; a path must be shorter. */
#define VQ_PATH_CAPACITY 260

/* Options of one update run (228 bytes). Only packageCount is read. */
typedef struct UpdateOptions {
  uint8_t reserved0[220];
  uint32_t packageCount; /* number of PackageEntry elements */
  uint8_t reserved1[4];
} UpdateOptions;

/* One downloaded package (1348 bytes): the NUL-terminated ANSI path of its
   main record file. The leading bytes are not read. */
typedef struct PackageEntry {
  uint8_t reserved[1088];
  char path[VQ_PATH_CAPACITY];
} PackageEntry;

/* One package path as vq110062_0000 receives it (520 bytes). */
typedef struct PathSlot {
  char path[VQ_PATH_CAPACITY];
  uint8_t reserved[260];
} PathSlot;

#if defined(__cplusplus)
#define VQ_LAYOUT_CHECK(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define VQ_LAYOUT_CHECK(cond, msg) _Static_assert(cond, msg)
#else
#define VQ_LAYOUT_CHECK_JOIN2(a, b) a##b
#define VQ_LAYOUT_CHECK_JOIN(a, b) VQ_LAYOUT_CHECK_JOIN2(a, b)
#define VQ_LAYOUT_CHECK(cond, msg) \
  typedef char VQ_LAYOUT_CHECK_JOIN(vq_layout_check_, __LINE__)[(cond) ? 1 : -1]
#endif

VQ_LAYOUT_CHECK(sizeof(UpdateOptions) == 228, "UpdateOptions must be 228 bytes");
VQ_LAYOUT_CHECK(offsetof(UpdateOptions, packageCount) == 220, "packageCount at byte 220");
VQ_LAYOUT_CHECK(sizeof(PackageEntry) == 1348, "PackageEntry must be 1348 bytes");
VQ_LAYOUT_CHECK(offsetof(PackageEntry, path) == 1088, "PackageEntry path at byte 1088");
VQ_LAYOUT_CHECK(sizeof(PathSlot) == 520, "PathSlot must be 520 bytes");
VQ_LAYOUT_CHECK(offsetof(PathSlot, path) == 0, "PathSlot path at byte 0");

#ifdef __cplusplus
extern "C" {
#endif

/* One complete update run. root: the product's root directory without a
   trailing backslash; options->packageCount elements at packages. Returns 0
   (applied, or nothing to do) or 1 (refused or failed). The reserved
   arguments are not read. */
VQ_EXPORT int32_t VQ_CDECL UpDate(const char* root, const UpdateOptions* options,
                                  const PackageEntry* packages, uint32_t reserved1,
                                  uint32_t reserved2);

/* The same run for a host that passes count PathSlot elements. */
VQ_EXPORT int32_t VQ_STDCALL vq110062_0000(const char* root, const PathSlot* slots, uint32_t count,
                                           uint32_t reserved1, uint32_t reserved2);

#ifdef __cplusplus
}
#endif

#endif /* VQUPDATE_VQUPDATE_H_ */
