// How long one side of an exchange goes on waiting for the other.
//
// Every wait of an exchange is a blocking call (read, msgrcv, semop, sigsuspend, open of a
// FIFO, accept, ...) that a signal interrupts: the measuring thread gets SIGALRM every
// 100 ms from a Ticker while an exchange runs, and a partner thread gets it from the
// measuring side when it is to stop. The handler does nothing and is installed without
// SA_RESTART, so the call fails with EINTR; the side then asks its Patience whether to call
// again. So no wait outlasts a partner that died, never started, or stopped answering.
#pragma once

#include "clock.hpp"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <string>
#include <sys/types.h>

class Patience {
public:
    // A partner process: waits for ever (it dies with the measuring process).
    static Patience endless() { return {}; }
    // A partner thread: waits until the measuring side sets stop.
    static Patience until_stopped(const std::atomic<bool>& stop);
    // The measuring side: waits while its partner process runs, and while one wait has
    // lasted less than quiet_limit_ns.
    static Patience while_process_runs(pid_t partner);
    // The measuring side: waits until its partner thread has ended, and as above.
    static Patience while_thread_runs(const std::atomic<bool>& ended);

    // Whether to wait on, in a wait that was first interrupted at the given moment
    // (CLOCK_MONOTONIC, ns); when not, why() says why.
    bool lasts(std::int64_t interrupted_first) const;
    const std::string& why() const { return why_; }

    // A partner alive but silent for this long in one wait has hung (or was stopped): no
    // figure waits that long for one message, even on a loaded machine under the sanitizers.
    static constexpr std::int64_t quiet_limit_ns = 30'000'000'000;

private:
    pid_t partner_ = 0;
    const std::atomic<bool>* flag_ = nullptr;  // stop, or the partner thread's end
    bool measuring_ = false;
    mutable std::string why_;
};

// Calls call() again while it fails with EINTR and the patience lasts; returns its last
// result. The clock is read only once a call has been interrupted, never in the measured path.
template <class Call>
auto patiently(const Patience& patience, Call&& call)
{
    std::int64_t interrupted_first = 0;
    for (;;) {
        const auto result = call();
        if (result != -1 || errno != EINTR)
            return result;
        if (interrupted_first == 0)
            interrupted_first = now_ns();
        if (!patience.lasts(interrupted_first))
            return result;
    }
}

// SIGALRM every 100 ms to the thread that made it, for as long as it lives.
class Ticker {
public:
    Ticker();
    ~Ticker();
    Ticker(const Ticker&) = delete;
    Ticker& operator=(const Ticker&) = delete;
    bool started() const { return started_; }

private:
    timer_t timer_{};
    bool started_ = false;
};

// The handler of SIGALRM: nothing, without SA_RESTART, but for a SIGALRM from outside the
// run, which ends it. Set up by main, after scratch::handle_ending_signals.
void handle_ticks();
