/* Export and calling-convention macros of the vqupdate library. Plain C so
   that hosts written in C can include it. */
#ifndef VQUPDATE_EXPORT_H_
#define VQUPDATE_EXPORT_H_

#if defined(_WIN32)
/* Only the library itself exports; a host that includes this header gets
   plain declarations, which link against the import library as well as
   against the static library the tests use. */
#if defined(VQ_BUILDING_LIBRARY)
#define VQ_EXPORT __declspec(dllexport)
#else
#define VQ_EXPORT
#endif
#else
#define VQ_EXPORT __attribute__((visibility("default")))
#endif

/* The hosts call vq110062_0000 with the standard Windows convention (the
   callee pops its arguments) and UpDate with the C convention. Only 32-bit
   x86 Windows has more than one convention. */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define VQ_STDCALL __stdcall
#define VQ_CDECL __cdecl
#else
#define VQ_STDCALL
#define VQ_CDECL
#endif

#endif /* VQUPDATE_EXPORT_H_ */
