#include "platform/memory_advice.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace vq {

void AdviseHugePages(void* p, std::size_t n) {
#if defined(MADV_HUGEPAGE)
  // Where huge pages are on request only, a filled table would otherwise
  // fault in one 4 KiB page at a time. A refusal leaves the pages small.
  ::madvise(p, n, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace vq
