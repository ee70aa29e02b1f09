#include "scratch.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace scratch {
namespace {

// The ending signals (see ending_signals in the header). Made once, by handle_ending_signals
// before anything else, then only read (also in a forked child, which must not allocate).
const std::vector<int>& ending_list()
{
    static const std::vector<int> list = [] {
        std::vector<int> made{SIGHUP,  SIGINT,  SIGQUIT,   SIGABRT, SIGUSR2, SIGPIPE,
                              SIGTERM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO};
#ifdef SIGSTKFLT
        made.push_back(SIGSTKFLT);
#endif
#ifdef SIGPWR
        made.push_back(SIGPWR);
#endif
        // The real-time signals the C library leaves to programs (it keeps the first few).
        for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
            made.push_back(sig);
        return made;
    }();
    return list;
}

enum class Kind { none, file, queue, semaphores, child };

struct Entry {
    Kind kind = Kind::none;
    key_t key = 0;
    pid_t pid = 0;
    std::array<char, PATH_MAX> path{};
};

// Fixed storage: the handler reads it without allocating. It is changed only in the main
// thread, with every signal that may end the run blocked there, and only the main thread
// removes what it lists (other threads hand the signal on to it), so the removal never sees
// an entry half written.
std::array<Entry, 32> entries;
std::array<char, PATH_MAX> dir_path{};
std::string dir_name;
pid_t owner = 0;
// By signal number: whether the signal ends the run (an ending signal whose handler this
// process installed, or SIGUSR1 or SIGALRM not inherited ignored). Written before any thread
// or partner exists, then only read.
std::array<bool, NSIG> ends_run{};
// signals_that_may_end(), kept for the handlers, which may not build it.
sigset_t may_end{};
// A signal from outside that another thread of the run hands to the main thread; 0: none.
std::atomic<int> handed_on{0};
static_assert(std::atomic<int>::is_always_lock_free, "read and written in signal handlers");

class SignalsBlocked {
public:
    SignalsBlocked()
    {
        const sigset_t set = signals_that_may_end();
        pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t old_;
};

Entry* add(Kind kind)
{
    for (auto& entry : entries)
        if (entry.kind == Kind::none) {
            entry = Entry{};
            entry.kind = kind;
            return &entry;
        }
    abort();  // more at once than the tool ever makes
}

// Also called from the signal handler. unlink, rmdir, kill and waitpid are on the
// async-signal-safe list of signal-safety(7); msgget, msgctl, semget and semctl are not, but
// their C library functions only make the system call (or the older ipc() call that
// multiplexes them) and touch no state of the process, so they are safe here too.
void remove_entry(Entry& entry)
{
    switch (entry.kind) {
    case Kind::file:
        unlink(entry.path.data());
        break;
    case Kind::queue: {
        const int id = msgget(entry.key, 0);
        if (id >= 0)
            msgctl(id, IPC_RMID, nullptr);
        break;
    }
    case Kind::semaphores: {
        const int id = semget(entry.key, 0, 0);
        if (id >= 0)
            semctl(id, 0, IPC_RMID);
        break;
    }
    case Kind::child:
        kill(entry.pid, SIGKILL);
        while (waitpid(entry.pid, nullptr, 0) < 0 && errno == EINTR) {
        }
        break;
    case Kind::none:
        break;
    }
    entry.kind = Kind::none;
}

// Children first (they may hold the files open), then the objects, the directory last.
void remove_everything()
{
    for (Kind kind : {Kind::child, Kind::file, Kind::queue, Kind::semaphores})
        for (auto& entry : entries)
            if (entry.kind == kind)
                remove_entry(entry);
    if (dir_path[0] != '\0') {
        rmdir(dir_path.data());
        dir_path[0] = '\0';
    }
}

// Dies of the signal: its default action, let in, then raised. Async-signal-safe (sigaction,
// sigprocmask and raise are on the list of signal-safety(7)).
void die_of(int sig)
{
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    sigemptyset(&default_action.sa_mask);
    sigaction(sig, &default_action, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);  // fatal at once: it is let in, and its action is the default
}

// The handler of the ending signals, in whichever thread the kernel chose (the main thread,
// unless it had them blocked: partner threads block them for good).
void on_ending_signal(int sig, siginfo_t* info, void*)
{
    // The kernel's SIGPIPE for this process's own write to a pipe or socket with no reader
    // (sent by the writer to itself): the write fails with EPIPE, which the writer handles.
    if (sig == SIGPIPE && info != nullptr && info->si_code == SI_USER && info->si_pid == getpid())
        return;
    end_run(sig);
}

template <class Make>
int new_object(Kind kind, key_t& key, Make&& make)
{
    SignalsBlocked blocked;
    for (int project = 1; project <= 255; ++project) {
        const key_t candidate = ftok(dir_path.data(), project);
        if (candidate == -1)
            return -1;
        const int id = make(candidate);
        if (id >= 0) {
            Entry* entry = add(kind);
            entry->key = candidate;
            key = candidate;
            return id;
        }
        if (errno != EEXIST)
            return -1;
    }
    errno = EEXIST;
    return -1;
}

void forget(Kind kind, auto&& matches)
{
    SignalsBlocked blocked;
    for (auto& entry : entries)
        if (entry.kind == kind && matches(entry)) {
            remove_entry(entry);
            return;
        }
}

// Makes a file with make(path) and lists it, with no ending signal let in between.
template <class Make>
std::string new_file(const char* name, Make&& make)
{
    const std::string file = dir_name + "/" + name;
    if (file.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return {};
    }
    SignalsBlocked blocked;
    if (!make(file))
        return {};
    std::memcpy(add(Kind::file)->path.data(), file.c_str(), file.size() + 1);
    return file;
}

}  // namespace

sigset_t ending_signals()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : ending_list())
        sigaddset(&set, sig);
    return set;
}

sigset_t signals_that_may_end()
{
    sigset_t set = ending_signals();
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGALRM);
    return set;
}

bool from_outside(int sig, const siginfo_t& info)
{
    if (handed_on.load() == sig)
        return true;
    // Only these codes name a sending process; the timer's tick (SI_TIMER) and the kernel's
    // signals (positive codes) are the run's own.
    if (info.si_code != SI_USER && info.si_code != SI_QUEUE && info.si_code != SI_TKILL)
        return false;
    const pid_t sender = info.si_pid;
    if (sender == getpid() || sender == owner)
        return false;
    for (const auto& entry : entries)
        if (entry.kind == Kind::child && entry.pid == sender)
            return false;
    return true;
}

void end_run(int sig)
{
    if (sig <= 0 || sig >= NSIG || !ends_run[static_cast<std::size_t>(sig)])
        return;  // inherited ignored: it stays so
    const int saved = errno;
    if (owner == 0 || getpid() != owner) {
        // A partner process, a child being timed, or the run before it made anything.
        die_of(sig);
    } else if (gettid() != owner) {
        // Another thread of the run: the main thread changes the list, with these signals
        // blocked, so it alone removes what is listed. It gets the signal as one from outside.
        handed_on.store(sig);
        tgkill(owner, owner, sig);
    } else {
        sigprocmask(SIG_BLOCK, &may_end, nullptr);
        remove_everything();
        die_of(sig);
    }
    errno = saved;
}

bool begin()
{
    owner = getpid();
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != '\0' ? std::string(tmp) : std::string("/tmp")) + "/ipc_costs.XXXXXX";
    if (pattern.size() >= dir_path.size()) {
        errno = ENAMETOOLONG;
        return false;
    }
    SignalsBlocked blocked;
    if (mkdtemp(pattern.data()) == nullptr)
        return false;
    dir_name = pattern;
    std::memcpy(dir_path.data(), pattern.c_str(), pattern.size() + 1);
    return true;
}

void handle_ending_signals()
{
    may_end = signals_that_may_end();
    struct sigaction action {};
    action.sa_sigaction = on_ending_signal;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = may_end;
    for (int sig : ending_list()) {
        struct sigaction inherited {};
        if (sigaction(sig, nullptr, &inherited) != 0 || inherited.sa_handler == SIG_IGN)
            continue;
        if (sigaction(sig, &action, nullptr) == 0)
            ends_run[static_cast<std::size_t>(sig)] = true;
    }
    // The run's own two: their handlers are installed elsewhere, whatever came inherited.
    for (int sig : {SIGUSR1, SIGALRM}) {
        struct sigaction inherited {};
        ends_run[static_cast<std::size_t>(sig)] = sigaction(sig, nullptr, &inherited) == 0 && inherited.sa_handler != SIG_IGN;
    }
}

void finish()
{
    SignalsBlocked blocked;
    remove_everything();
}

std::string new_fifo(const char* name)
{
    return new_file(name, [](const std::string& file) { return mkfifo(file.c_str(), 0600) == 0; });
}

std::string bind_in_directory(int socket, const char* name)
{
    return new_file(name, [socket](const std::string& file) {
        sockaddr_un address{};
        if (file.size() >= sizeof address.sun_path) {
            errno = ENAMETOOLONG;
            return false;
        }
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, file.c_str(), file.size() + 1);
        return bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    });
}

void forget_file(const std::string& file)
{
    forget(Kind::file, [&](const Entry& entry) { return file == entry.path.data(); });
}

int new_queue(key_t& key)
{
    return new_object(Kind::queue, key, [](key_t candidate) { return msgget(candidate, IPC_CREAT | IPC_EXCL | 0600); });
}

int new_semaphores(int nsems, key_t& key)
{
    return new_object(Kind::semaphores, key,
                      [nsems](key_t candidate) { return semget(candidate, nsems, IPC_CREAT | IPC_EXCL | 0600); });
}

void forget_queue(key_t key)
{
    forget(Kind::queue, [key](const Entry& entry) { return entry.key == key; });
}

void forget_semaphores(key_t key)
{
    forget(Kind::semaphores, [key](const Entry& entry) { return entry.key == key; });
}

pid_t fork_partner()
{
    SignalsBlocked blocked;
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's mask is the blocked one until it returns; it takes the handler's place
        // with the inherited action first, so a signal let in later acts on it alone.
        for (int sig : ending_list())
            if (ends_run[static_cast<std::size_t>(sig)])
                signal(sig, sig == SIGPIPE ? SIG_IGN : SIG_DFL);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != owner)  // the measuring process died before the line above
            _exit(1);
        prctl(PR_SET_NAME, "ipc_costs-peer");
        return 0;
    }
    if (pid > 0)
        add(Kind::child)->pid = pid;
    return pid;
}

int reap_child(pid_t pid, bool kill_first)
{
    // The wait happens with the signals open, so that Ctrl-C still ends a run whose partner
    // hangs; the entry is struck off once the child is reaped.
    if (kill_first)
        kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    SignalsBlocked blocked;
    for (auto& entry : entries)
        if (entry.kind == Kind::child && entry.pid == pid)
            entry.kind = Kind::none;
    return status;
}

}  // namespace scratch
