// getpid_timing: how long 100 getpid system calls take, by the processor's own counter.
//
// Run it alone:  getpid_timing
// Prints the process id, then the span of the 100 calls in ticks of the counter (the line
// says "ns", but no conversion to time is made). The span differs from run to run.
//
// The counter, and what one tick is:
//   x86-64, i386  the time-stamp counter (rdtsc): one cycle of the processor's nominal clock
//   arm64         the virtual counter cntvct_el0, readable from user space: one period of the
//                 rate in cntfrq_el0 (tens of MHz on most boards, 1 GHz on recent cores)
//   riscv64       the time counter (rdtime): one period of the platform's timebase, often 1 to
//                 10 MHz (the cycle counter, rdcycle, is closed to user code by recent kernels)
//   elsewhere     no counter is known: the monotonic clock, in nanoseconds
#include "conventions.hpp"

#include <cstdint>
#include <cstdio>
#include <unistd.h>

// READ_COUNTER(ticks) stores the counter in ticks: one plain read, no fence around it.
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#define READ_COUNTER(ticks) ticks = __rdtsc()
#elif defined(__aarch64__)
#define READ_COUNTER(ticks) asm volatile("mrs %0, cntvct_el0" : "=r"(ticks)::"memory")
#elif defined(__riscv) && __riscv_xlen == 64
#define READ_COUNTER(ticks) asm volatile("rdtime %0" : "=r"(ticks)::"memory")
#else
#include <ctime>
#define READ_COUNTER(ticks)                                                                   \
    do {                                                                                      \
        timespec now{};                                                                       \
        clock_gettime(CLOCK_MONOTONIC, &now);                                                 \
        ticks = static_cast<std::uint64_t>(now.tv_sec) * 1000000000u + static_cast<std::uint64_t>(now.tv_nsec); \
    } while (false)
#endif

int main()
{
    guard_standard_streams();

    // Plain counter reads, with no fence around them, directly around the calls. Only the
    // low 32 bits are kept; their difference taken modulo 2^32 stays right when they wrap.
    std::uint64_t ticks = 0;
    READ_COUNTER(ticks);
    const auto start = static_cast<std::uint32_t>(ticks);
    pid_t pid = 0;
    for (int i = 0; i <= 99; ++i)
        pid = getpid();
    READ_COUNTER(ticks);
    const auto end = static_cast<std::uint32_t>(ticks);

    printf("Pid of the process is: %d\n", pid);
    printf("Time taken : %d ns \n", static_cast<std::int32_t>(end - start));
    return 0;
}
