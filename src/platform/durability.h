// Whether the POSIX platform flushes written files and directories to the
// disk. Always on in the product; test suites that write thousands of small
// files switch it off, since a killed process loses nothing the kernel holds.
#ifndef VQ_PLATFORM_DURABILITY_H_
#define VQ_PLATFORM_DURABILITY_H_

namespace vq {

bool FlushToDisk();
void SetFlushToDisk(bool flush);
// fsync when flushing is on; 0 (success) otherwise.
int DurableSync(int fd);

}  // namespace vq

#endif  // VQ_PLATFORM_DURABILITY_H_
