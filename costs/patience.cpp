#include "patience.hpp"

#include "scratch.hpp"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

// glibc 2.36 names the member only through the union.
#ifndef sigev_notify_thread_id
#define sigev_notify_thread_id _sigev_un._tid
#endif

namespace {

// The tick of the run's own timer, or a kick to a partner thread, does nothing but interrupt
// the wait it lands in; a SIGALRM from outside ends the run.
void on_tick(int sig, siginfo_t* info, void*)
{
    if (scratch::from_outside(sig, *info))
        scratch::end_run(sig);
}

std::string how_it_ended(const siginfo_t& info)
{
    if (info.si_code == CLD_EXITED)
        return "the partner process ended with status " + std::to_string(info.si_status) +
               (info.si_status == 1 ? " (it could not open its side)" : "");
    return std::string("the partner process was killed by signal ") + std::to_string(info.si_status) + " (" +
           strsignal(info.si_status) + ")";
}

// What /proc says a partner process is doing (" (stopped)", " (running)"), for the message of
// one that went silent; empty for a thread or when it cannot be read.
std::string state_of(pid_t pid)
{
    if (pid <= 0)
        return {};
    std::FILE* file = std::fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "re");
    if (file == nullptr)
        return {};
    char text[512] = {};
    const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
    std::fclose(file);
    const char* end = std::strrchr(text, ')');  // the name, in parentheses, may hold anything
    if (n == 0 || end == nullptr || end[1] == '\0')
        return {};
    switch (end[2]) {
    case 'R': return " (running)";
    case 'S': return " (sleeping)";
    case 'D': return " (in an uninterruptible wait)";
    case 'T': return " (stopped)";
    case 't': return " (stopped by a tracer)";
    default: return std::string(" (state ") + end[2] + ")";
    }
}

}  // namespace

Patience Patience::until_stopped(const std::atomic<bool>& stop)
{
    Patience patience;
    patience.flag_ = &stop;
    return patience;
}

Patience Patience::while_process_runs(pid_t partner)
{
    Patience patience;
    patience.partner_ = partner;
    patience.measuring_ = true;
    return patience;
}

Patience Patience::while_thread_runs(const std::atomic<bool>& ended)
{
    Patience patience;
    patience.flag_ = &ended;
    patience.measuring_ = true;
    return patience;
}

bool Patience::lasts(std::int64_t interrupted_first) const
{
    const int saved = errno;
    if (partner_ > 0) {
        // WNOWAIT: the partner stays a zombie for the caller to reap.
        siginfo_t info{};
        if (waitid(P_PID, static_cast<id_t>(partner_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
            why_ = how_it_ended(info);
    }
    if (why_.empty() && flag_ != nullptr && flag_->load())
        why_ = measuring_ ? "the partner thread ended before the measurement did" : "told to stop";
    if (why_.empty() && measuring_ && now_ns() - interrupted_first > quiet_limit_ns)
        why_ = "the partner, still there" + state_of(partner_) + ", sent nothing for 30 s";
    errno = saved;
    return why_.empty();
}

Ticker::Ticker()
{
    sigevent event{};
    event.sigev_notify = SIGEV_THREAD_ID;
    event.sigev_signo = SIGALRM;
    event.sigev_notify_thread_id = gettid();
    if (timer_create(CLOCK_MONOTONIC, &event, &timer_) != 0)
        return;
    started_ = true;
    const itimerspec every{{0, 100'000'000}, {0, 100'000'000}};
    timer_settime(timer_, 0, &every, nullptr);
}

Ticker::~Ticker()
{
    if (started_)
        timer_delete(timer_);
}

void handle_ticks()
{
    struct sigaction action {};
    action.sa_sigaction = on_tick;
    action.sa_mask = scratch::signals_that_may_end();
    action.sa_flags = SA_SIGINFO;  // no SA_RESTART: the interrupted call fails with EINTR
    sigaction(SIGALRM, &action, nullptr);
}
