// Round trips and one-way throughput between a measuring side and its partner, which is a
// forked process or a second thread of this process.
//
// Each mechanism is one small link class that meets the Link concept below, so the loops
// are templates in which the measured calls are inlined: no virtual call, allocation or
// formatting sits between the clock readings. A link is made whole before the partner
// starts (descriptors, FIFO files, a listening socket, a queue or a set); each side then
// opens what it must open itself and drops the other side's descriptors, so that end of file
// reaches the partner when the measuring side closes its own. Every wait goes through the
// side's Patience (patience.hpp), so a partner that dies or never starts ends the figure.
#include "fd.hpp"
#include "measure.hpp"
#include "patience.hpp"
#include "scratch.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <concepts>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr std::size_t block = 80;  // the suite's unit of text
constexpr std::size_t page = 4096;
constexpr std::size_t large = 65536;

// The other side of an exchange, for the signal link: a process or a thread.
struct Peer {
    pid_t pid = 0;
    pthread_t thread{};
    bool is_thread = false;
};

// What one side knows while it runs: how long it waits, and whom it signals.
struct Side {
    Patience patience;
    Peer other;
};

// What every link does. make() runs before the partner starts and says why it failed (empty:
// it did not); each side then opens its own part (false: it failed, errno says why) and drops
// the other's; ping() makes one round trip from the measuring side, echo() answers pings until
// the exchange ends; finish() ends it from the measuring side, so that the partner's loop
// returns.
template <class L>
concept Link = requires(L link, const Side& side, char* data, std::size_t size) {
    { link.make() } -> std::same_as<std::string>;
    { link.open_measuring_side(side) } -> std::same_as<bool>;
    { link.open_partner_side(side) } -> std::same_as<bool>;
    link.drop_measuring_side();
    link.drop_partner_side();
    link.finish();
    { link.ping(side, data, size) } -> std::same_as<bool>;
    link.echo(side, data, size);
};

// A link that also carries messages one way: flood() sends until the exchange ends,
// receive() takes one message, and capacity() is how many bytes the kernel holds between the
// two sides (after the measuring side has opened its part).
template <class L>
concept OneWayLink = Link<L> && requires(L link, const Side& side, char* data, std::size_t size) {
    { link.receive(side, data, size) } -> std::same_as<bool>;
    link.flood(side, data, size);
    { link.capacity() } -> std::same_as<std::size_t>;
};

bool write_full(const Side& side, int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = patiently(side.patience, [&] { return write(fd, data, size); });
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

bool read_full(const Side& side, int fd, char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = patiently(side.patience, [&] { return read(fd, data, size); });
        if (n == 0)
            errno = 0;  // end of file
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

int open_patiently(const Side& side, const std::string& file, int flags)
{
    return patiently(side.patience, [&] { return open(file.c_str(), flags | O_CLOEXEC); });
}

// --- Byte streams: what pipes, FIFOs and sockets share ---------------------------------------

class StreamLink {
public:
    StreamLink() = default;
    StreamLink(const StreamLink&) = delete;
    StreamLink& operator=(const StreamLink&) = delete;

    void drop_measuring_side()
    {
        ping_out_.reset();
        ping_in_.reset();
    }
    void drop_partner_side()
    {
        echo_in_.reset();
        echo_out_.reset();
    }
    // The partner sees end of file (or a broken pipe) and stops.
    void finish() { drop_measuring_side(); }

    bool ping(const Side& side, char* data, std::size_t size)
    {
        return write_full(side, ping_out_.get(), data, size) && read_full(side, ping_in_.get(), data, size);
    }
    void echo(const Side& side, char* data, std::size_t size)
    {
        while (read_full(side, echo_in_.get(), data, size) && write_full(side, echo_out_.get(), data, size)) {
        }
    }
    bool receive(const Side& side, char* data, std::size_t size) { return read_full(side, ping_in_.get(), data, size); }
    void flood(const Side& side, const char* data, std::size_t size)
    {
        while (write_full(side, echo_out_.get(), data, size)) {
        }
    }

protected:
    Fd ping_out_, ping_in_;  // the measuring side writes and reads these
    Fd echo_in_, echo_out_;  // the partner reads and writes these
};

std::size_t pipe_capacity(int fd)
{
    const int size = fcntl(fd, F_GETPIPE_SZ);
    return size > 0 ? static_cast<std::size_t>(size) : 65536;
}

// A pipe each way.
class PipeLink : public StreamLink {
public:
    std::string make()
    {
        int there[2], back[2];
        if (pipe2(there, O_CLOEXEC) != 0)
            return failure("pipe");
        echo_in_.reset(there[0]);
        ping_out_.reset(there[1]);
        if (pipe2(back, O_CLOEXEC) != 0)
            return failure("pipe");
        ping_in_.reset(back[0]);
        echo_out_.reset(back[1]);
        return {};
    }
    bool open_measuring_side(const Side&) { return true; }
    bool open_partner_side(const Side&) { return true; }
    std::size_t capacity() const { return pipe_capacity(ping_in_.get()); }
};

// Two FIFOs in the private directory, "there" and "back", opened by each side in the same
// order so that neither waits for ever on the other.
class FifoLink : public StreamLink {
public:
    FifoLink() = default;
    FifoLink(const FifoLink&) = delete;
    FifoLink& operator=(const FifoLink&) = delete;
    ~FifoLink()
    {
        for (const auto& file : {there_, back_})
            if (!file.empty())
                scratch::forget_file(file);
    }

    std::string make()
    {
        there_ = scratch::new_fifo("there");
        if (there_.empty())
            return failure("mkfifo");
        back_ = scratch::new_fifo("back");
        return back_.empty() ? failure("mkfifo") : std::string();
    }
    bool open_measuring_side(const Side& side)
    {
        ping_out_.reset(open_patiently(side, there_, O_WRONLY));
        if (!ping_out_.valid())
            return false;
        ping_in_.reset(open_patiently(side, back_, O_RDONLY));
        return ping_in_.valid();
    }
    bool open_partner_side(const Side& side)
    {
        echo_in_.reset(open_patiently(side, there_, O_RDONLY));
        if (!echo_in_.valid())
            return false;
        echo_out_.reset(open_patiently(side, back_, O_WRONLY));
        return echo_out_.valid();
    }
    std::size_t capacity() const { return pipe_capacity(ping_in_.get()); }

private:
    std::string there_, back_;
};

// Both ends of one connected socket, each used for reading and writing: the kernel holds
// what one end sent until the other reads it, up to the sender's SO_SNDBUF.
std::size_t socket_capacity(int fd)
{
    int sent = 0, received = 0;
    socklen_t length = sizeof sent;
    getsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sent, &length);
    length = sizeof received;
    getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &received, &length);
    return static_cast<std::size_t>(std::max(0, sent) + std::max(0, received));
}

class SocketPairLink : public StreamLink {
public:
    std::string make()
    {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return failure("socketpair");
        ping_out_.reset(ends[0]);
        ping_in_.reset(fcntl(ends[0], F_DUPFD_CLOEXEC, 0));
        echo_in_.reset(ends[1]);
        echo_out_.reset(fcntl(ends[1], F_DUPFD_CLOEXEC, 0));
        return ping_in_.valid() && echo_out_.valid() ? std::string() : failure("dup");
    }
    bool open_measuring_side(const Side&) { return true; }
    bool open_partner_side(const Side&) { return true; }
    std::size_t capacity() const { return socket_capacity(ping_in_.get()); }
};

// A socket file in the private directory: the measuring side accepts, the partner connects.
class NamedSocketLink : public StreamLink {
public:
    NamedSocketLink() = default;
    NamedSocketLink(const NamedSocketLink&) = delete;
    NamedSocketLink& operator=(const NamedSocketLink&) = delete;
    ~NamedSocketLink()
    {
        if (!file_.empty())
            scratch::forget_file(file_);
    }

    std::string make()
    {
        listener_.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!listener_.valid())
            return failure("socket");
        file_ = scratch::bind_in_directory(listener_.get(), "socket");
        if (file_.empty())
            return failure("bind");
        return listen(listener_.get(), 1) == 0 ? std::string() : failure("listen");
    }
    bool open_measuring_side(const Side& side)
    {
        ping_out_.reset(patiently(side.patience, [&] { return accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC); }));
        listener_.reset();
        if (!ping_out_.valid())
            return false;
        ping_in_.reset(fcntl(ping_out_.get(), F_DUPFD_CLOEXEC, 0));
        return ping_in_.valid();
    }
    bool open_partner_side(const Side& side)
    {
        Fd connected(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, file_.c_str(), file_.size() + 1);
        if (!connected.valid() || patiently(side.patience, [&] {
                return connect(connected.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
            }) != 0)
            return false;
        echo_out_.reset(fcntl(connected.get(), F_DUPFD_CLOEXEC, 0));
        echo_in_ = std::move(connected);
        return echo_out_.valid();
    }
    // In a partner process: the listening socket is the measuring side's too.
    void drop_measuring_side()
    {
        listener_.reset();
        StreamLink::drop_measuring_side();
    }
    void finish()
    {
        listener_.reset();
        StreamLink::finish();
    }

private:
    Fd listener_;
    std::string file_;
};

// --- Links through one shared System V object: both sides use it as it is ---------------------

class SharedLink {
public:
    bool open_measuring_side(const Side&) { return true; }
    bool open_partner_side(const Side&) { return true; }
    void drop_measuring_side() {}
    void drop_partner_side() {}
};

// A message queue: pings of type 1, answers of type 2.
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
    bool ping(const Side& side, char* data, std::size_t size)
    {
        *reinterpret_cast<long*>(data) = 1;
        return send(side, data, size) && receive(side, data, size, 2);
    }
    void echo(const Side& side, char* data, std::size_t size)
    {
        while (receive(side, data, size, 1)) {
            *reinterpret_cast<long*>(data) = 2;
            if (!send(side, data, size))
                return;
        }
    }
    bool receive(const Side& side, char* data, std::size_t size) { return receive(side, data, size, 2); }
    void flood(const Side& side, char* data, std::size_t size)
    {
        *reinterpret_cast<long*>(data) = 2;
        while (send(side, data, size)) {
        }
    }
    // msg_qbytes: the bytes the queue holds before a sender waits.
    std::size_t capacity() const
    {
        msqid_ds state{};
        return msgctl(id_, IPC_STAT, &state) == 0 ? static_cast<std::size_t>(state.msg_qbytes) : 16384;
    }

private:
    bool send(const Side& side, char* data, std::size_t size)
    {
        return patiently(side.patience, [&] { return msgsnd(id_, data, size, 0); }) == 0;
    }
    bool receive(const Side& side, char* data, std::size_t size, long type)
    {
        return patiently(side.patience, [&] { return msgrcv(id_, data, size, type, 0); }) == static_cast<ssize_t>(size);
    }

    int id_ = -1;
    key_t key_ = 0;
};

// Two semaphores: the measuring side raises 0 and waits on 1, the partner the reverse.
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
    // Removing the set makes the partner's semop fail (EIDRM), and it stops.
    void finish()
    {
        if (id_ >= 0)
            scratch::forget_semaphores(key_);
        id_ = -1;
    }

    bool ping(const Side& side, char*, std::size_t) { return op(side, up0_) && op(side, down1_); }
    void echo(const Side& side, char*, std::size_t)
    {
        while (op(side, down0_) && op(side, up1_)) {
        }
    }

private:
    bool op(const Side& side, sembuf& change)
    {
        return patiently(side.patience, [&] { return semop(id_, &change, 1); }) == 0;
    }

    int id_ = -1;
    key_t key_ = 0;
    sembuf up0_{0, 1, 0}, down0_{0, -1, 0}, up1_{1, 1, 0}, down1_{1, -1, 0};
};

// --- Signals: SIGUSR1 each way ------------------------------------------------------------------

// SIGUSR1 is blocked in the measuring thread for as long as a signal link lives, and so in its
// partner thread or process, which start meanwhile: one that arrives early waits as pending
// and none is lost. It is open only inside sigsuspend, and sigwaitinfo takes it while
// blocked. Outside these figures the main thread and the partner threads leave it open, so
// that a SIGUSR1 from outside the run ends it at once.
// The handler counts in a thread_local: in a program (not a library loaded later) that is a
// fixed offset from the thread pointer, which a handler may read and write. A SIGUSR1 from
// outside is no ping: it ends the run (scratch::end_run).
thread_local volatile sig_atomic_t pings_received = 0;
void on_ping(int sig, siginfo_t* info, void*)
{
    if (scratch::from_outside(sig, *info)) {
        scratch::end_run(sig);
        return;
    }
    pings_received = pings_received + 1;
}

class SignalLink {
public:
    explicit SignalLink(bool with_handler) : with_handler_(with_handler)
    {
        sigemptyset(&awaited_);
        sigaddset(&awaited_, SIGUSR1);
        pthread_sigmask(SIG_BLOCK, &awaited_, &mask_before_);
    }
    SignalLink(const SignalLink&) = delete;
    SignalLink& operator=(const SignalLink&) = delete;
    // A reply the figure gave up waiting for may still be pending, from a partner now gone: it
    // is taken before SIGUSR1 is let in again. Anything else pending came from outside.
    ~SignalLink()
    {
        const timespec none{0, 0};
        siginfo_t info{};
        while (sigtimedwait(&awaited_, &info, &none) == SIGUSR1)
            if (info.si_pid != partner_ && scratch::from_outside(SIGUSR1, info))
                scratch::end_run(SIGUSR1);
        pthread_sigmask(SIG_SETMASK, &mask_before_, nullptr);
    }

    std::string make() { return {}; }
    bool open_measuring_side(const Side& side)
    {
        partner_ = side.other.is_thread ? 0 : side.other.pid;
        return waiting_mask(measuring_waits_);
    }
    bool open_partner_side(const Side&) { return waiting_mask(partner_waits_); }
    void drop_measuring_side() {}
    void drop_partner_side() {}
    // A partner thread is told to stop by the caller; a partner process is killed.
    void finish() {}

    bool ping(const Side& side, char*, std::size_t) { return send(side.other) && wait(side, measuring_waits_); }
    void echo(const Side& side, char*, std::size_t)
    {
        while (wait(side, partner_waits_) && send(side.other)) {
        }
    }

private:
    static bool send(const Peer& peer)
    {
        return peer.is_thread ? pthread_kill(peer.thread, SIGUSR1) == 0 : kill(peer.pid, SIGUSR1) == 0;
    }
    // Each side waits with its own thread's mask, less SIGUSR1.
    static bool waiting_mask(sigset_t& mask)
    {
        pthread_sigmask(SIG_SETMASK, nullptr, &mask);
        sigdelset(&mask, SIGUSR1);
        return true;
    }
    bool wait(const Side& side, const sigset_t& while_waiting)
    {
        if (!with_handler_) {
            // A SIGUSR1 from outside ends the run (or, in a partner thread, is handed to the
            // main thread, which ends it); it is not the ping awaited.
            for (;;) {
                siginfo_t info{};
                if (patiently(side.patience, [&] { return sigwaitinfo(&awaited_, &info); }) != SIGUSR1)
                    return false;
                if (!scratch::from_outside(SIGUSR1, info))
                    return true;
                scratch::end_run(SIGUSR1);
            }
        }
        // sigsuspend returns after any handler: the ping's, or the tick's.
        const sig_atomic_t before = pings_received;
        std::int64_t interrupted_first = 0;
        while (pings_received == before) {
            sigsuspend(&while_waiting);
            if (pings_received != before)
                break;
            if (interrupted_first == 0)
                interrupted_first = now_ns();
            if (!side.patience.lasts(interrupted_first))
                return false;
        }
        return true;
    }

    bool with_handler_;
    sigset_t awaited_, measuring_waits_, partner_waits_, mask_before_;
    pid_t partner_ = 0;  // the partner process, once the measuring side is open
};

// --- Running the two sides ----------------------------------------------------------------------

// Runs partner() in a new thread, with the signals that end a run blocked there, so that the
// main thread is the one whose handler cleans up. SIGALRM stays open (it interrupts the
// partner's waits), and SIGUSR1 as the main thread has it (blocked in the signal figures);
// their handlers hand one from outside on to the main thread.
template <class Fn>
bool start_thread(pthread_t& thread, Fn& partner)
{
    sigset_t old;
    pthread_sigmask(SIG_SETMASK, nullptr, &old);
    const sigset_t ending = scratch::ending_signals();
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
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

// Runs measure(link, side) on the measuring side, with the ticks that bound its waits; says
// why it failed, or nothing.
template <Link L, class MeasureLoop>
std::string measure_with_ticks(L& link, Side& side, MeasureLoop& measure)
{
    const Ticker ticker;
    if (!ticker.started())
        return failure("timer_create");
    if (link.open_measuring_side(side) && measure(link, side))
        return {};
    const std::string error = errno == 0 ? std::string("the exchange ended early") : failure("the exchange");
    // A partner that died closed its descriptors before it became a zombie that waitid
    // sees: end of file or a broken pipe can come first, by a moment.
    const std::int64_t until = now_ns() + 200'000'000;
    do {
        if (!side.patience.lasts(now_ns()))
            return side.patience.why();
        const timespec pause{0, 2'000'000};
        nanosleep(&pause, nullptr);
    } while (now_ns() < until);
    return error;
}

// Makes the link, starts the partner (a process or a thread) running partner_loop(link, side)
// on its CPU, opens the measuring side and runs measure(link, side), then ends the partner.
// Returns the empty string or why it failed.
template <Link L, class PartnerLoop, class MeasureLoop>
std::string exchange(Context& context, L& link, bool threads, PartnerLoop partner_loop, MeasureLoop measure)
{
    if (std::string error = link.make(); !error.empty())
        return error;
    const int partner_cpu = context.partner_cpu;
    if (!threads) {
        const pid_t parent = getpid();
        const pid_t pid = scratch::fork_partner();
        if (pid < 0)
            return failure("fork");
        if (pid == 0) {
            pin_to(partner_cpu);
            link.drop_measuring_side();
            Side side{Patience::endless(), Peer{parent, {}, false}};
            if (!link.open_partner_side(side))
                _exit(1);
            partner_loop(link, side);
            _exit(0);
        }
        link.drop_partner_side();
        Side side{Patience::while_process_runs(pid), Peer{pid, {}, false}};
        const std::string error = measure_with_ticks(link, side, measure);
        link.finish();
        scratch::reap_child(pid, true);
        return error;
    }
    std::atomic<bool> stop{false}, ended{false};
    const pthread_t measurer = pthread_self();
    auto partner = [&] {
        pin_to(partner_cpu);
        Side side{Patience::until_stopped(stop), Peer{0, measurer, true}};
        if (link.open_partner_side(side))
            partner_loop(link, side);
        ended.store(true);
    };
    pthread_t thread;
    if (!start_thread(thread, partner))
        return failure("pthread_create");
    Side side{Patience::while_thread_runs(ended), Peer{0, thread, true}};
    const std::string error = measure_with_ticks(link, side, measure);
    link.finish();
    // The partner thread is told to stop, and interrupted until it has: a kick that lands just
    // before it enters a wait is followed by another.
    stop.store(true);
    while (!ended.load()) {
        pthread_kill(thread, SIGALRM);
        const timespec pause{0, 5'000'000};
        nanosleep(&pause, nullptr);
    }
    pthread_join(thread, nullptr);
    return error;
}

// A buffer for one message: a long in front for the queue's message type, then the bytes.
std::vector<long> message_buffer(std::size_t size) { return std::vector<long>(2 + size / sizeof(long)); }

template <Link L>
std::string round_trip(Context& context, const Plan& plan, L& link, std::size_t size, bool threads)
{
    auto partner_buffer = message_buffer(size), measuring_buffer = message_buffer(size);
    char* partner_data = reinterpret_cast<char*>(partner_buffer.data());
    char* measuring_data = reinterpret_cast<char*>(measuring_buffer.data());
    return exchange(
        context, link, threads, [&](L& l, const Side& side) { l.echo(side, partner_data, size); },
        [&](L& l, const Side& side) {
            return take_samples(context.samples, plan, 1, [&] { return l.ping(side, measuring_data, size); });
        });
}

// One throughput sample receives at least twice what the kernel holds between the sides, so
// that the sender has to be waited for within every sample and its cost is in the figure; and
// at least 8 messages.
std::size_t batch_of(std::size_t size, std::size_t capacity)
{
    return std::max<std::size_t>(8, (2 * capacity + size - 1) / size);
}

template <OneWayLink L>
std::string throughput(Context& context, const Plan& plan, L& link, std::size_t size, std::size_t& batch)
{
    auto partner_buffer = message_buffer(size), measuring_buffer = message_buffer(size);
    char* partner_data = reinterpret_cast<char*>(partner_buffer.data());
    char* measuring_data = reinterpret_cast<char*>(measuring_buffer.data());
    return exchange(
        context, link, false, [&](L& l, const Side& side) { l.flood(side, partner_data, size); },
        [&](L& l, const Side& side) {
            batch = batch_of(size, l.capacity());
            return take_samples(context.samples, plan, static_cast<double>(batch), [&] {
                for (std::size_t i = 0; i < batch; ++i)
                    if (!l.receive(side, measuring_data, size))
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

// A round-trip job for a link made fresh each time.
template <Link L, class... Args>
Job round_trip_job(Figure figure, Args... args)
{
    const std::size_t size = figure.bytes;
    const bool threads = figure.threads;
    return {std::move(figure), [=](Context& context, const Plan& plan) {
                L link(args...);
                return round_trip(context, plan, link, size, threads);
            }};
}

template <OneWayLink L>
Job throughput_job(Figure figure)
{
    const std::size_t size = figure.bytes;
    return {std::move(figure), [=](Context& context, const Plan& plan) {
                L link;
                std::size_t batch = 0;
                std::string error = throughput(context, plan, link, size, batch);
                context.batch = batch;
                return error;
            }};
}

}  // namespace

void handle_pings()
{
    struct sigaction action {};
    action.sa_sigaction = on_ping;
    action.sa_flags = SA_SIGINFO;
    action.sa_mask = scratch::signals_that_may_end();
    sigaction(SIGUSR1, &action, nullptr);
    // Open in the main thread (should it come blocked from the parent: it is the run's own),
    // but inside the signal figures, which block it while they last.
    sigset_t ping;
    sigemptyset(&ping);
    sigaddset(&ping, SIGUSR1);
    pthread_sigmask(SIG_UNBLOCK, &ping, nullptr);
}

void add_exchange_jobs(std::vector<Job>& jobs)
{
    for (bool threads : {false, true}) {
        for (std::size_t size : {block, page}) {
            jobs.push_back(round_trip_job<PipeLink>(describe("pipe", "", Measure::round_trip, size, threads)));
            jobs.push_back(round_trip_job<FifoLink>(describe("fifo", "", Measure::round_trip, size, threads)));
            jobs.push_back(round_trip_job<SocketPairLink>(describe("unix_socket", "socketpair", Measure::round_trip, size, threads)));
            jobs.push_back(round_trip_job<NamedSocketLink>(describe("unix_socket", "named", Measure::round_trip, size, threads)));
            jobs.push_back(round_trip_job<QueueLink>(describe("msgqueue", "", Measure::round_trip, size, threads)));
        }
        jobs.push_back(round_trip_job<SemaphoreLink>(describe("semaphore", "", Measure::round_trip, 0, threads)));
        for (bool with_handler : {true, false})
            jobs.push_back(round_trip_job<SignalLink>(
                describe("signal", with_handler ? "handler" : "sigwaitinfo", Measure::round_trip, 0, threads), with_handler));
    }

    for (std::size_t size : {block, page, large}) {
        jobs.push_back(throughput_job<PipeLink>(describe("pipe", "", Measure::throughput, size)));
        jobs.push_back(throughput_job<FifoLink>(describe("fifo", "", Measure::throughput, size)));
        jobs.push_back(throughput_job<SocketPairLink>(describe("unix_socket", "socketpair", Measure::throughput, size)));
        Figure queue = describe("msgqueue", "", Measure::throughput, size);
        if (const std::size_t limit = queue_message_limit(); size > limit)
            jobs.push_back({with_reason(std::move(queue), "msgmax is " + std::to_string(limit) + " bytes"), nullptr});
        else
            jobs.push_back(throughput_job<QueueLink>(std::move(queue)));
    }
}
