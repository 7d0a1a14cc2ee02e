/* A minimal stand-in for the product's updater: loads the DLL with
   LoadLibraryA, looks both exports up by name and runs one update through
   the export named on the command line, as the product does.

     vq_host <dll> UpDate|vq110062_0000 <root> <package>...

   Prints "result N" and exits with the export's result (0 or 1); exits with
   2 for a usage error, 3 when the DLL cannot be loaded, 4 when an export is
   missing. */
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "vqupdate/vqupdate.h"

typedef int32_t(VQ_CDECL* UpDateFunction)(const char*, const UpdateOptions*, const PackageEntry*,
                                          uint32_t, uint32_t);
typedef int32_t(VQ_STDCALL* SlotFunction)(const char*, const PathSlot*, uint32_t, uint32_t,
                                          uint32_t);

int main(int argc, char** argv) {
  if (argc < 4 || (strcmp(argv[2], "UpDate") != 0 && strcmp(argv[2], "vq110062_0000") != 0)) {
    fprintf(stderr, "usage: vq_host <dll> UpDate|vq110062_0000 <root> <package>...\n");
    return 2;
  }
  HMODULE library = LoadLibraryA(argv[1]);
  if (library == NULL) {
    fprintf(stderr, "LoadLibraryA(%s) failed: %lu\n", argv[1], (unsigned long)GetLastError());
    return 3;
  }
  UpDateFunction upDate = (UpDateFunction)(void*)GetProcAddress(library, "UpDate");
  SlotFunction slots = (SlotFunction)(void*)GetProcAddress(library, "vq110062_0000");
  if (upDate == NULL || slots == NULL) {
    fprintf(stderr, "exports missing: UpDate %p, vq110062_0000 %p\n", (void*)upDate, (void*)slots);
    FreeLibrary(library);
    return 4;
  }

  const char* root = argv[3];
  const uint32_t count = (uint32_t)(argc - 4);
  int32_t result;
  if (strcmp(argv[2], "UpDate") == 0) {
    /* The host's own blocks: the bytes the library must not read are not
       zero. */
    UpdateOptions options;
    PackageEntry* entries = (PackageEntry*)calloc(count ? count : 1, sizeof(PackageEntry));
    memset(&options, 0xA5, sizeof options);
    options.packageCount = count;
    for (uint32_t i = 0; i < count; ++i) {
      memset(&entries[i], 0x5A, sizeof entries[i]);
      strncpy(entries[i].path, argv[4 + i], sizeof entries[i].path - 1);
      entries[i].path[sizeof entries[i].path - 1] = '\0';
    }
    result = upDate(root, &options, entries, 0xDEADBEEFu, 7);
    free(entries);
  } else {
    PathSlot* paths = (PathSlot*)calloc(count ? count : 1, sizeof(PathSlot));
    for (uint32_t i = 0; i < count; ++i) {
      memset(&paths[i], 0x5A, sizeof paths[i]);
      strncpy(paths[i].path, argv[4 + i], sizeof paths[i].path - 1);
      paths[i].path[sizeof paths[i].path - 1] = '\0';
    }
    result = slots(root, paths, count, 0xDEADBEEFu, 7);
    free(paths);
  }
  FreeLibrary(library);
  printf("result %d\n", (int)result);
  return result;
}
