/*
 * A process-wide switch decides whether DurableSync calls fsync or returns 0 at once; relaxed
 * order suffices, as the flag publishes no other data.
 */
#include <unistd.h>

#include <atomic>

#include "platform/durability.h"

namespace vq {

namespace {
std::atomic<bool> flushToDisk{true};
}  // namespace

bool FlushToDisk() { return flushToDisk.load(std::memory_order_relaxed); }
void SetFlushToDisk(bool flush) { flushToDisk.store(flush, std::memory_order_relaxed); }
int DurableSync(int fd) { return FlushToDisk() ? ::fsync(fd) : 0; }

}  // namespace vq
