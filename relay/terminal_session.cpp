#include "terminal_session.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace relay {

namespace {

// In the command's process, from the fork to the exec: its own process group in the
// terminal's foreground, and the signal state of a command a shell starts (every action at
// its default, none blocked) whatever the relay inherited: a shell's background job, for
// one, starts with SIGINT ignored. Only plain system calls.
[[noreturn]] void become_command(char* const* argv)
{
    setpgid(0, 0);
    tcsetpgrp(STDIN_FILENO, getpid());  // allowed from the background: SIGTTOU is still ignored
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int sig = 1; sig < NSIG; ++sig)
        sigaction(sig, &action, nullptr);  // fails, harmlessly, for SIGKILL, SIGSTOP and the C library's own
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execvp(argv[0], argv);
    const int error = errno;
    dprintf(STDERR_FILENO, "pty_relay: cannot run %s: %s\n", argv[0], strerror(error));
    _exit(error == ENOENT ? 127 : 126);
}

// The descriptors of the leader's ends of the release pipe and of the reports pipe.
constexpr int release_fd = 3;
constexpr int reports_fd = 4;

// What the leader tells the relay when its command stops or goes on: a record written at
// once (shorter than PIPE_BUF), so that the relay reads whole ones.
struct StopReport {
    bool stopped = false;  // stopped, or continued
    pid_t command = 0;     // the command, which leads its process group
};

// In the leader: puts fd at number, kept from the command (close-on-exec).
void place(int fd, int number)
{
    if (dup2(fd, number) == -1 || fcntl(number, F_SETFD, FD_CLOEXEC) == -1)
        _exit(126);
}

// In the leader, the terminal's session leader after forkpty: runs the command as a
// foreground job, waits for it, telling the relay each time it stops or goes on (as a shell
// learns it, to say "Stopped"), then waits for the relay's word that no process holds the
// terminal any more (the end of the release pipe), and ends with the command's status as a
// shell gives it.
[[noreturn]] void lead(char* const* argv, int release, int reports)
{
    // The keys of the terminal are for the job, as in a shell; a hang-up (the relay gone) ends
    // the leader.
    for (int sig : {SIGINT, SIGQUIT, SIGTSTP, SIGTTIN, SIGTTOU})
        std::signal(sig, SIG_IGN);
    prctl(PR_SET_CHILD_SUBREAPER, 1);  // not everywhere: an emulator may refuse it
    // The leader holds the terminal, its two pipes (kept from the command), and nothing else.
    // Copied above both numbers first, so that neither end is closed by the other's dup2.
    const int release_copy = fcntl(release, F_DUPFD_CLOEXEC, reports_fd + 1);
    const int reports_copy = fcntl(reports, F_DUPFD_CLOEXEC, reports_fd + 1);
    if (release_copy == -1 || reports_copy == -1)
        _exit(126);
    place(release_copy, release_fd);
    place(reports_copy, reports_fd);
    close_range(reports_fd + 1, ~0U, 0);
    const pid_t command = fork();
    if (command == -1) {
        dprintf(STDERR_FILENO, "pty_relay: cannot start %s: %s\n", argv[0], strerror(errno));
        _exit(126);
    }
    if (command == 0)
        become_command(argv);
    setpgid(command, command);  // also here, so the group exists whichever runs first
    tcsetpgrp(STDIN_FILENO, command);
    // The leader keeps no descriptor of the terminal: the relay knows the run has ended when
    // the last process holding the terminal has closed it.
    if (const int null = open("/dev/null", O_RDWR); null != -1) {
        for (int fd = 0; fd < 3; ++fd)
            dup2(null, fd);
        if (null > 2)
            close(null);
    }
    int status = 0;
    for (;;) {
        if (waitpid(command, &status, WUNTRACED | WCONTINUED) == -1) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (!WIFSTOPPED(status) && !WIFCONTINUED(status))
            break;
        StopReport report{};
        report.stopped = WIFSTOPPED(status);
        report.command = command;
        while (write(reports_fd, &report, sizeof report) == -1 && errno == EINTR) {}
    }
    close(reports_fd);
    char byte;
    while (read(release_fd, &byte, 1) == -1 && errno == EINTR) {}
    _exit(shell_status(status));
}

// Writes all of data to output, unless an earlier write failed; notes the first failure.
void show(int output, const char* data, std::size_t size, Relayed& relayed)
{
    while (size > 0 && relayed.output_error == 0) {
        const ssize_t written = write(output, data, size);
        if (written == -1 && errno == EINTR)
            continue;
        if (written == -1 && errno == EAGAIN) {  // an output left non-blocking: wait for room
            pollfd room{output, POLLOUT, 0};
            poll(&room, 1, -1);
            continue;
        }
        if (written <= 0) {
            relayed.output_error = written == -1 ? errno : EIO;
            return;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
}

// Copies out what the terminal shows now; false once no process holds the terminal (the
// master reads end of file or EIO, after everything written to the terminal before).
bool show_screen(int master, int output, Relayed& relayed)
{
    std::array<char, 4096> buffer;
    for (;;) {
        const ssize_t got = read(master, buffer.data(), buffer.size());
        if (got > 0) {
            show(output, buffer.data(), static_cast<std::size_t>(got), relayed);
            continue;
        }
        if (got == -1 && errno == EINTR)
            continue;
        return got == -1 && errno == EAGAIN;
    }
}

// The stops of the command, as the leader reports them, and the time the relay leaves one
// for whoever may continue it.
class StopWatch {
public:
    using Clock = std::chrono::steady_clock;

    StopWatch(const Session& session, std::chrono::seconds limit) : session_(session), limit_(limit) {}

    bool listening() const { return listening_; }

    // The wait for the terminal, in milliseconds: up to the limit of a stop, else unbounded
    // (the terminal's end or a key comes, or a report).
    int timeout() const
    {
        if (!stopped_)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(since_ + limit_ - Clock::now());
        return static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(left.count(), 0, 1 << 30));
    }

    void read_reports()
    {
        for (;;) {
            StopReport report;
            const ssize_t got = read(session_.reports(), &report, sizeof report);
            if (got == -1 && errno == EINTR)
                continue;
            if (got == -1 && errno == EAGAIN)
                return;
            if (got != static_cast<ssize_t>(sizeof report)) {
                listening_ = false;  // the leader has ended
                return;
            }
            if (report.stopped && !stopped_)
                since_ = Clock::now();
            stopped_ = report.stopped;
            command_ = report.command;
        }
    }

    bool overdue() const { return stopped_ && Clock::now() >= since_ + limit_; }

    // A closing terminal's rule for a stopped foreground group (the kernel's, and POSIX's
    // for a group left orphaned): SIGHUP, then SIGCONT, so that the hang-up is pending when
    // it runs again.
    void hang_up()
    {
        std::fprintf(stderr,
                     "pty_relay: %s is stopped and nobody continued it within %lld s; ending it as a closing "
                     "terminal would (SIGHUP, then SIGCONT)\n",
                     session_.name().c_str(), static_cast<long long>(limit_.count()));
        if (command_ > 0) {  // never -0: the relay's own group
            kill(-command_, SIGHUP);
            kill(-command_, SIGCONT);
        }
        stopped_ = false;
    }

private:
    const Session& session_;
    std::chrono::seconds limit_;
    bool listening_ = true;
    bool stopped_ = false;
    Clock::time_point since_{};
    pid_t command_ = 0;
};

// The terminal's end-of-file key as its settings have it now, or none when disabled.
std::string end_of_file_key(int master)
{
    termios settings{};
    if (tcgetattr(master, &settings) == -1 || settings.c_cc[VEOF] == _POSIX_VDISABLE)
        return {};
    return std::string(1, static_cast<char>(settings.c_cc[VEOF]));
}

}  // namespace

int shell_status(int wait_status)
{
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return 1;
}

Session start_session(const std::vector<std::string>& command)
{
    if (command.empty())
        throw std::system_error(EINVAL, std::generic_category(), "no command to run");
    std::vector<char*> argv;
    for (const std::string& word : command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    std::array<int, 2> ends{};
    if (pipe2(ends.data(), O_CLOEXEC) == -1)
        throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
    Fd wait_end(ends[0]), release(ends[1]);
    if (pipe2(ends.data(), O_CLOEXEC) == -1)
        throw std::system_error(errno, std::generic_category(), "cannot make a pipe");
    Fd reports(ends[0]), report_end(ends[1]);
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    int master = -1;
    const pid_t leader = forkpty(&master, nullptr, nullptr, &size);
    if (leader == -1)
        throw std::system_error(errno, std::generic_category(), "cannot open a terminal and start its session");
    if (leader == 0)
        lead(argv.data(), wait_end.get(), report_end.get());
    // The leader holds the only writing end: the reports end when it does.
    report_end.reset();
    const int reports_read = reports.get();
    Session session(command.front(), Fd(master), std::move(release), std::move(reports), leader);
    if (fcntl(master, F_SETFD, FD_CLOEXEC) == -1 || fcntl(master, F_SETFL, O_NONBLOCK) == -1)
        throw std::system_error(errno, std::generic_category(), "cannot set up the terminal's master side");
    if (fcntl(reports_read, F_SETFL, O_NONBLOCK) == -1)
        throw std::system_error(errno, std::generic_category(), "cannot set up the leader's reports");
    return session;
}

Relayed relay(const Session& session, int input, int output, std::chrono::seconds stopped_limit)
{
    const int master = session.master();
    Relayed relayed;
    std::string keys;  // typed, not yet taken by the terminal
    bool reading = true;
    StopWatch stops(session, stopped_limit);
    for (;;) {
        std::array<pollfd, 3> ready{{{master, static_cast<short>(POLLIN | (keys.empty() ? 0 : POLLOUT)), 0},
                                     {reading ? input : -1, POLLIN, 0},
                                     {stops.listening() ? session.reports() : -1, POLLIN, 0}}};
        if (poll(ready.data(), ready.size(), stops.timeout()) == -1) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "cannot wait for the terminal");
        }
        if (ready[2].revents != 0)
            stops.read_reports();
        if (stops.overdue()) {
            stops.hang_up();
            relayed.hung_up = true;
        }
        if ((ready[0].revents & (POLLIN | POLLHUP | POLLERR)) && !show_screen(master, output, relayed))
            break;
        if (ready[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) {  // a closed input reads as ended
            std::array<char, 4096> buffer;
            const ssize_t got = read(input, buffer.data(), buffer.size());
            if (got > 0) {
                keys.append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
                reading = false;
                keys += end_of_file_key(master);
            }
        }
        if (keys.empty())
            continue;
        // What the terminal shows goes out before the keys go in.
        if (!show_screen(master, output, relayed))
            break;
        const ssize_t taken = write(master, keys.data(), keys.size());
        if (taken > 0)
            keys.erase(0, static_cast<std::size_t>(taken));
        else if (taken == -1 && errno != EINTR && errno != EAGAIN)
            keys.clear();  // the terminal takes no more keys; its end follows
    }
    return relayed;
}

Session::~Session()
{
    master_.reset();
    release_.reset();
    if (leader_ > 0) {
        kill(leader_, SIGKILL);
        while (waitpid(leader_, nullptr, 0) == -1 && errno == EINTR) {}
    }
}

int Session::await()
{
    release_.reset();
    int status = 0;
    while (waitpid(leader_, &status, 0) == -1) {
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), "cannot wait for the terminal's session");
    }
    leader_ = -1;
    return shell_status(status);
}

}  // namespace relay
