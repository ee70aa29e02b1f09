// Running the suite's programs through an emulator, to test programs built for another
// architecture on this machine: SYSWALK_EMULATOR holds the emulator's command, its words
// separated by blanks ("qemu-aarch64 -L /usr/aarch64-linux-gnu"). The harness puts those
// words in front of every program of the build it starts; without the variable the programs
// run as they are.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace harness {

// The emulator's words, the first one resolved through PATH; empty without an emulator.
const std::vector<std::string>& emulator();

// The words that run a program of the build (a path): the emulator's, then the path.
std::vector<std::string> emulated(const std::string& path);

// Skips a test that cannot hold when the programs run through the emulator, saying why.
#define SKIP_UNDER_EMULATOR(why)                                                                \
    do {                                                                                        \
        if (!harness::emulator().empty())                                                       \
            GTEST_SKIP() << "under the emulator (SYSWALK_EMULATOR): " << (why);                 \
    } while (false)

// The common reason: a test that watches a program from outside, through strace or /proc,
// would see the emulator's own system calls, descriptors, signal handlers and threads.
inline constexpr const char* watched_from_outside =
    "strace and /proc show the emulator's own calls, descriptors, signal handlers and threads";
// The emulator starts a thread of its own, which a limit of one process per user refuses.
inline constexpr const char* emulator_needs_a_thread = "the emulator's own thread counts against the process limit";

}  // namespace harness
