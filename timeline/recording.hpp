// How a run is recorded for the timeline: the options strace needs so that the parser and
// the matcher find what they read. -f follows forks, -ttt stamps each line with the time in
// seconds and microseconds, -T adds each call's duration, -yy shows what each descriptor
// refers to (a pipe's inode, a FIFO's path, a socket and its peer), and -s 256 keeps the
// text a program prints whole.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace timeline {

inline constexpr std::array<std::string_view, 6> strace_options{"-f", "-ttt", "-T", "-yy", "-s", "256"};

// "strace -f -ttt -T -yy -s 256 -o TRACE -- PROGRAM [ARGS]"
inline std::string recording_command()
{
    std::string command = "strace";
    for (const std::string_view option : strace_options)
        command += " " + std::string(option);
    return command + " -o TRACE -- PROGRAM [ARGS]";
}

}  // namespace timeline
