// Round trips and one-way throughput between a measuring side and its partner, which is a
// forked process or a second thread of this process.
//
// Each mechanism is a "link" class with the same members, so the loops below are templates
// in which the measured calls are inlined: no virtual call, allocation or formatting sits
// between the clock readings. A link is made whole before the partner starts (descriptors,
// FIFO files, a listening socket, a queue or a set); each side then opens what it must open
// itself and drops the other side's descriptors, so that end of file reaches the partner
// when the measuring side closes its own.
#include "fd.hpp"
#include "measure.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr std::size_t block = 80;  // the suite's unit of text
constexpr std::size_t page = 4096;
constexpr std::size_t large = 65536;

bool write_full(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_full(int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = read(fd, data, size);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// The other side of an exchange: a process or a thread, for the signal links.
struct Peer {
    pid_t pid = 0;
    pthread_t thread{};
    bool is_thread = false;
};

// --- Byte streams: pipe pair, FIFO pair, socket pair, named socket -----------------------

enum class Stream { pipe, fifo, socketpair, named };

class StreamLink {
public:
    explicit StreamLink(Stream kind) : kind_(kind) {}
    StreamLink(const StreamLink&) = delete;
    StreamLink& operator=(const StreamLink&) = delete;
    ~StreamLink()
    {
        for (const auto& file : files_)
            scratch::forget_file(file);
    }

    std::string make()
    {
        switch (kind_) {
        case Stream::pipe: {
            int there[2], back[2];
            if (pipe(there) != 0)
                return failure("pipe");
            echo_in_.reset(there[0]);
            ping_out_.reset(there[1]);
            if (pipe(back) != 0)
                return failure("pipe");
            ping_in_.reset(back[0]);
            echo_out_.reset(back[1]);
            return {};
        }
        case Stream::fifo:
            for (const char* name : {"there", "back"}) {
                const std::string file = scratch::path(name);
                if (mkfifo(file.c_str(), 0600) != 0)
                    return failure("mkfifo");
                scratch::note_file(file);
                files_.push_back(file);
            }
            return {};
        case Stream::socketpair: {
            int ends[2];
            if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0)
                return failure("socketpair");
            ping_out_.reset(ends[0]);
            ping_in_.reset(dup(ends[0]));
            echo_in_.reset(ends[1]);
            echo_out_.reset(dup(ends[1]));
            return ping_in_.valid() && echo_out_.valid() ? std::string() : failure("dup");
        }
        case Stream::named: {
            const std::string file = scratch::path("socket");
            if (file.size() >= sizeof(sockaddr_un::sun_path))
                return "the socket's path is too long";
            listener_.reset(socket(AF_UNIX, SOCK_STREAM, 0));
            if (!listener_.valid())
                return failure("socket");
            address_.sun_family = AF_UNIX;
            std::memcpy(address_.sun_path, file.c_str(), file.size() + 1);
            if (bind(listener_.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0)
                return failure("bind");
            scratch::note_file(file);
            files_.push_back(file);
            if (listen(listener_.get(), 1) != 0)
                return failure("listen");
            return {};
        }
        }
        return {};
    }

    bool open_measuring_side()
    {
        switch (kind_) {
        case Stream::fifo:
            ping_out_.reset(open(files_[0].c_str(), O_WRONLY));
            ping_in_.reset(open(files_[1].c_str(), O_RDONLY));
            break;
        case Stream::named:
            ping_out_.reset(accept(listener_.get(), nullptr, nullptr));
            ping_in_.reset(dup(ping_out_.get()));
            listener_.reset();
            break;
        case Stream::pipe:
        case Stream::socketpair:
            break;
        }
        return ping_out_.valid() && ping_in_.valid();
    }

    bool open_partner_side()
    {
        switch (kind_) {
        case Stream::fifo:
            echo_in_.reset(open(files_[0].c_str(), O_RDONLY));
            echo_out_.reset(open(files_[1].c_str(), O_WRONLY));
            break;
        case Stream::named: {
            Fd connected(socket(AF_UNIX, SOCK_STREAM, 0));
            if (!connected.valid() ||
                connect(connected.get(), reinterpret_cast<const sockaddr*>(&address_), sizeof address_) != 0)
                return false;
            echo_out_.reset(dup(connected.get()));
            echo_in_ = std::move(connected);
            break;
        }
        case Stream::pipe:
        case Stream::socketpair:
            break;
        }
        return echo_in_.valid() && echo_out_.valid();
    }

    // In a partner process: the measuring side's descriptors are not ours.
    void drop_measuring_side()
    {
        ping_out_.reset();
        ping_in_.reset();
        listener_.reset();
    }
    void drop_partner_side()
    {
        echo_in_.reset();
        echo_out_.reset();
    }
    // The end of the exchange: the partner sees end of file (or a broken pipe) and stops.
    void finish() { drop_measuring_side(); }

    bool ping(char* data, std::size_t size)
    {
        return write_full(ping_out_.get(), data, size) && read_full(ping_in_.get(), data, size);
    }
    void echo(char* data, std::size_t size)
    {
        while (read_full(echo_in_.get(), data, size) && write_full(echo_out_.get(), data, size)) {
        }
    }
    bool receive(char* data, std::size_t size) { return read_full(ping_in_.get(), data, size); }
    void flood(const char* data, std::size_t size)
    {
        while (write_full(echo_out_.get(), data, size)) {
        }
    }

    Peer to_partner, to_measurer;  // unused: streams carry no signals

private:
    Stream kind_;
    Fd ping_out_, ping_in_;  // the measuring side writes and reads these
    Fd echo_in_, echo_out_;  // the partner reads and writes these
    Fd listener_;
    sockaddr_un address_{};
    std::vector<std::string> files_;
};

// --- Links through one shared object: both sides use it as it is ------------------------

struct SharedLink {
    bool open_measuring_side() { return true; }
    bool open_partner_side() { return true; }
    void drop_measuring_side() {}
    void drop_partner_side() {}

    Peer to_partner;   // whom the measuring side signals (the signal link alone signals)
    Peer to_measurer;  // whom the partner signals
};

// --- System V message queue: pings of type 1, answers of type 2 --------------------------

class QueueLink : public SharedLink {
public:
    QueueLink() = default;
    QueueLink(const QueueLink&) = delete;
    QueueLink& operator=(const QueueLink&) = delete;
    ~QueueLink() { finish(); }

    std::string make()
    {
        id_ = scratch::new_queue(key_);
        return id_ >= 0 ? std::string() : failure("msgget");
    }
    // Removing the queue makes the partner's msgrcv or msgsnd fail (EIDRM), and it stops.
    void finish()
    {
        if (id_ >= 0)
            scratch::forget_queue(key_);
        id_ = -1;
    }

    // data points at a long for the type, followed by size bytes.
    bool ping(char* data, std::size_t size)
    {
        *reinterpret_cast<long*>(data) = 1;
        return msgsnd(id_, data, size, 0) == 0 && msgrcv(id_, data, size, 2, 0) == static_cast<ssize_t>(size);
    }
    void echo(char* data, std::size_t size)
    {
        while (msgrcv(id_, data, size, 1, 0) == static_cast<ssize_t>(size)) {
            *reinterpret_cast<long*>(data) = 2;
            if (msgsnd(id_, data, size, 0) != 0)
                return;
        }
    }
    bool receive(char* data, std::size_t size) { return msgrcv(id_, data, size, 2, 0) == static_cast<ssize_t>(size); }
    void flood(char* data, std::size_t size)
    {
        *reinterpret_cast<long*>(data) = 2;
        while (msgsnd(id_, data, size, 0) == 0) {
        }
    }

private:
    int id_ = -1;
    key_t key_ = 0;
};

// --- System V semaphores: the measuring side raises 0 and waits on 1, the partner the reverse

class SemaphoreLink : public SharedLink {
public:
    SemaphoreLink() = default;
    SemaphoreLink(const SemaphoreLink&) = delete;
    SemaphoreLink& operator=(const SemaphoreLink&) = delete;
    ~SemaphoreLink() { finish(); }

    std::string make()
    {
        id_ = scratch::new_semaphores(2, key_);
        if (id_ < 0)
            return failure("semget");
        unsigned short zero[2] = {0, 0};
        return semctl(id_, 0, SETALL, zero) == 0 ? std::string() : failure("semctl");
    }
    void finish()
    {
        if (id_ >= 0)
            scratch::forget_semaphores(key_);
        id_ = -1;
    }

    bool ping(char*, std::size_t) { return semop(id_, &up0_, 1) == 0 && semop(id_, &down1_, 1) == 0; }
    void echo(char*, std::size_t)
    {
        while (semop(id_, &down0_, 1) == 0 && semop(id_, &up1_, 1) == 0) {
        }
    }

private:
    int id_ = -1;
    key_t key_ = 0;
    sembuf up0_{0, 1, 0}, down0_{0, -1, 0}, up1_{1, 1, 0}, down1_{1, -1, 0};
};

// --- Signals: SIGUSR1 each way, blocked everywhere but while it is awaited ------------------

// SIGUSR1 is blocked in every thread and partner from the start (add_exchange_jobs blocks it
// before any exists), so one that arrives early waits as pending and none is lost; it is
// open only inside sigsuspend, and sigwaitinfo takes it while blocked.
void on_ping(int) {}

class SignalLink : public SharedLink {
public:
    explicit SignalLink(bool with_handler) : with_handler_(with_handler)
    {
        sigemptyset(&awaited_);
        sigaddset(&awaited_, SIGUSR1);
    }

    std::string make() { return {}; }
    // Each side waits with its own thread's mask, less SIGUSR1.
    bool open_measuring_side() { return waiting_mask(measuring_waits_); }
    bool open_partner_side() { return waiting_mask(partner_waits_); }
    // A partner thread is woken once more and sees that it is done; a partner process is
    // killed by the caller.
    void finish()
    {
        done_.store(true);
        if (to_partner.is_thread)
            pthread_kill(to_partner.thread, SIGUSR1);
    }

    bool ping(char*, std::size_t) { return send(to_partner) && wait(measuring_waits_); }
    void echo(char*, std::size_t)
    {
        while (wait(partner_waits_) && !done_.load(std::memory_order_relaxed) && send(to_measurer)) {
        }
    }

private:
    static bool send(const Peer& peer)
    {
        return peer.is_thread ? pthread_kill(peer.thread, SIGUSR1) == 0 : kill(peer.pid, SIGUSR1) == 0;
    }
    static bool waiting_mask(sigset_t& mask)
    {
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        sigdelset(&mask, SIGUSR1);
        return true;
    }
    bool wait(const sigset_t& while_waiting)
    {
        if (with_handler_) {
            sigsuspend(&while_waiting);  // returns once the handler has run
            return true;
        }
        return sigwaitinfo(&awaited_, nullptr) == SIGUSR1;
    }

    bool with_handler_;
    sigset_t awaited_, measuring_waits_, partner_waits_;
    std::atomic<bool> done_{false};
};

// --- Running the two sides ----------------------------------------------------------------

// Runs partner() in a new thread, with the signals that end a run blocked there, so that the
// main thread is the one whose handler cleans up.
template <class Fn>
bool start_thread(pthread_t& thread, Fn& partner)
{
    sigset_t old;
    pthread_sigmask(SIG_SETMASK, nullptr, &old);
    sigset_t inherited = old;
    sigaddset(&inherited, SIGINT);
    sigaddset(&inherited, SIGTERM);
    sigaddset(&inherited, SIGHUP);
    pthread_sigmask(SIG_SETMASK, &inherited, nullptr);
    const int error = pthread_create(
        &thread, nullptr, [](void* fn) -> void* {
            (*static_cast<Fn*>(fn))();
            return nullptr;
        },
        &partner);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return error == 0;
}

// Makes the link, starts the partner (a process or a thread) running partner_loop(link) on
// its CPU, opens the measuring side and runs measure(link), then ends the partner. Returns
// the empty string or why it failed.
template <class Link, class PartnerLoop, class MeasureLoop>
std::string exchange(Context& context, Link& link, bool threads, PartnerLoop partner_loop, MeasureLoop measure)
{
    if (std::string error = link.make(); !error.empty())
        return error;
    const int partner_cpu = context.partner_cpu;
    if (!threads) {
        const pid_t parent = getpid();
        const pid_t pid = fork();
        if (pid < 0)
            return failure("fork");
        if (pid == 0) {
            scratch::in_child();
            pin_to(partner_cpu);
            link.drop_measuring_side();
            link.to_measurer = Peer{parent, {}, false};
            if (link.open_partner_side())
                partner_loop(link);
            _exit(0);
        }
        scratch::note_child(pid);
        link.drop_partner_side();
        link.to_partner = Peer{pid, {}, false};
        const bool ok = link.open_measuring_side() && measure(link);
        const std::string error = ok ? std::string() : failure("the exchange");
        link.finish();
        scratch::reap_child(pid, true);
        return error;
    }
    link.to_measurer = Peer{0, pthread_self(), true};
    auto partner = [&] {
        pin_to(partner_cpu);
        if (link.open_partner_side())
            partner_loop(link);
    };
    pthread_t thread;
    if (!start_thread(thread, partner))
        return failure("pthread_create");
    link.to_partner = Peer{0, thread, true};
    const bool ok = link.open_measuring_side() && measure(link);
    const std::string error = ok ? std::string() : failure("the exchange");
    link.finish();
    pthread_join(thread, nullptr);
    return error;
}

// A buffer for one message: a long in front for the queue's message type, then the bytes.
std::vector<long> message_buffer(std::size_t size) { return std::vector<long>(2 + size / sizeof(long)); }

template <class Link>
std::string round_trip(Context& context, const Plan& plan, Link& link, std::size_t size, bool threads)
{
    auto partner_buffer = message_buffer(size), measuring_buffer = message_buffer(size);
    char* partner_data = reinterpret_cast<char*>(partner_buffer.data());
    char* measuring_data = reinterpret_cast<char*>(measuring_buffer.data());
    return exchange(
        context, link, threads, [&](Link& l) { l.echo(partner_data, size); },
        [&](Link& l) { return take_samples(context.samples, plan, 1, [&] { return l.ping(measuring_data, size); }); });
}

// Messages received back to back per sample: enough for about 64 KiB, at least 8.
std::size_t batch_of(std::size_t size) { return std::max<std::size_t>(8, large / size); }

template <class Link>
std::string throughput(Context& context, const Plan& plan, Link& link, std::size_t size)
{
    auto partner_buffer = message_buffer(size), measuring_buffer = message_buffer(size);
    char* partner_data = reinterpret_cast<char*>(partner_buffer.data());
    char* measuring_data = reinterpret_cast<char*>(measuring_buffer.data());
    const std::size_t batch = batch_of(size);
    return exchange(
        context, link, false, [&](Link& l) { l.flood(partner_data, size); },
        [&](Link& l) {
            return take_samples(context.samples, plan, static_cast<double>(batch), [&] {
                for (std::size_t i = 0; i < batch; ++i)
                    if (!l.receive(measuring_data, size))
                        return false;
                return true;
            });
        });
}

// The largest message a System V queue takes on this system.
std::size_t queue_message_limit()
{
    msginfo info{};
    if (msgctl(0, IPC_INFO, reinterpret_cast<msqid_ds*>(&info)) < 0)
        return 8192;
    return static_cast<std::size_t>(info.msgmax);
}

const char* stream_mechanism(Stream kind)
{
    switch (kind) {
    case Stream::pipe: return "pipe";
    case Stream::fifo: return "fifo";
    case Stream::socketpair:
    case Stream::named: return "unix_socket";
    }
    return "";
}

const char* stream_variant(Stream kind)
{
    switch (kind) {
    case Stream::socketpair: return "socketpair";
    case Stream::named: return "named";
    default: return "";
    }
}

}  // namespace

void add_exchange_jobs(std::vector<Job>& jobs)
{
    struct sigaction action {};
    action.sa_handler = on_ping;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, nullptr);
    sigset_t ping;
    sigemptyset(&ping);
    sigaddset(&ping, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &ping, nullptr);

    for (bool threads : {false, true}) {
        for (std::size_t size : {block, page}) {
            for (Stream kind : {Stream::pipe, Stream::fifo, Stream::socketpair, Stream::named})
                jobs.push_back({describe(stream_mechanism(kind), stream_variant(kind), Measure::round_trip, size, threads),
                                [=](Context& context, const Plan& plan) {
                                    StreamLink link(kind);
                                    return round_trip(context, plan, link, size, threads);
                                }});
            jobs.push_back({describe("msgqueue", "", Measure::round_trip, size, threads),
                            [=](Context& context, const Plan& plan) {
                                QueueLink link;
                                return round_trip(context, plan, link, size, threads);
                            }});
        }
        jobs.push_back({describe("semaphore", "", Measure::round_trip, 0, threads), [=](Context& context, const Plan& plan) {
                            SemaphoreLink link;
                            return round_trip(context, plan, link, 0, threads);
                        }});
        for (bool with_handler : {true, false})
            jobs.push_back({describe("signal", with_handler ? "handler" : "sigwaitinfo", Measure::round_trip, 0, threads),
                            [=](Context& context, const Plan& plan) {
                                SignalLink link(with_handler);
                                return round_trip(context, plan, link, 0, threads);
                            }});
    }

    for (std::size_t size : {block, page, large}) {
        for (Stream kind : {Stream::pipe, Stream::fifo, Stream::socketpair})
            jobs.push_back({describe(stream_mechanism(kind), stream_variant(kind), Measure::throughput, size, false),
                            [=](Context& context, const Plan& plan) {
                                StreamLink link(kind);
                                return throughput(context, plan, link, size);
                            }});
        jobs.push_back({describe("msgqueue", "", Measure::throughput, size, false),
                        [=](Context& context, const Plan& plan) -> std::string {
                            if (const std::size_t limit = queue_message_limit(); size > limit)
                                return "msgmax is " + std::to_string(limit) + " bytes";
                            QueueLink link;
                            return throughput(context, plan, link, size);
                        }});
    }
}
