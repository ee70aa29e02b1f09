// getpid_timing: how long 100 getpid system calls take, by the processor's time-stamp counter.
//
// Run it alone:  getpid_timing
// Prints the process id, then the span of the 100 calls in ticks of the time-stamp counter
// (the line says "ns", but no conversion to time is made). The span differs from run to run.
#include "conventions.hpp"

#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <x86intrin.h>

int main()
{
    guard_standard_streams();

    // Plain counter reads, with no fence around them, directly around the calls. Only the
    // low 32 bits are kept; their difference taken modulo 2^32 stays right when they wrap.
    const auto start = static_cast<std::uint32_t>(__rdtsc());
    pid_t pid = 0;
    for (int i = 0; i <= 99; ++i)
        pid = getpid();
    const auto end = static_cast<std::uint32_t>(__rdtsc());

    printf("Pid of the process is: %d\n", pid);
    printf("Time taken : %d ns \n", static_cast<std::int32_t>(end - start));
    return 0;
}
