// Timers: one-second timers caught by a handler, and argument-chosen timers that end their
// program by the signal's default action.
#include "harness.hpp"
#include "emulator.hpp"

#include <csignal>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <unistd.h>
#include <vector>

using namespace harness;

namespace {

using Clock = std::chrono::steady_clock;

class Timers : public SuiteTest {};

// --- One-second timers with a handler ----------------------------------------------------

struct CatchCase {
    const char* name;
    const char* program;
    int signal;        // the timer's signal
    const char* line;  // what the handler prints
};

const CatchCase alarm_catch{"alarm_catch", "alarm_catch", SIGALRM, "Signal SIGALRM has been caught!"};
const CatchCase real_catch{"timer_real_catch", "timer_real_catch", SIGALRM, "Signal SIGALRM has been caught!"};
const CatchCase virtual_catch{"timer_virtual_catch", "timer_virtual_catch", SIGVTALRM,
                              "Signal SIGAVTALRM has been caught!"};
const CatchCase prof_catch{"timer_prof_catch", "timer_prof_catch", SIGPROF, "Signal SIGPROF has been caught!"};

class TimersCatch : public SuiteTest, public ::testing::WithParamInterface<CatchCase> {};

TEST_P(TimersCatch, OnATerminalPrintsItsLineAfterOneSecond)
{
    const CatchCase& c = GetParam();
    Options options;
    options.in = options.out = options.err = Io::terminal;
    const auto started = Clock::now();
    Process program = start(c.program, options);

    // Not before one second: of wall-clock time, or of the process's own processor time,
    // which cannot pass faster. Later only when other work holds the processor: on a busy
    // machine a second of processor time can take many seconds by the clock.
    EXPECT_EQ(program.wait(60s), exited(0));
    EXPECT_GE(Clock::now() - started, 950ms);
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), std::string(c.line) + "\n");
}

TEST_P(TimersCatch, RedirectedTheLineIsDiscardedAndArgumentsChangeNothing)
{
    const CatchCase& c = GetParam();
    Options options;
    options.args = {"2", "extra"};
    const auto started = Clock::now();
    Process program = start(c.program, options);

    EXPECT_EQ(program.wait(60s), exited(0));
    EXPECT_GE(Clock::now() - started, 950ms);
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, TimersCatch,
    ::testing::Values(alarm_catch, real_catch, virtual_catch, prof_catch), case_name);

// A processor the test may use: the last one of its affinity mask.
int last_allowed_cpu()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    for (unsigned cpu = CPU_SETSIZE; cpu-- > 0;)
        if (CPU_ISSET(cpu, &allowed))
            return static_cast<int>(cpu);
    return 0;
}

// Starts a command bound to one processor (taskset, then the command itself in the same process).
Process start_on_cpu(const fs::path& dir, int cpu, std::vector<std::string> command, Options options = {})
{
    options.cwd = dir.string();
    options.args = {"-c", std::to_string(cpu)};
    options.args.insert(options.args.end(), command.begin(), command.end());
    return Process::start("/usr/bin/taskset", std::move(options));
}

// Processor time, user and system, that an ended but unreaped process used, in seconds.
double cpu_seconds(pid_t pid)
{
    const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long user = 0, system = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {  // field 3 is the state
        if (i == 14)
            user = std::stol(field);
        if (i == 15)
            system = std::stol(field);
    }
    return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The real timer counts wall-clock time; the virtual and profiling timers count only the
// processor time of their own process. Bound to one processor together with a spinning
// competitor, the four spinners share it: the real timer fires after one second although its
// process has had only a share of that second, while the other two need one second of their
// own processor time and so a good deal longer by the clock. The kernel's accounting of each
// ended process says how much processor time it had.
TEST_F(Timers, UnderLoadVirtualAndProfilingTimersWaitForTheirOwnProcessorTime)
{
    const int cpu = last_allowed_cpu();
    Options quiet;
    quiet.in = Io::null;
    Process competitor = start_on_cpu(dir, cpu, {"/bin/sh", "-c", "echo spinning; while :; do :; done"}, quiet);
    ASSERT_TRUE(competitor.wait_for_out("spinning\n"));

    // The real timer starts first: when it fires, the other two have run for less than a
    // second by the clock, and so have had less than a second of processor time, however
    // slowly the processes were started.
    const auto started = Clock::now();
    Process real_timer = start_on_cpu(dir, cpu, emulated(program_path("timer_real_catch")), quiet);
    Process virtual_timer = start_on_cpu(dir, cpu, emulated(program_path("timer_virtual_catch")), quiet);
    Process prof_timer = start_on_cpu(dir, cpu, emulated(program_path("timer_prof_catch")), quiet);

    ASSERT_EQ(real_timer.wait(30s), exited(0));
    EXPECT_GE(Clock::now() - started, 950ms);
    EXPECT_LT(cpu_seconds(real_timer.pid()), 0.8) << "the real timer should not wait for processor time";
    EXPECT_TRUE(virtual_timer.running()) << "the virtual timer fired before its process had a second";
    EXPECT_TRUE(prof_timer.running()) << "the profiling timer fired before its process had a second";

    // The timers count processor time sampled at the scheduler's ticks, while /proc reports
    // the precise run time: on a shared processor the two differ by a tenth or more, so the
    // check asks for a clear majority of the second, not the second itself.
    for (Process* program : {&virtual_timer, &prof_timer}) {
        ASSERT_EQ(program->wait(60s), exited(0));
        EXPECT_GE(Clock::now() - started, 2s);
        EXPECT_GE(cpu_seconds(program->pid()), 0.6);
    }
}

// --- Argument-chosen timers without a handler --------------------------------------------

struct ArgCase {
    std::string name;
    const char* program;
    std::string argument;
    int signal;  // the timer's signal, which ends the program
};

const ArgCase real_arg{"timer_real_arg", "timer_real_arg", "", SIGALRM};
const ArgCase virtual_arg{"timer_virtual_arg", "timer_virtual_arg", "", SIGVTALRM};
const ArgCase prof_arg{"timer_prof_arg", "timer_prof_arg", "", SIGPROF};

ArgCase with_argument(ArgCase c, const std::string& argument, const std::string& suffix)
{
    c.argument = argument;
    c.name += "_" + suffix;
    return c;
}

class TimersArgTenMicroseconds : public SuiteTest, public ::testing::WithParamInterface<ArgCase> {};

// Ended long before a ten-second timer could have fired.
TEST_P(TimersArgTenMicroseconds, KilledByItsSignalAlmostAtOnce)
{
    const ArgCase& c = GetParam();
    Options options;
    options.args = {c.argument};
    const auto started = Clock::now();
    Process program = start(c.program, options);
    EXPECT_EQ(program.wait(30s), killed_by(c.signal));
    EXPECT_LT(Clock::now() - started, 10s);
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, TimersArgTenMicroseconds,
    ::testing::Values(with_argument(real_arg, "2", "2"), with_argument(virtual_arg, "2", "2"),
                      with_argument(prof_arg, "2", "2"), with_argument(real_arg, "25", "25"),
                      with_argument(virtual_arg, "2000000", "2000000"), with_argument(prof_arg, "21", "21")),
    case_name);

class TimersArgTenSeconds : public SuiteTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(TimersArgTenSeconds, KilledByItsSignalAfterTenSeconds)
{
    const ArgCase& c = GetParam();
    Options options;
    options.args = {c.argument};
    const auto started = Clock::now();
    Process program = start(c.program, options);
    // Ten seconds of wall-clock time, or of the process's own processor time, which under
    // load takes longer.
    EXPECT_EQ(program.wait(150s), killed_by(c.signal));
    EXPECT_GE(Clock::now() - started, 10s);
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), "");
    EXPECT_EQ(program.err(), "");
}

INSTANTIATE_TEST_SUITE_P(Programs, TimersArgTenSeconds,
    ::testing::Values(with_argument(real_arg, "1", "1"), with_argument(virtual_arg, "1", "1"),
                      with_argument(prof_arg, "1", "1")),
    case_name);

struct UsageCase {
    std::string name;
    const char* program;
    std::vector<std::string> args;
};

std::vector<UsageCase> usage_cases()
{
    const std::vector<std::pair<std::string, std::vector<std::string>>> refused{
        {"no_argument", {}},
        {"two_arguments", {"1", "2"}},
        {"empty_argument", {""}},
        {"digit_3", {"3"}},
        {"letter_before_2", {"x2"}},
        {"minus_1", {"-1"}},
        {"blank_before_2", {" 2"}},
    };
    std::vector<UsageCase> cases;
    for (const char* program : {"timer_real_arg", "timer_virtual_arg", "timer_prof_arg"})
        for (const auto& [name, args] : refused)
            cases.push_back({std::string(program) + "_" + name, program, args});
    return cases;
}

class TimersArgUsage : public SuiteTest, public ::testing::WithParamInterface<UsageCase> {};

// No timer is armed and the program does not spin: it ends at once, with status 0; the
// usage line shows on a terminal and is discarded with the buffer when redirected.
TEST_P(TimersArgUsage, RefusedArgumentsGiveTheUsageLineAndStatus0)
{
    const UsageCase& c = GetParam();
    Options on_terminal;
    on_terminal.args = c.args;
    on_terminal.in = on_terminal.out = on_terminal.err = Io::terminal;
    const Result shown = run(c.program, on_terminal);
    EXPECT_EQ(shown.exit, exited(0));
    EXPECT_EQ(shown.out, "Pass 1 for 10s timer or 2 for 10us timer\n");

    Options redirected;
    redirected.args = c.args;
    const Result discarded = run(c.program, redirected);
    EXPECT_EQ(discarded.exit, exited(0));
    EXPECT_EQ(discarded.out, "");
    EXPECT_EQ(discarded.err, "");
}

INSTANTIATE_TEST_SUITE_P(Programs, TimersArgUsage, ::testing::ValuesIn(usage_cases()), case_name);

// --- Hostile start-up --------------------------------------------------------------------

// What a parent leaves the program: its timer's signal blocked or ignored (both survive
// exec), or, through strace, a setitimer call that fails.
enum class Hostile { signal_blocked, signal_ignored, setitimer_refused };

struct HostileTimerCase {
    std::string name;
    const char* program;
    std::vector<std::string> args;
    int signal;
    Hostile state;
    Exit end;
    std::string shown;  // the whole screen at the end
};

std::vector<HostileTimerCase> hostile_timer_cases()
{
    std::vector<HostileTimerCase> cases;
    // Without a handler, only the signal's default action ends the busy loop: a program that
    // left its signal blocked or ignored would spin for ever.
    for (const ArgCase& c : {real_arg, virtual_arg, prof_arg}) {
        cases.push_back({c.name + "_2_blocked", c.program, {"2"}, c.signal, Hostile::signal_blocked,
                         killed_by(c.signal), ""});
        cases.push_back({c.name + "_2_ignored", c.program, {"2"}, c.signal, Hostile::signal_ignored,
                         killed_by(c.signal), ""});
        cases.push_back({c.name + "_2_refused", c.program, {"2"}, c.signal, Hostile::setitimer_refused, exited(1),
                         "Error while setting an interval timer!: Invalid argument\n"});
    }
    // With a handler, a signal left blocked would stay pending while the program spins.
    for (const CatchCase& c : {alarm_catch, real_catch, virtual_catch, prof_catch})
        cases.push_back({std::string(c.name) + "_blocked", c.program, {}, c.signal, Hostile::signal_blocked,
                         exited(0), std::string(c.line) + "\n"});
    return cases;
}

class TimersHostileStart : public SuiteTest, public ::testing::WithParamInterface<HostileTimerCase> {};

TEST_P(TimersHostileStart, TheProgramStillEnds)
{
    const HostileTimerCase& c = GetParam();
    Options options;
    options.in = options.out = options.err = Io::terminal;
    std::string exe = c.program;
    switch (c.state) {
    case Hostile::signal_blocked:
        options.blocked_signals = {c.signal};
        break;
    case Hostile::signal_ignored:
        options.ignored_signals = {c.signal};
        break;
    case Hostile::setitimer_refused: {
        SKIP_UNDER_EMULATOR(watched_from_outside);  // strace would refuse the emulator's setitimer
        SKIP_UNLESS_STRACE();
        exe = strace;
        options.args = {"-o", "/dev/null", "-e", "trace=setitimer", "-e", "inject=setitimer:error=EINVAL",
                        program_path(c.program)};
        break;
    }
    }
    options.args.insert(options.args.end(), c.args.begin(), c.args.end());
    Process program = start(exe, options);
    // Ten microseconds or one second of the timer; much more only on a loaded machine.
    EXPECT_EQ(program.wait(60s), c.end);
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Programs, TimersHostileStart, ::testing::ValuesIn(hostile_timer_cases()), case_name);

}  // namespace
