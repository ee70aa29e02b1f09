// What the System V queues and semaphore sets held when a recording began: the trace shows
// only what the traced calls did, so a queue that already held messages, or a set an earlier
// run made, would otherwise start from a guess.
//
// `timeline --snapshot FILE` reads the kernel's state and writes it; `timeline --start-state
// FILE` reads it back. The file is text, one record a line, fields in this order:
//
//   timeline-start-state 1
//   taken 1797551275.548093
//   queue id=120782910 key=0x65002142 messages=1 bytes=80
//   set id=7 key=0x6700c036 semaphores=1
//   semaphore id=7 number=0 value=1 waiting=0
//
// The first line names the format and its version; "taken" is when the state was read, in
// the seconds strace's -ttt prints; then one "queue" per queue (msgctl IPC_STAT: its messages
// and their bytes), one "set" per semaphore set (semctl IPC_STAT) and, after its set, one
// "semaphore" per semaphore whose value could be read (semctl GETVAL and GETNCNT: its value
// and the processes waiting for it to grow). A key is hexadecimal, 0x0 for IPC_PRIVATE.
// Lines that begin with '#' are comments. Every queue and set of the system is listed, so
// one that is absent was made after the reading.
#pragma once

#include "events.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace timeline {

struct QueueReading {
    long long id = 0;
    std::uint32_t key = 0;
    long long messages = 0, bytes = 0;
};

struct SetReading {
    long long id = 0;
    std::uint32_t key = 0;
    long long semaphores = 0;
};

struct SemaphoreReading {
    long long id = 0;  // its set's
    long long number = 0, value = 0, waiting = 0;
};

struct StartState {
    Micros taken = 0;
    std::vector<QueueReading> queues;
    std::vector<SetReading> sets;
    std::vector<SemaphoreReading> semaphores;

    const QueueReading* queue(long long id) const;
    const SetReading* set(long long id) const;
    const SemaphoreReading* semaphore(long long id, long long number) const;
};

// Reads every queue and semaphore set of the system now; throws std::runtime_error naming
// what could not be read.
StartState read_system_state();

std::string format_start_state(const StartState& state);
// Throws std::runtime_error("line N: why") for anything but the format above.
StartState parse_start_state(std::string_view text);

// Writes a new file, never through a link and never over an existing file; throws
// std::runtime_error naming the file and why.
void write_start_state(const std::string& path, const StartState& state);
// Reads a regular file (not through a link); throws std::runtime_error naming the file and
// why, with the line for malformed text.
StartState read_start_state(const std::string& path);

// "0x65002142" as strace prints a key; "IPC_PRIVATE" for 0.
std::string key_text(std::uint32_t key);

}  // namespace timeline
