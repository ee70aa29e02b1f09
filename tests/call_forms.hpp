// One form for a system call that architectures make in different ways. Where an
// architecture lacks a call, the C library makes another, and strace shows that one:
//   dup2(OLD, NEW)          arm64, riscv64: dup3(OLD, NEW, 0)
//   accept(FD, ADDR, LEN)   arm64, riscv64, i386: accept4(FD, ADDR, LEN, 0)
//   fcntl(...)              i386: fcntl64(...)
// A test that reads strace's lines turns them into the first form and expects that.
// Names given to strace -e trace= that an architecture lacks carry a "?", which makes
// strace pass over them there: "?dup2,dup3".
#pragma once

#include <regex>
#include <string>

namespace harness {

// The line of strace (a call at its start) with the call in the first form above.
inline std::string common_form(const std::string& line)
{
    static const std::regex dup3_as_dup2{R"(^dup3\(([^,]+, [^,]+), 0\))"};
    static const std::regex accept4_as_accept{R"(^accept4\((.*), 0\))"};
    static const std::regex fcntl64_as_fcntl{R"(^fcntl64\()"};
    std::string text = std::regex_replace(line, dup3_as_dup2, "dup2($1)");
    text = std::regex_replace(text, accept4_as_accept, "accept($1)");
    return std::regex_replace(text, fcntl64_as_fcntl, "fcntl(");
}

}  // namespace harness
