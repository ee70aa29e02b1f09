#include "harness.hpp"
#include "emulator.hpp"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace harness {

namespace {

using Clock = std::chrono::steady_clock;

// Once per test process: a write to a pipe whose reader has gone must fail, not kill the
// test; orphans of the programs come back to us to be reaped; and the standard descriptors
// are open, so the pipes we make never take their numbers (CI runs with no standard input).
void prepare_test_process()
{
    static const bool prepared = [] {
        std::signal(SIGPIPE, SIG_IGN);
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        for (int fd = 0; fd <= 2; ++fd)
            if (fcntl(fd, F_GETFD) == -1)
                open("/dev/null", O_RDWR);
        return true;
    }();
    (void)prepared;
}

void set_nonblocking(int fd)
{
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

std::string normalise_screen(const std::string& raw)
{
    std::string text;
    text.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        text += raw[i];
    }
    return text;
}

// Reads what is there from fd into text; closes fd at end of file.
void drain(Fd& fd, std::string& text)
{
    char buffer[4096];
    while (fd.valid()) {
        const ssize_t n = read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
        } else if (n == -1 && (errno == EAGAIN || errno == EINTR)) {
            return;
        } else {  // end of file, or EIO from a terminal master whose slave is closed by all
            fd.reset();
        }
    }
}

}  // namespace

const fs::path& build_dir()
{
    // The test programs live in the build tree's tests/ folder; the folder above it is the
    // build tree. Found at run time, so that no path of the checkout is compiled into them.
    static const fs::path dir = fs::read_symlink("/proc/self/exe").parent_path().parent_path();
    return dir;
}

const fs::path& source_dir()
{
    // CMake records the source tree of a build in its cache.
    static const fs::path dir = [] {
        std::ifstream cache(build_dir() / "CMakeCache.txt");
        for (std::string line; std::getline(cache, line);)
            if (line.starts_with("CMAKE_HOME_DIRECTORY:INTERNAL="))
                return fs::path(line.substr(line.find('=') + 1));
        throw std::runtime_error("no source folder recorded in " + (build_dir() / "CMakeCache.txt").string());
    }();
    return dir;
}

std::string program_path(std::string_view name) { return (build_dir() / "bin" / name).string(); }

std::string probe_path(std::string_view name) { return (build_dir() / "probes" / name).string(); }

Exit exited(int status) { return {Exit::exited, status, false}; }
Exit killed_by(int signal) { return {Exit::signaled, signal, false}; }

std::string describe(const Exit& exit)
{
    switch (exit.kind) {
    case Exit::exited:
        return "exited with status " + std::to_string(exit.code);
    case Exit::signaled:
        return std::string("killed by signal ") + std::to_string(exit.code) + " (" +
               strsignal(exit.code) + ")" + (exit.core_dumped ? ", core dumped" : "");
    case Exit::timed_out:
        break;
    }
    return "still running when the wait timed out";
}

void PrintTo(const Exit& exit, std::ostream* os) { *os << describe(exit); }

// --- Starting a process -------------------------------------------------------------------

namespace {

// Everything the child needs for its exec, built before the fork: after it, the child makes
// only plain system calls.
struct Launch {
    std::vector<std::string> command;  // the emulator's words, when any, then the program
    std::vector<std::string> arg_strings, env_strings;
    std::vector<char*> argv, envp;
};

Launch prepare_launch(const std::string& exe, const Options& options)
{
    Launch launch;
    const std::string path = exe.find('/') == std::string::npos ? program_path(exe) : exe;
    // A program of the build runs through the emulator, when there is one.
    const bool built = path.starts_with(build_dir().string() + "/");
    launch.command = built ? emulated(path) : std::vector<std::string>{path};

    launch.arg_strings = launch.command;
    if (!options.argv0.empty())
        launch.arg_strings.front() = options.argv0;
    launch.arg_strings.insert(launch.arg_strings.end(), options.args.begin(), options.args.end());
    auto overridden = [&](const std::string& entry) {
        const std::string name = entry.substr(0, entry.find('='));
        if (name == "LC_ALL")
            return true;
        if (std::find(options.unset_env.begin(), options.unset_env.end(), name) != options.unset_env.end())
            return true;
        return std::any_of(options.env.begin(), options.env.end(),
                           [&](const auto& pair) { return pair.first == name; });
    };
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (!overridden(*entry))
            launch.env_strings.emplace_back(*entry);
    // Messages of the system and of ls, grep and wc in one fixed language and format.
    if (std::none_of(options.env.begin(), options.env.end(), [](const auto& p) { return p.first == "LC_ALL"; }))
        launch.env_strings.emplace_back("LC_ALL=C");
    for (const auto& [name, value] : options.env)
        launch.env_strings.push_back(name + "=" + value);
    for (auto& s : launch.arg_strings)
        launch.argv.push_back(s.data());
    launch.argv.push_back(nullptr);
    for (auto& s : launch.env_strings)
        launch.envp.push_back(s.data());
    launch.envp.push_back(nullptr);
    return launch;
}

// A pipe whose two ends are closed on exec (the child moves the end it needs to 0, 1 or 2).
std::pair<Fd, Fd> make_pipe()
{
    std::array<int, 2> ends{-1, -1};
    if (pipe2(ends.data(), O_CLOEXEC) == -1)
        throw std::runtime_error(std::string("pipe failed: ") + strerror(errno));
    return {Fd(ends[0]), Fd(ends[1])};
}

// The test's ends and the child's ends of the standard streams that are pipes or a terminal.
struct Streams {
    Fd in_read, in_write, out_read, out_write, err_read, err_write;
    Fd master, slave;
};

Streams open_streams(const Options& options)
{
    Streams streams;
    if (options.in == Io::terminal || options.out == Io::terminal || options.err == Io::terminal) {
        winsize size{};
        size.ws_row = 24;
        size.ws_col = 132;
        int master = -1, slave = -1;
        if (openpty(&master, &slave, nullptr, nullptr, &size) == -1)
            throw std::runtime_error(std::string("openpty failed: ") + strerror(errno));
        streams.master = Fd(master);
        streams.slave = Fd(slave);
        if (!options.echo) {
            termios settings{};
            tcgetattr(slave, &settings);
            settings.c_lflag &= ~static_cast<tcflag_t>(ECHO);
            tcsetattr(slave, TCSANOW, &settings);
        }
        fcntl(master, F_SETFD, FD_CLOEXEC);
        fcntl(slave, F_SETFD, FD_CLOEXEC);
    }
    if (options.in == Io::pipe)
        std::tie(streams.in_read, streams.in_write) = make_pipe();
    if (options.out == Io::pipe)
        std::tie(streams.out_read, streams.out_write) = make_pipe();
    if (options.err == Io::pipe)
        std::tie(streams.err_read, streams.err_write) = make_pipe();
    return streams;
}

// In the child, from the fork to the exec: connects the standard descriptors, gives the
// process its limits, mask and dispositions, and becomes the program. Only plain system calls.
[[noreturn]] void become_program(const Options& options, const Streams& streams, const Launch& launch)
{
    const std::array<Io, 3> kinds{options.in, options.out, options.err};
    const std::array<int, 3> pipe_ends{streams.in_read.get(), streams.out_write.get(), streams.err_write.get()};
    const std::array<const std::string*, 3> files{&options.in_file, &options.out_file, &options.err_file};
    std::array<int, 3> sources{-1, -1, -1};
    for (std::size_t i = 0; i < 3; ++i) {
        switch (kinds[i]) {
        case Io::null: sources[i] = open("/dev/null", O_RDWR | O_CLOEXEC); break;
        case Io::pipe: sources[i] = pipe_ends[i]; break;
        case Io::terminal: sources[i] = streams.slave.get(); break;
        case Io::file:
            sources[i] = i == 0 ? open(files[i]->c_str(), O_RDONLY | O_CLOEXEC)
                                : open(files[i]->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            break;
        case Io::closed: break;
        }
    }
    for (std::size_t i = 0; i < 3; ++i) {
        const int fd = static_cast<int>(i);
        if (kinds[i] == Io::closed)
            close(fd);
        else
            dup2(sources[i], fd);
    }
    close_range(3, ~0U, 0);
    for (const auto& [resource, value] : options.limits) {
        const rlimit limit{value, value};
        setrlimit(resource, &limit);
    }
    if (options.umask)
        umask(*options.umask);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) == -1)
        _exit(126);
    // A program starts with every signal at its default action and none blocked, as from an
    // interactive shell, whatever the test runner inherited, unless the test asks for a
    // hostile start.
    for (int sig = 1; sig < NSIG; ++sig)
        std::signal(sig, SIG_DFL);
    sigset_t blocked;
    sigemptyset(&blocked);
    for (int sig : options.ignored_signals)
        std::signal(sig, SIG_IGN);
    for (int sig : options.blocked_signals)
        sigaddset(&blocked, sig);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    if (options.descriptors_open_below > 3) {
        const int null_fd = open("/dev/null", O_RDWR);  // lands on 3
        for (int fd = null_fd + 1; fd < options.descriptors_open_below; ++fd)
            dup2(null_fd, fd);
    }
    if (options.nonblocking_in)
        fcntl(0, F_SETFL, fcntl(0, F_GETFL) | O_NONBLOCK);
    execve(launch.command.front().c_str(), launch.argv.data(), launch.envp.data());
    const char message[] = "harness: exec failed\n";
    if (write(2, message, sizeof message - 1) < 0) {}
    _exit(127);
}

// A process of its own group, for a program without a terminal.
pid_t fork_in_own_group(const Options& options, const Streams& streams, const Launch& launch)
{
    const pid_t pid = fork();
    if (pid == -1)
        throw std::runtime_error(std::string("fork failed: ") + strerror(errno));
    if (pid == 0) {
        setpgid(0, 0);
        become_program(options, streams, launch);
    }
    setpgid(pid, pid);  // also from here, so the group exists before we might signal it
    return pid;
}

// A program on a terminal runs as under a shell: a keeper process leads the session that owns
// the terminal (as a login shell would), and the program runs in its own process group in the
// foreground. So the interrupt key reaches the program's group, and the program's end does not
// hang up the terminal for processes it leaves behind. The keeper reports the program's pid,
// then its end, and lives until the test closes the control pipe; it leaves the ended program
// unreaped, so its pid stays the test's.
struct Keeper {
    pid_t keeper = -1, program = -1;
    Fd status;   // the keeper's reports
    Fd control;  // closed by the test to let the keeper go
};

Keeper fork_under_keeper(const Options& options, const Streams& streams, const Launch& launch)
{
    auto [status_read, status_write] = make_pipe();
    auto [control_read, control_write] = make_pipe();
    const pid_t keeper = fork();
    if (keeper == -1)
        throw std::runtime_error(std::string("fork failed: ") + strerror(errno));
    if (keeper == 0) {
        const int slave = streams.slave.get();
        setsid();
        ioctl(slave, TIOCSCTTY, 0);
        for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
            std::signal(sig, SIG_IGN);
        const pid_t program = fork();
        if (program == 0) {
            setpgid(0, 0);
            tcsetpgrp(slave, getpid());  // SIGTTOU is ignored until the exec resets it
            become_program(options, streams, launch);
        }
        if (program > 0) {
            setpgid(program, program);
            tcsetpgrp(slave, program);
        }
        // The keeper holds only its two pipes: a descriptor of the test's kept here (the
        // control pipe or stdin pipe of another Process, say) would never reach its end.
        const int reports = status_write.get(), orders = control_read.get();
        const auto low = static_cast<unsigned>(std::min(reports, orders));
        const auto high = static_cast<unsigned>(std::max(reports, orders));
        close_range(3, low - 1, 0);
        close_range(low + 1, high - 1, 0);
        close_range(high + 1, ~0U, 0);
        std::array<int, 3> report{program, 0, 0};
        if (write(reports, report.data(), sizeof(int)) < 0) {}
        siginfo_t info{};
        while (program > 0 && waitid(P_PID, static_cast<id_t>(program), &info, WEXITED | WNOWAIT) == -1 &&
               errno == EINTR) {}
        report = {program, info.si_code, info.si_status};
        if (write(reports, report.data() + 1, 2 * sizeof(int)) < 0) {}
        char byte;
        while (read(orders, &byte, 1) != 0 && errno == EINTR) {}
        _exit(0);
    }
    Keeper result{keeper, -1, std::move(status_read), std::move(control_write)};
    status_write.reset();
    control_read.reset();
    if (read(result.status.get(), &result.program, sizeof result.program) != sizeof result.program ||
        result.program <= 0)
        throw std::runtime_error("the terminal keeper could not start the program");
    return result;
}

}  // namespace

Process Process::start(const std::string& exe, Options options)
{
    prepare_test_process();
    const Launch launch = prepare_launch(exe, options);
    Streams streams = open_streams(options);

    Process process;
    if (!streams.master.valid()) {
        process.pid_ = ChildPid(fork_in_own_group(options, streams, launch));
    } else {
        Keeper keeper = fork_under_keeper(options, streams, launch);
        // From here the Process owns the keeper and its program, and ends both if we throw.
        process.pid_ = ChildPid(keeper.program);
        process.keeper_ = ChildPid(keeper.keeper);
        process.keeper_status_ = std::move(keeper.status);
        process.keeper_control_ = std::move(keeper.control);
    }
    // The child's ends close here: end of file then means every writer has gone.
    process.in_ = std::move(streams.in_write);
    process.out_ = std::move(streams.out_read);
    process.err_ = std::move(streams.err_read);
    process.term_ = std::move(streams.master);
    process.in_is_terminal_ = options.in == Io::terminal;
    process.out_is_terminal_ = options.out == Io::terminal;
    process.err_is_terminal_ = options.err == Io::terminal;
    for (const Fd* fd : {&process.out_, &process.err_, &process.term_})
        if (fd->valid())
            set_nonblocking(fd->get());
    if (options.input && options.in == Io::pipe) {
        process.type(*options.input);
        process.end_input();
    }
    return process;
}

Process::~Process()
{
    const pid_t pid = pid_.id;
    if (pid > 0) {
        // The process group carries the pid as its number; the unreaped leader keeps that
        // number from being reused, so the group kill reaches only what this test started.
        kill(-pid, SIGKILL);
        if (!poll())
            kill(pid, SIGKILL);
        if (keeper_.id > 0) {
            // The keeper ends when its control pipe closes; the program, its unreaped child,
            // then comes to us.
            keeper_control_.reset();
            waitpid(keeper_.id, nullptr, 0);
        }
        waitpid(pid, nullptr, 0);
        // Orphans of the group were handed to us (we are a subreaper): reap them too.
        while (waitpid(-pid, nullptr, 0) > 0) {}
    }
}

void Process::type(std::string_view text)
{
    const int fd = in_is_terminal_ ? term_.get() : in_.get();
    if (fd < 0)
        throw std::runtime_error("standard input is neither a pipe nor a terminal");
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n > 0) {
            text.remove_prefix(static_cast<std::size_t>(n));
        } else if (n == -1 && (errno == EAGAIN || errno == EINTR)) {
            pump(10ms);
        } else {
            return;  // the reader has gone
        }
    }
}

void Process::type_line(std::string_view line)
{
    type(line);
    type("\n");
}

void Process::interrupt_key() { type("\x03"); }

void Process::end_input()
{
    if (in_is_terminal_) {
        type("\x04");
    } else {
        in_.reset();
    }
}

void Process::signal(int sig) const { kill(pid_.id, sig); }

void Process::pump(milliseconds timeout)
{
    std::array<pollfd, 3> fds{};
    std::array<Fd*, 3> owners{};
    std::array<std::string*, 3> texts{};
    nfds_t count = 0;
    auto add = [&](Fd& fd, std::string& text) {
        if (fd.valid()) {
            fds[count] = {fd.get(), POLLIN, 0};
            owners[count] = &fd;
            texts[count] = &text;
            ++count;
        }
    };
    add(out_, out_text_);
    add(err_, err_text_);
    add(term_, term_text_);
    if (count == 0) {
        std::this_thread::sleep_for(timeout);
        return;
    }
    if (::poll(fds.data(), count, static_cast<int>(timeout.count())) <= 0)
        return;
    for (nfds_t i = 0; i < count; ++i)
        if (fds[i].revents != 0)
            drain(*owners[i], *texts[i]);
}

bool Process::wait_until(milliseconds timeout, const std::function<bool()>& done)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        pump(0ms);
        if (done())
            return true;
        const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
        if (left <= 0ms)
            return false;
        pump(std::min<milliseconds>(left, 10ms));
    }
}

std::string Process::out()
{
    pump(0ms);
    return out_is_terminal_ ? normalise_screen(term_text_) : out_text_;
}

std::string Process::err()
{
    pump(0ms);
    return err_is_terminal_ ? normalise_screen(term_text_) : err_text_;
}

bool Process::wait_for_out(std::string_view needle, milliseconds timeout)
{
    return wait_until(timeout, [&] { return out().find(needle) != std::string::npos; });
}

bool Process::wait_for_err(std::string_view needle, milliseconds timeout)
{
    return wait_until(timeout, [&] { return err().find(needle) != std::string::npos; });
}

bool Process::wait_out_closed(milliseconds timeout)
{
    return wait_until(timeout, [&] { return !(out_is_terminal_ ? term_ : out_).valid(); });
}

void Process::settle(milliseconds duration)
{
    wait_until(duration, [] { return false; });
}

std::optional<Exit> Process::poll()
{
    if (exit_ || pid_.id <= 0)
        return exit_;
    if (keeper_.id > 0) {
        std::array<int, 2> report{};
        pollfd ready{keeper_status_.get(), POLLIN, 0};
        if (::poll(&ready, 1, 0) == 1 && read(keeper_status_.get(), report.data(), sizeof report) == sizeof report) {
            if (report[0] == CLD_EXITED)
                exit_ = Exit{Exit::exited, report[1], false};
            else
                exit_ = Exit{Exit::signaled, report[1], report[0] == CLD_DUMPED};
        }
        return exit_;
    }
    siginfo_t info{};
    // WNOWAIT leaves the ended process unreaped until we are destroyed: see ~Process.
    if (waitid(P_PID, static_cast<id_t>(pid_.id), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_.id) {
        if (info.si_code == CLD_EXITED)
            exit_ = Exit{Exit::exited, info.si_status, false};
        else
            exit_ = Exit{Exit::signaled, info.si_status, info.si_code == CLD_DUMPED};
    }
    return exit_;
}

Exit Process::wait(milliseconds timeout)
{
    wait_until(timeout, [&] { return poll().has_value(); });
    return exit_.value_or(Exit{});
}

Result run(const std::string& exe, Options options, milliseconds timeout)
{
    const bool collects_output = options.out == Io::pipe || options.out == Io::terminal;
    const auto deadline = Clock::now() + timeout;
    Process process = Process::start(exe, std::move(options));
    Result result;
    result.exit = process.wait(timeout);
    // Processes the program left behind may still write: wait for its output to close.
    if (result.exit.kind != Exit::timed_out && collects_output)
        process.wait_out_closed(std::max(0ms, std::chrono::duration_cast<milliseconds>(deadline - Clock::now())));
    result.out = process.out();
    result.err = process.err();
    return result;
}

std::string shell(const std::string& command, const std::string& cwd)
{
    Options options;
    options.args = {"-c", command};
    options.cwd = cwd;
    options.in = Io::null;
    return run("/bin/sh", std::move(options)).out;
}

Options as_user(uid_t user, std::string_view program, Options options)
{
    const std::string id = std::to_string(user);
    std::vector<std::string> args{"--reuid=" + id, "--regid=" + id, "--clear-groups"};
    const auto command = emulated(program_path(program));
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    return options;
}

std::string why_not_as_another_user()
{
    if (geteuid() != 0)
        return "needs root to run a program as another user";
    if (emulator().empty())
        return {};
    const fs::path program = program_path("pipe_to_child");
    struct stat status {};
    if (stat(program.c_str(), &status) != 0 || (status.st_mode & S_IROTH) == 0)
        return "under the emulator (SYSWALK_EMULATOR): another user cannot read the programs";
    for (fs::path folder = program.parent_path(); !folder.empty(); folder = folder.parent_path()) {
        if (stat(folder.c_str(), &status) != 0 || (status.st_mode & S_IXOTH) == 0)
            return "under the emulator (SYSWALK_EMULATOR): another user cannot reach the programs in " +
                   folder.string();
        if (folder == folder.root_path())
            break;
    }
    return {};
}

uid_t private_user() { return static_cast<uid_t>(200000 + getpid() % 100000); }

std::string read_file(const fs::path& path)
{
    // Plain reads: a file of /proc whose process ends while it is read fails with ESRCH, which
    // a file stream would throw as an exception.
    std::string text;
    const Fd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid())
        return text;
    char buffer[4096];
    for (ssize_t n; (n = read(file.get(), buffer, sizeof buffer)) != 0;) {
        if (n > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        else if (errno != EINTR)
            break;
    }
    return text;
}

bool eventually(milliseconds timeout, const std::function<bool()>& condition)
{
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (condition())
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
}

const std::string& why_no_strace()
{
    static const std::string reason = [] {
        if (access(strace.c_str(), X_OK) != 0)
            return strace + " is not installed";
        Options options;
        options.in = Io::null;
        options.args = {"-f", "-qq", "-o", "/dev/null", "--", "/bin/true"};
        const Result probe = run(strace, options, 60s);
        if (probe.exit != exited(0))
            return "strace cannot trace here: " + describe(probe.exit) + " " + probe.err;
        return std::string();
    }();
    return reason;
}

char process_state(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size())
        return '?';
    return stat[paren + 2];
}

std::optional<SystemCall> blocked_call(pid_t pid)
{
    // "NUMBER ARG1 ... ARG6 SP PC" inside a call; "-1 SP PC" when stopped outside one;
    // "running" while it runs.
    std::istringstream file(read_file("/proc/" + std::to_string(pid) + "/syscall"));
    SystemCall call;
    std::string first;
    if (!(file >> call.number >> first) || call.number < 0)
        return std::nullopt;
    call.first_argument = std::stoull(first, nullptr, 16);
    return call;
}

bool sleeps_in(pid_t pid, const std::vector<long>& numbers)
{
    const auto call = blocked_call(pid);
    return call && std::find(numbers.begin(), numbers.end(), call->number) != numbers.end() &&
           process_state(pid) == 'S';
}

std::vector<pid_t> children_of(pid_t pid)
{
    std::istringstream file(read_file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children"));
    std::vector<pid_t> children;
    for (pid_t child; file >> child;)
        children.push_back(child);
    return children;
}

std::vector<std::string> lines(std::string_view text)
{
    std::vector<std::string> result;
    while (!text.empty()) {
        const auto newline = text.find('\n');
        result.emplace_back(text.substr(0, newline));
        if (newline == std::string_view::npos)
            break;
        text.remove_prefix(newline + 1);
    }
    return result;
}

// --- SuiteTest ------------------------------------------------------------------------

namespace {

// The bits of a directory that ftok puts into every key formed from it.
unsigned key_bits(const fs::path& dir)
{
    struct stat status {};
    if (stat(dir.c_str(), &status) == -1)
        return 0;
    return static_cast<unsigned>(((status.st_dev & 0xffu) << 16) | (status.st_ino & 0xffffu));
}

fs::path temp_root()
{
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
}

// Claims key bits for this test alone: a socket bound to an abstract name made of the bits.
// The kernel refuses a second bind of the name while the socket is open, and frees the name
// when the socket closes, even when the test process dies, so nothing is left on disk.
Fd claim_key_bits(unsigned bits)
{
    Fd lock(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!lock.valid())
        return lock;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const int length = std::snprintf(address.sun_path + 1, sizeof address.sun_path - 1, "syswalk-test-key-%06x", bits);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + static_cast<std::size_t>(length));
    if (bind(lock.get(), reinterpret_cast<const sockaddr*>(&address), size) == -1)
        lock.reset();
    return lock;
}

}  // namespace

KeyedDirectory::KeyedDirectory(const fs::path& parent)
{
    // Directories whose bits another test holds are made and dropped until one is free.
    const fs::path under = parent.empty() ? temp_root() : parent;
    std::vector<fs::path> rejected;
    for (int attempt = 0; attempt < 64 && !claim_.valid(); ++attempt) {
        std::string pattern = (under / "syswalk-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            break;
        claim_ = claim_key_bits(key_bits(pattern));
        if (claim_.valid())
            path = pattern;
        else
            rejected.emplace_back(pattern);
    }
    for (const auto& folder : rejected)
        fs::remove_all(folder);
    // Objects of an earlier directory with the same bits would be found by our keys.
    remove_ipc_objects();
}

KeyedDirectory::~KeyedDirectory()
{
    if (path.empty())
        return;
    remove_ipc_objects();
    std::error_code ignored;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path, ignored);
}

key_t KeyedDirectory::key(int project_id) const { return ftok(path.c_str(), project_id); }

void KeyedDirectory::remove_ipc_objects() const
{
    if (path.empty())
        return;
    for (int id = 0; id < 256; ++id) {
        const key_t k = key(id);
        if (k == -1)
            continue;
        if (const int queue = msgget(k, 0); queue != -1)
            msgctl(queue, IPC_RMID, nullptr);
        if (const int set = semget(k, 0, 0); set != -1)
            semctl(set, 0, IPC_RMID);
    }
}

void SuiteTest::SetUp()
{
    prepare_test_process();
    keyed_.emplace();
    dir = keyed_->path;
    ASSERT_FALSE(dir.empty()) << "no temporary directory with unused key bits in " << temp_root();
}

void SuiteTest::TearDown() { keyed_.reset(); }

Process SuiteTest::start(const std::string& exe, Options options)
{
    if (options.cwd.empty())
        options.cwd = dir.string();
    return Process::start(exe, std::move(options));
}

Result SuiteTest::run(const std::string& exe, Options options, milliseconds timeout)
{
    if (options.cwd.empty())
        options.cwd = dir.string();
    return harness::run(exe, std::move(options), timeout);
}

std::string SuiteTest::shell(const std::string& command) { return harness::shell(command, dir.string()); }

key_t SuiteTest::key(int project_id) const { return keyed_->key(project_id); }

void SuiteTest::remove_ipc_objects() const { keyed_->remove_ipc_objects(); }

}  // namespace harness
