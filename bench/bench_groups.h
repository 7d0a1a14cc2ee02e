// The benchmark groups, one per pair or pair family of the table.
#ifndef VQ_BENCH_BENCH_GROUPS_H_
#define VQ_BENCH_BENCH_GROUPS_H_

namespace vq::bench {

void RunCipherBenches();      // 1 and 2
void RunCodecBenches();       // 3 and 4
void RunRecordFileBenches();  // 5
void RunEndToEndBenches();    // 6
void RunDiffBenches();        // 7

// The child process of an end-to-end run: `--update-child ROOT PACKAGE...`
// calls UpDate as the host does and reports its own I/O counters.
int RunUpdateChild(int argc, char** argv);
// `--launch PROGRAM ARG...`: runs the program and prints its wall time,
// exit code, bytes written and peak resident size on one line.
int RunLauncher(int argc, char** argv);

}  // namespace vq::bench

#endif  // VQ_BENCH_BENCH_GROUPS_H_
