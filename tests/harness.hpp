// The process and terminal harness every test file shares.
//
// A test starts the suite's programs (or any other executable) as real processes, each in
// its own process group (its own session when it has a terminal), feeds them input through
// a pipe, a file or a real pseudo-terminal, reads what they print, sends signals, and waits
// with a bound. Every process started is killed with its whole group and reaped when its
// Process object goes away, and orphans of its group are reaped too.
//
// SuiteTest gives each test a fresh temporary working directory and removes it afterwards,
// together with every System V queue and semaphore set whose key is formed from it.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fd.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/types.h>

namespace harness {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
namespace fs = std::filesystem;

// The build tree these tests belong to, and the source tree it was configured from. Both are
// found at run time, from where the test program lies.
const fs::path& build_dir();
const fs::path& source_dir();
// Path of a program of the suite in the build tree.
std::string program_path(std::string_view name);
// Path of a test-only helper program.
std::string probe_path(std::string_view name);

// How one standard descriptor of a started process is connected.
enum class Io {
    null,      // /dev/null
    pipe,      // a pipe to or from the test
    terminal,  // the slave side of a pseudo-terminal (shared by all streams that ask for it)
    closed,    // not open at all
    file,      // a file: read for stdin, created and truncated for stdout/stderr
};

struct Options {
    std::vector<std::string> args;     // arguments after the program name
    std::string cwd;                   // working directory; empty: the test's own
    std::vector<std::pair<std::string, std::string>> env;  // variables set or replaced
    std::vector<std::string> unset_env;                    // variables removed
    Io in = Io::pipe;
    Io out = Io::pipe;
    Io err = Io::pipe;
    std::string in_file, out_file, err_file;               // for Io::file
    std::optional<std::string> input;  // with Io::pipe: written to stdin, which is then closed
    std::vector<std::pair<int, rlim_t>> limits;            // resource, soft=hard limit
    std::optional<mode_t> umask;
    std::string argv0;                                     // argv[0]; empty: the path (the emulator's, under one)
    bool echo = true;                                      // the terminal echoes what is typed

    // Hostile inherited state, as a careless parent can leave it: exec keeps an ignored
    // disposition, the blocked mask, open descriptors and the descriptors' flags. By default
    // a program starts as from an interactive shell: every signal at its default action,
    // none blocked, only 0, 1 and 2 open.
    std::vector<int> ignored_signals;
    std::vector<int> blocked_signals;
    int descriptors_open_below = 0;  // /dev/null open on 3 up to this number, exclusive
    bool nonblocking_in = false;     // O_NONBLOCK on standard input
};

// How a process ended.
struct Exit {
    enum Kind { exited, signaled, timed_out } kind = timed_out;
    int code = 0;  // exit status, or signal number
    bool core_dumped = false;
    bool operator==(const Exit& other) const { return kind == other.kind && code == other.code; }
};
Exit exited(int status);
Exit killed_by(int signal);
std::string describe(const Exit& exit);
void PrintTo(const Exit& exit, std::ostream* os);

class Process {
public:
    // Starts exe (a path, or the name of a program of the suite) with the given options.
    static Process start(const std::string& exe, Options options = {});

    Process(Process&& other) noexcept = default;
    Process& operator=(Process&&) = delete;
    Process(const Process&) = delete;
    ~Process();

    pid_t pid() const { return pid_.id; }

    // Sends text to standard input (its pipe, or typed on its terminal).
    void type(std::string_view text);
    void type_line(std::string_view line);
    void interrupt_key();  // Ctrl-C on the terminal
    // Closes the stdin pipe, or types Ctrl-D on the terminal.
    void end_input();
    // Sends a signal to the process alone.
    void signal(int sig) const;

    // What the process wrote so far (a terminal's screen with "\r\n" turned into "\n").
    std::string out();
    std::string err();
    // The default bounds of the waits below are deadlines for what should take moments:
    // generous, so that a busy machine with two processors meets them too.
    // Waits until needle appears in the output (or error output); false after the timeout.
    bool wait_for_out(std::string_view needle, milliseconds timeout = 30s);
    bool wait_for_err(std::string_view needle, milliseconds timeout = 30s);
    // Waits until every writer of the output stream has gone (end of file on it).
    bool wait_out_closed(milliseconds timeout = 30s);
    // Reads whatever arrives during the given time (to check that nothing does).
    void settle(milliseconds duration);

    // Waits for the process itself to end; Exit::timed_out when it has not.
    Exit wait(milliseconds timeout = 30s);
    // The exit if the process has already ended.
    std::optional<Exit> poll();
    bool running() { return !poll(); }

private:
    // A child's pid that a move takes along, leaving -1 behind: a moved-from Process owns no
    // process.
    struct ChildPid {
        pid_t id = -1;
        ChildPid() = default;
        explicit ChildPid(pid_t pid) : id(pid) {}
        ChildPid(ChildPid&& other) noexcept : id(std::exchange(other.id, -1)) {}
        ChildPid& operator=(ChildPid&& other) noexcept
        {
            id = std::exchange(other.id, -1);
            return *this;
        }
    };

    Process() = default;
    void pump(milliseconds timeout);
    bool wait_until(milliseconds timeout, const std::function<bool()>& done);

    ChildPid pid_;
    Fd in_;              // our end of the stdin pipe
    Fd out_, err_;       // our ends of the stdout and stderr pipes
    Fd term_;            // the terminal's master side, when it has one
    ChildPid keeper_;    // the session leader that holds the terminal
    Fd keeper_status_, keeper_control_;
    bool in_is_terminal_ = false;
    bool out_is_terminal_ = false;
    bool err_is_terminal_ = false;
    std::string out_text_, err_text_, term_text_;
    std::optional<Exit> exit_;
};

// Runs a program to its end and returns what it printed.
struct Result {
    Exit exit;
    std::string out, err;
};
Result run(const std::string& exe, Options options = {}, milliseconds timeout = 60s);
// Runs "/bin/sh -c command" in cwd and returns its standard output.
std::string shell(const std::string& command, const std::string& cwd = {});

// The whole contents of a file; empty when it cannot be read.
std::string read_file(const fs::path& path);

// Checks the condition until it holds (true) or the time is up (false), every 20 ms. The
// bound is a deadline, never a count of tries, so a loaded machine gets the whole time.
bool eventually(milliseconds timeout, const std::function<bool()>& condition);

// Reads /proc/PID/stat's state letter ('S', 'R', 'T', 'Z', ...), or '?' when unreadable.
char process_state(pid_t pid);

// The system call a process is blocked in, from /proc/PID/syscall: its number (the number of
// the architecture the kernel runs, so under an emulator that of the emulator's own call) and
// its first argument. Empty while the process runs, when it is stopped outside a call, or when
// the file cannot be read.
struct SystemCall {
    long number = -1;
    unsigned long long first_argument = 0;
};
std::optional<SystemCall> blocked_call(pid_t pid);
// Whether the process sleeps (state 'S') inside one of the given system calls.
bool sleeps_in(pid_t pid, const std::vector<long>& numbers);

// The children of a process's main thread, from /proc/PID/task/PID/children.
std::vector<pid_t> children_of(pid_t pid);

// Splits text into lines (without their newlines); a trailing newline adds no empty line.
std::vector<std::string> lines(std::string_view text);

// Running a program as another, unprivileged user: start or run `setpriv` with the options
// that as_user returns. Only root may switch users; tests that need it begin with
// SKIP_UNLESS_ROOT().
inline const std::string setpriv = "/usr/bin/setpriv";
inline constexpr uid_t nobody = 65534;
// Options that make setpriv run a program of the suite as user (with the same group id and no
// supplementary groups), followed by the options' own arguments.
Options as_user(uid_t user, std::string_view program, Options options = {});
// A user id of this test process alone, so that no other test's processes count against the
// limits it is given.
uid_t private_user();
// Why a program of the suite cannot be run as another user here; empty when it can. Only root
// may switch users. Under an emulator the emulator itself, running as that user, must read the
// program, so every folder above the build must let others through (a checkout inside a
// private temporary folder does not).
std::string why_not_as_another_user();
#define SKIP_UNLESS_ROOT()                                                                      \
    do {                                                                                        \
        if (const std::string reason = harness::why_not_as_another_user(); !reason.empty())     \
            GTEST_SKIP() << reason;                                                             \
    } while (false)

// strace's path ("/usr/bin/strace"); and why it cannot trace here (not installed, or a
// container that forbids ptrace), or empty when it can. Tests that trace begin with
// SKIP_UNLESS_STRACE().
inline const std::string strace = "/usr/bin/strace";
const std::string& why_no_strace();
#define SKIP_UNLESS_STRACE()                                                                    \
    do {                                                                                        \
        if (const std::string& reason = harness::why_no_strace(); !reason.empty())              \
            GTEST_SKIP() << reason;                                                             \
    } while (false)

// Names the instances of a table of cases after their `name` member:
// INSTANTIATE_TEST_SUITE_P(Group, Fixture, ::testing::Values(...), harness::case_name);
inline constexpr auto case_name = [](const auto& param_info) { return std::string(param_info.param.name); };

// A fresh directory whose System V key bits (the device and inode bits that ftok takes from a
// directory) no other running test of the suite holds: made under parent, or in the temporary
// folder. Every queue and semaphore set keyed to it is removed when it is made and when it
// goes away, and so is the directory itself. path is empty when no such directory was found.
class KeyedDirectory {
public:
    explicit KeyedDirectory(const fs::path& parent = {});
    ~KeyedDirectory();
    KeyedDirectory(const KeyedDirectory&) = delete;
    KeyedDirectory& operator=(const KeyedDirectory&) = delete;

    key_t key(int project_id) const;
    void remove_ipc_objects() const;

    fs::path path;

private:
    Fd claim_;  // holds the key bits for this directory alone
};

// Each test runs in a fresh temporary directory, unique also in the System V keys it forms.
class SuiteTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts a program of the suite (or any path) with the test's directory as default cwd.
    Process start(const std::string& exe, Options options = {});
    Result run(const std::string& exe, Options options = {}, milliseconds timeout = 60s);
    std::string shell(const std::string& command);
    // ftok of the test's directory with a project identifier.
    key_t key(int project_id) const;
    // Removes every queue and semaphore set whose key comes from the test's directory.
    void remove_ipc_objects() const;

    fs::path dir;

private:
    std::optional<KeyedDirectory> keyed_;
};

}  // namespace harness
