// <windows.h> for the files that also see the Platform interface: its macros
// would otherwise rename the Platform members DeleteFile, GetProfileString,
// GetProfileInt and WriteProfileString to their A/W functions.
#ifndef VQ_PLATFORM_WIN32_HEADERS_H_
#define VQ_PLATFORM_WIN32_HEADERS_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#undef DeleteFile
#undef GetProfileString
#undef GetProfileInt
#undef WriteProfileString

#endif  // VQ_PLATFORM_WIN32_HEADERS_H_
