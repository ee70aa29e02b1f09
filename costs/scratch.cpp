#include "scratch.hpp"

#include <array>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <pthread.h>
#include <unistd.h>

namespace scratch {
namespace {

constexpr std::array handled_signals{SIGINT, SIGTERM, SIGHUP};

enum class Kind { none, file, queue, semaphores, child };

struct Entry {
    Kind kind = Kind::none;
    key_t key = 0;
    pid_t pid = 0;
    std::array<char, PATH_MAX> path{};
};

// Fixed storage: the handler reads it without allocating. It is changed only with the handled
// signals blocked, and partner threads block them for good, so the handler never sees an
// entry half written.
std::array<Entry, 32> entries;
std::array<char, PATH_MAX> dir_path{};
std::string dir_name;
pid_t owner = 0;

class SignalsBlocked {
public:
    SignalsBlocked()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int sig : handled_signals)
            sigaddset(&set, sig);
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

void on_signal(int sig)
{
    const int saved = errno;
    if (getpid() == owner)  // a partner process between fork and its own set-up does nothing
        remove_everything();
    signal(sig, SIG_DFL);
    raise(sig);  // delivered, and fatal, when the handler returns
    errno = saved;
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

}  // namespace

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
    struct sigaction action {};
    action.sa_handler = on_signal;
    sigemptyset(&action.sa_mask);
    for (int sig : handled_signals)
        sigaddset(&action.sa_mask, sig);
    for (int sig : handled_signals)
        sigaction(sig, &action, nullptr);
    return true;
}

void finish()
{
    SignalsBlocked blocked;
    remove_everything();
}

const std::string& directory() { return dir_name; }

std::string path(const char* name) { return dir_name + "/" + name; }

void note_file(const std::string& file)
{
    SignalsBlocked blocked;
    if (file.size() >= PATH_MAX)
        abort();
    Entry* entry = add(Kind::file);
    std::memcpy(entry->path.data(), file.c_str(), file.size() + 1);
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

void note_child(pid_t pid)
{
    SignalsBlocked blocked;
    add(Kind::child)->pid = pid;
}

void reap_child(pid_t pid, bool kill_first)
{
    // The wait happens with the signals open, so that Ctrl-C still ends a run whose partner
    // hangs; the entry is struck off once the child is reaped.
    if (kill_first)
        kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    SignalsBlocked blocked;
    for (auto& entry : entries)
        if (entry.kind == Kind::child && entry.pid == pid)
            entry.kind = Kind::none;
}

void in_child()
{
    for (int sig : handled_signals)
        signal(sig, SIG_DFL);
    // A partner never outlives the run: it dies with the process that measures.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != owner)
        _exit(1);
}

void block_signals_in_thread()
{
    sigset_t set;
    sigemptyset(&set);
    for (int sig : handled_signals)
        sigaddset(&set, sig);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace scratch
