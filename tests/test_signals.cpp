// Signals: handlers installed with signal() and sigaction(), SIGINT ignored then caught, one
// process stopping another with SIGSTOP, and a parent told by SIGCHLD to reap its zombie child.
#include "harness.hpp"
#include "emulator.hpp"

#include <csignal>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <sys/syscall.h>
#include <vector>
#include <unistd.h>

using namespace harness;

namespace {

using Clock = std::chrono::steady_clock;

class Signals : public SuiteTest {};

// Whether sig is in one of the signal sets of /proc/PID/status ("SigCgt" for the caught
// signals, "SigIgn" for the ignored ones).
bool in_signal_set(pid_t pid, const std::string& field, int sig)
{
    std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field + ":", 0) == 0) {
            const std::uint64_t set = std::stoull(line.substr(field.size() + 1), nullptr, 16);
            return (set >> (sig - 1) & 1u) != 0;
        }
    }
    return false;
}

// Waits until the process has given sig the disposition of the set: a signal sent before
// that would meet the default action instead.
bool wait_for_signal_set(pid_t pid, const std::string& field, int sig, milliseconds timeout = 30s)
{
    return eventually(timeout, [&] { return in_signal_set(pid, field, sig); });
}

// Waits until the process's state letter satisfies wanted (true) or stops doing so (false).
bool wait_for_state(pid_t pid, char state, bool wanted, milliseconds timeout = 30s)
{
    return eventually(timeout, [&] { return (process_state(pid) == state) == wanted; });
}

// Waits until the process has a handler for sig and then sleeps. A signal sent after the
// handler was installed but before the sleep began would be handled at once, and the sleep
// would then run its full length.
bool wait_for_handler_then_sleep(pid_t pid, int sig, milliseconds timeout = 30s)
{
    return wait_for_signal_set(pid, "SigCgt", sig, timeout) && wait_for_state(pid, 'S', true, timeout);
}

// The calls that a sleep of the C library makes, on every architecture.
std::vector<long> sleep_calls()
{
    std::vector<long> calls{SYS_clock_nanosleep};
#ifdef SYS_nanosleep
    calls.push_back(SYS_nanosleep);
#endif
#ifdef SYS_clock_nanosleep_time64
    calls.push_back(SYS_clock_nanosleep_time64);
#endif
    return calls;
}

// Whether a process whose handler has run (its line has shown) goes back to sleep instead of
// ending: waits, bounded, until it has ended or sleeps again. The sleep it was in when the
// signal came cannot be seen here any more, so no clock is needed to tell the two apart.
// Under an emulator the call seen would be the emulator's: only the end is waited for.
bool sleeps_again(Process& program, milliseconds timeout = 30s)
{
    bool asleep = false;
    eventually(timeout, [&] {
        if (!program.running())
            return true;
        asleep = emulator().empty() && sleeps_in(program.pid(), sleep_calls());
        return asleep;
    });
    return asleep;
}

bool has_core_file(const fs::path& dir)
{
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().filename().string().rfind("core", 0) == 0)
            return true;
    return false;
}

milliseconds since(Clock::time_point start)
{
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

// The given arguments, no standard input, output and error output on pipes.
Options with_args(std::vector<std::string> args)
{
    Options options;
    options.args = std::move(args);
    options.in = Io::null;
    return options;
}

Options on_terminal()
{
    Options options;
    options.in = options.out = options.err = Io::terminal;
    options.echo = false;  // the screen then holds only what the program prints
    return options;
}

// --- Handlers that end the process ------------------------------------------------------

struct CatchCase {
    const char* name;
    std::string program;
    int signal;  // the one it catches
    std::string line;
    bool waits_for_interrupt;  // sleeps until a SIGINT comes from outside
};

const std::vector<CatchCase> catch_cases{
    {"catch_segv", "catch_segv", SIGSEGV, "Signal SIGSEGV has been caught!", false},
    {"catch_int", "catch_int", SIGINT, "Signal SIGINT has been caught!", false},
    {"catch_fpe", "catch_fpe", SIGFPE, "Signal SIGFPE has been caught!", false},
    {"sigaction_segv", "sigaction_segv", SIGSEGV, "Caught signal SIGSEGV , SIGSEGV number is (11)", false},
    {"sigaction_int", "sigaction_int", SIGINT, "Caught signal SIGINT , SIGINT number is (2)", true},
    {"sigaction_fpe", "sigaction_fpe", SIGFPE, "Caught signal SIGFPE , SIGFPE number is (8)", false},
};

class SignalsCaught : public SuiteTest, public ::testing::WithParamInterface<CatchCase> {};

TEST_P(SignalsCaught, LineShownOnTerminalLostWhenRedirectedStatusZero)
{
    const CatchCase& c = GetParam();
    if (c.waits_for_interrupt) {
        SKIP_UNDER_EMULATOR(watched_from_outside);
    }
    // Core files allowed and written into the working directory: a signal death would leave
    // one there.
    Options options = on_terminal();
    options.limits = {{RLIMIT_CORE, RLIM_INFINITY}};
    Process program = start(c.program, options);
    if (c.waits_for_interrupt) {
        ASSERT_TRUE(wait_for_signal_set(program.pid(), "SigCgt", SIGINT));
        program.interrupt_key();
        // The handler ends the process: the rest of the sleep is not slept.
        ASSERT_TRUE(program.wait_for_out(c.line + "\n", 30s));
        EXPECT_FALSE(sleeps_again(program)) << "the sleep went on after the handler";
    }
    // A handler that returned, or a signal met with its default action, would show here.
    EXPECT_EQ(program.wait(30s), exited(0));
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), c.line + "\n");
    EXPECT_FALSE(has_core_file(dir));

    // Redirected, the line stays in the buffer that the immediate exit discards. Arguments
    // change nothing.
    Options redirected;
    redirected.args = {"an", "-ignored", "argument"};
    redirected.in = Io::null;
    redirected.limits = options.limits;
    Process quiet = start(c.program, redirected);
    if (c.waits_for_interrupt) {
        ASSERT_TRUE(wait_for_signal_set(quiet.pid(), "SigCgt", SIGINT));
        quiet.signal(SIGINT);
    }
    EXPECT_EQ(quiet.wait(), exited(0));
    ASSERT_TRUE(quiet.wait_out_closed());
    EXPECT_EQ(quiet.out(), "");
    EXPECT_EQ(quiet.err(), "");
    EXPECT_FALSE(has_core_file(dir));
}

INSTANTIATE_TEST_SUITE_P(Programs, SignalsCaught, ::testing::ValuesIn(catch_cases), case_name);

// --- sigaction_int ----------------------------------------------------------------------

TEST_F(Signals, SigactionIntCatchesSigintFromAnotherProcessAtOnce)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    Process program = start("sigaction_int", on_terminal());
    ASSERT_TRUE(wait_for_signal_set(program.pid(), "SigCgt", SIGINT));
    program.signal(SIGINT);
    // The handler ends the process before its five seconds of sleep are over.
    ASSERT_TRUE(program.wait_for_out("Caught signal SIGINT , SIGINT number is (2)\n", 30s));
    EXPECT_FALSE(sleeps_again(program)) << "the sleep went on after the handler";
    EXPECT_EQ(program.wait(30s), exited(0));
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), "Caught signal SIGINT , SIGINT number is (2)\n");
}

TEST_F(Signals, SigactionIntLeftAloneEndsSilentlyAfterFiveSeconds)
{
    const auto started = Clock::now();
    Process program = start("sigaction_int", on_terminal());
    EXPECT_EQ(program.wait(30s), exited(0));
    EXPECT_GE(since(started), 4500ms);
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), "");
}

TEST_F(Signals, SigactionIntLeavesOtherSignalsAtTheirDefaultAction)
{
    for (int sig : {SIGTERM, SIGUSR1}) {
        Process program = start("sigaction_int", on_terminal());
        ASSERT_TRUE(wait_for_signal_set(program.pid(), "SigCgt", SIGINT));
        program.signal(sig);
        EXPECT_EQ(program.wait(30s), killed_by(sig)) << strsignal(sig);
        ASSERT_TRUE(program.wait_out_closed());
        EXPECT_EQ(program.out(), "") << strsignal(sig);
    }
}

// --- int_ignore_catch -------------------------------------------------------------------

const std::string ignored_line = "SIGINT will be ignored for 5 seconds\n";
const std::string caught_phase_line = "SIGINT will now be caught!\n";
const std::string handler_line = "\nSignal SIGINT has been caught!\n";

TEST_F(Signals, IntIgnoreCatchIgnoresTheKeyThenCatchesIt)
{
    Process program = start("int_ignore_catch", on_terminal());
    ASSERT_TRUE(program.wait_for_out(ignored_line));
    ASSERT_TRUE(wait_for_signal_set(program.pid(), "SigIgn", SIGINT));

    // Ignored: the key neither ends the program nor shortens its first sleep.
    program.interrupt_key();
    program.settle(1s);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.out(), ignored_line);

    // Nor is the interrupt kept for later: the second phase waits for a new one.
    ASSERT_TRUE(program.wait_for_out(caught_phase_line, 30s));
    ASSERT_TRUE(wait_for_signal_set(program.pid(), "SigCgt", SIGINT));
    program.settle(1s);
    EXPECT_TRUE(program.running());
    EXPECT_EQ(program.out(), ignored_line + caught_phase_line);

    // Caught: the handler's line, then the end, without the rest of the sleep.
    program.interrupt_key();
    ASSERT_TRUE(program.wait_for_out(handler_line, 30s));
    EXPECT_FALSE(sleeps_again(program)) << "the sleep went on after the handler";
    EXPECT_EQ(program.wait(30s), exited(0));
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), ignored_line + caught_phase_line + handler_line);
}

TEST_F(Signals, IntIgnoreCatchRedirectedToAFileKeepsEveryLine)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    Options options;
    options.args = {"ignored"};
    options.in = Io::null;
    options.out = Io::file;
    options.out_file = (dir / "output").string();
    Process program = start("int_ignore_catch", options);
    // The handler is installed only after the first five seconds.
    ASSERT_TRUE(wait_for_handler_then_sleep(program.pid(), SIGINT));
    program.signal(SIGINT);
    // (That the sleep ends with the handler shows on a terminal, above: here the handler's
    // line stays in the buffer until the end.)
    EXPECT_EQ(program.wait(30s), exited(0));
    EXPECT_EQ(program.err(), "");
    std::ifstream file(options.out_file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), ignored_line + caught_phase_line + handler_line);
}

TEST_F(Signals, IntIgnoreCatchLeftAloneEndsAfterTenSeconds)
{
    const auto started = Clock::now();
    Process program = start("int_ignore_catch", on_terminal());
    ASSERT_TRUE(program.wait_for_out(ignored_line));
    ASSERT_TRUE(program.wait_for_out(caught_phase_line, 30s));
    EXPECT_GE(since(started), 4500ms);
    EXPECT_EQ(program.wait(30s), exited(0));
    EXPECT_GE(since(started), 9500ms);
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), ignored_line + caught_phase_line);
}

// --- Hostile start-up --------------------------------------------------------------------

// A blocked signal and an ignored disposition survive exec. A program that catches a signal
// still catches it when it starts with that signal blocked or ignored: its line shows on the
// terminal and it ends with status 0. A program that did not unblock its signal would hold a
// raised signal pending (or, for a fault, be killed) and end without its line.
struct HostileSignalCase {
    std::string name;
    std::string program;
    int signal;
    bool ignored;              // inherited ignored; otherwise blocked
    bool waits_for_interrupt;  // the handler waits for the interrupt key
    std::string shown;         // the whole screen at the end
};

std::vector<HostileSignalCase> hostile_signal_cases()
{
    std::vector<HostileSignalCase> cases;
    for (const CatchCase& c : catch_cases)
        for (const bool ignored : {false, true})
            cases.push_back({std::string(c.name) + (ignored ? "_ignored" : "_blocked"), c.program, c.signal, ignored,
                             c.waits_for_interrupt, c.line + "\n"});
    // Its own first phase ignores SIGINT; the second must unblock it to catch it.
    cases.push_back({"int_ignore_catch_blocked", "int_ignore_catch", SIGINT, false, true,
                     ignored_line + caught_phase_line + handler_line});
    return cases;
}

class SignalsHostileStart : public SuiteTest, public ::testing::WithParamInterface<HostileSignalCase> {};

TEST_P(SignalsHostileStart, TheSignalIsStillCaught)
{
    const HostileSignalCase& c = GetParam();
    Options options = on_terminal();
    (c.ignored ? options.ignored_signals : options.blocked_signals) = {c.signal};
    Process program = start(c.program, options);
    if (c.waits_for_interrupt) {
        // int_ignore_catch installs its handler only after its first five seconds.
        ASSERT_TRUE(wait_for_handler_then_sleep(program.pid(), SIGINT));
        program.interrupt_key();
    }
    // A program that never sees its signal ends too, by the end of its sleep, but without
    // the handler's line.
    EXPECT_EQ(program.wait(30s), exited(0));
    ASSERT_TRUE(program.wait_out_closed());
    EXPECT_EQ(program.out(), c.shown);
}

INSTANTIATE_TEST_SUITE_P(Programs, SignalsHostileStart, ::testing::ValuesIn(hostile_signal_cases()), case_name);

// --- Refused handlers -------------------------------------------------------------------

// The system accepts every handler these programs ask for, so their refusal is made by
// strace, which fails each of their rt_sigaction calls with EINVAL.
struct RefusedCase {
    const char* name;
    std::string program;
    std::string out, err;
};

class SignalsRefused : public SuiteTest, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(SignalsRefused, ReportedWithStatusOneAndNothingRaisedOrAwaited)
{
    const RefusedCase& c = GetParam();
    SKIP_UNDER_EMULATOR(watched_from_outside);
    SKIP_UNLESS_STRACE();
    // The sleeps and the sending of signals are traced too, to see that none happens.
    const fs::path trace = dir / "trace";
    Options options;
    options.args = {"-o", trace.string(), "-e",
                    "trace=rt_sigaction,?nanosleep,clock_nanosleep,?clock_nanosleep_time64,?pause,kill,tkill,tgkill",
                    "-e", "inject=rt_sigaction:error=EINVAL", program_path(c.program)};
    // AddressSanitizer's own handlers stay out of the way, so that every call is the program's.
    options.env = {{"ASAN_OPTIONS", "detect_leaks=0:handle_segv=0:handle_sigbus=0:handle_sigfpe=0"}};
    options.in = Io::null;
    const Result result = run(strace, options, 30s);
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    // Neither a raised signal ("--- SIGSEGV ..."; a raise is a kill or tgkill) nor a sleep:
    // every call traced is a refused rt_sigaction, up to the end.
    std::vector<std::string> traced = lines(read_file(trace));
    ASSERT_GE(traced.size(), 2u) << "nothing traced";
    EXPECT_EQ(traced.back(), "+++ exited with 1 +++");
    traced.pop_back();
    for (const std::string& line : traced)
        EXPECT_TRUE(line.starts_with("rt_sigaction(") && line.ends_with("(INJECTED)")) << line;
}

const std::string assign_refused = "Error while assigning signal handler!: Invalid argument\n";
const std::string set_refused = "Error while setting signal handler!: Invalid argument\n";

INSTANTIATE_TEST_SUITE_P(Programs, SignalsRefused,
    ::testing::Values(
        RefusedCase{"catch_segv", "catch_segv", "", assign_refused},
        RefusedCase{"catch_int", "catch_int", "", assign_refused},
        RefusedCase{"catch_fpe", "catch_fpe", "", assign_refused},
        RefusedCase{"sigaction_segv", "sigaction_segv", "", set_refused},
        RefusedCase{"sigaction_int", "sigaction_int", "", set_refused},
        RefusedCase{"sigaction_fpe", "sigaction_fpe", "", set_refused},
        // No child is made to wait for.
        RefusedCase{"sigchld_reap", "sigchld_reap", "", set_refused},
        // Both phases are announced, neither is waited for.
        RefusedCase{"int_ignore_catch", "int_ignore_catch", ignored_line + caught_phase_line,
                    "Error while trying to ignore signal!: Invalid argument\n" + assign_refused}),
    case_name);

// --- stop_target and stop_sender --------------------------------------------------------

std::string sent_line(pid_t pid)
{
    return "Successfully sent SIGSTOP signal to process (" + std::to_string(pid) + ")\n";
}

const std::string usage_line = "Pass the PID of the process to whom the SIGSTOP signal is to be sent!\n";

TEST_F(Signals, StopTargetIsStoppedBySenderAndEndsAfterContinuing)
{
    const auto started = Clock::now();
    Process target = start("stop_target", on_terminal());
    const std::string pid = std::to_string(target.pid());
    const std::string announced = "Process ID: " + pid + "\nError while catching signal!: Invalid argument\n" +
                                  "Putting the process to sleep for 30s\n";
    ASSERT_TRUE(target.wait_for_out(announced));

    const Result sender = run("stop_sender", with_args({pid}));
    EXPECT_EQ(sender.exit, exited(0));
    EXPECT_EQ(sender.out, sent_line(target.pid()));
    EXPECT_EQ(sender.err, "");

    // Stopped at once, and it stays so: no handler runs.
    ASSERT_TRUE(wait_for_state(target.pid(), 'T', true));
    target.settle(1s);
    EXPECT_EQ(process_state(target.pid()), 'T');

    kill(target.pid(), SIGCONT);
    ASSERT_TRUE(wait_for_state(target.pid(), 'T', false));
    // The stopped time counted toward the sleep, which ends 30 seconds after it began.
    EXPECT_EQ(target.wait(60s), exited(0));
    EXPECT_GE(since(started), 29s);
    ASSERT_TRUE(target.wait_out_closed());
    EXPECT_EQ(target.out(), announced);
}

TEST_F(Signals, StopTargetRedirectedShowsItsIdentifierBeforeSleeping)
{
    Process target = start("stop_target", with_args({"ignored"}));
    const std::string announced =
        "Process ID: " + std::to_string(target.pid()) + "\nPutting the process to sleep for 30s\n";
    ASSERT_TRUE(target.wait_for_out(announced));
    EXPECT_EQ(target.out(), announced);
    EXPECT_EQ(target.err(), "Error while catching signal!: Invalid argument\n");
    EXPECT_TRUE(target.running());
    // It catches nothing: a terminating signal ends it.
    target.signal(SIGTERM);
    EXPECT_EQ(target.wait(), killed_by(SIGTERM));
}

// An argument around a process identifier, as atoi reads it.
struct AcceptedCase {
    const char* name;
    std::string before, after;
};

class StopSenderAccepts : public SuiteTest, public ::testing::WithParamInterface<AcceptedCase> {};

TEST_P(StopSenderAccepts, StopsTheProcessItNames)
{
    const AcceptedCase& c = GetParam();
    Process sleeper = start("/bin/sleep", with_args({"60"}));
    const Result sender =
        run("stop_sender", with_args({c.before + std::to_string(sleeper.pid()) + c.after}));
    EXPECT_EQ(sender.exit, exited(0));
    EXPECT_EQ(sender.out, sent_line(sleeper.pid()));
    EXPECT_EQ(sender.err, "");
    EXPECT_TRUE(wait_for_state(sleeper.pid(), 'T', true));
}

INSTANTIATE_TEST_SUITE_P(Forms, StopSenderAccepts,
    ::testing::Values(
        AcceptedCase{"digits", "", ""},
        AcceptedCase{"trailing_characters", "", "abc"},
        AcceptedCase{"leading_blanks_and_plus", " \t+", ""},
        AcceptedCase{"trailing_blank_and_digits", "", " 1"}),
    case_name);

// Arguments refused with the usage line; kill is never called. "{pid}" stands for the
// identifier of a live process of the test, which must not be stopped.
struct UsageCase {
    const char* name;
    std::vector<std::string> args;
    bool in_pid_namespace;  // a faulty build could otherwise signal processes outside the test
};

class StopSenderUsage : public SuiteTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(StopSenderUsage, PrintsTheUsageLineAndSendsNothing)
{
    const UsageCase& c = GetParam();
    if (c.in_pid_namespace && geteuid() != 0)
        GTEST_SKIP() << "needs root for a new PID namespace";
    Process sleeper = start("/bin/sleep", with_args({"60"}));
    std::vector<std::string> args;
    for (std::string arg : c.args) {
        if (const auto at = arg.find("{pid}"); at != std::string::npos)
            arg.replace(at, 5, std::to_string(sleeper.pid()));
        args.push_back(arg);
    }

    // The program itself, or in a new PID namespace where it is not the namespace's first
    // process (which would be spared signals sent from inside).
    auto command = [&](Options options) {
        if (!c.in_pid_namespace) {
            options.args = args;
            return std::pair{program_path("stop_sender"), options};
        }
        options.args = {"--pid", "--fork", "--", "/bin/sh", "-c", "\"$@\"; exit $?", "sh"};
        const auto sender = emulated(program_path("stop_sender"));
        options.args.insert(options.args.end(), sender.begin(), sender.end());
        options.args.insert(options.args.end(), args.begin(), args.end());
        return std::pair{std::string("/usr/bin/unshare"), options};
    };

    // On a terminal the usage line shows; redirected it is lost with the immediate exit.
    const auto [exe, shown_options] = command(on_terminal());
    const Result shown = run(exe, shown_options, 30s);
    EXPECT_EQ(shown.exit, exited(0));
    EXPECT_EQ(shown.out, usage_line);

    const auto [same_exe, redirected_options] = command(with_args({}));
    const Result redirected = run(same_exe, redirected_options, 30s);
    EXPECT_EQ(redirected.exit, exited(0));
    EXPECT_EQ(redirected.out, "");
    EXPECT_EQ(redirected.err, "");

    sleeper.settle(200ms);
    EXPECT_NE(process_state(sleeper.pid()), 'T');
}

INSTANTIATE_TEST_SUITE_P(Arguments, StopSenderUsage,
    ::testing::Values(
        UsageCase{"no_argument", {}, false},
        UsageCase{"two_arguments", {"{pid}", "{pid}"}, false},
        UsageCase{"negative_process_group", {"-{pid}"}, false},
        UsageCase{"zero", {"0"}, true},
        UsageCase{"minus_one", {"-1"}, true},
        UsageCase{"no_leading_digits", {"abc"}, true},
        UsageCase{"sign_only", {"+"}, true},
        UsageCase{"empty", {""}, true},
        // Beyond any process identifier: atoi would wrap it round to 1.
        UsageCase{"beyond_int_range", {"4294967297"}, true}),
    case_name);

TEST_F(Signals, StopSenderReportsAProcessThatNoLongerExists)
{
    pid_t gone = -1;
    {
        Process ended = start("/bin/true", with_args({}));
        ASSERT_EQ(ended.wait(), exited(0));
        gone = ended.pid();
    }  // reaped here: the identifier now names no process
    const Result sender = run("stop_sender", with_args({std::to_string(gone)}));
    EXPECT_EQ(sender.exit, exited(1));
    EXPECT_EQ(sender.out, "");
    EXPECT_EQ(sender.err, "Error while sending signal!: No such process\n");
}

TEST_F(Signals, StopSenderReportsAProcessItMayNotSignal)
{
    SKIP_UNLESS_ROOT();
    Process sleeper = start("/bin/sleep", with_args({"60"}));
    const Result sender = run(setpriv, as_user(nobody, "stop_sender", with_args({std::to_string(sleeper.pid())})));
    EXPECT_EQ(sender.exit, exited(1));
    EXPECT_EQ(sender.out, "");
    EXPECT_EQ(sender.err, "Error while sending signal!: Operation not permitted\n");
    EXPECT_NE(process_state(sleeper.pid()), 'T');
}

// --- sigchld_reap ----------------------------------------------------------------------------

// The child's line and the parent's, all naming the child's process ID: the zombie it was
// after SIGCHLD, the status waitpid collected, and nothing left of it after that. Through a
// pipe the child's line comes first too: its buffer goes out as it ends, before SIGCHLD.
const std::regex reaped_lines{"child: process ([0-9]+) ends with status 3\n"
                              "parent: SIGCHLD came: the child has ended\n"
                              "parent: /proc/\\1/stat shows state Z \\(Z: a zombie, ended and not yet reaped\\)\n"
                              "parent: waitpid reaped child \\1: it exited with status 3\n"
                              "parent: /proc/\\1/stat is gone: nothing is left of the child\n"};

// Started as from a shell, or as a careless parent can leave it: SIGCHLD ignored (an ignored
// SIGCHLD would have the kernel reap the child at once, with no zombie and no status) or
// blocked (sigsuspend would then wait for ever), standard output closed or on a full device.
struct ReapCase {
    const char* name = "";
    Io out = Io::pipe;
    const char* out_file = "";
    std::vector<int> ignored{}, blocked{};
    int status = 0;
    std::string report{};
};

class SigchldReap : public SuiteTest, public ::testing::WithParamInterface<ReapCase> {};

TEST_P(SigchldReap, TheZombieIsReapedAfterSIGCHLD)
{
    const ReapCase& c = GetParam();
    Options options = c.out == Io::terminal ? on_terminal() : Options{};
    if (c.out != Io::terminal) {
        options.in = Io::null;
        options.out = c.out;
        options.out_file = c.out_file;
    }
    options.ignored_signals = c.ignored;
    options.blocked_signals = c.blocked;
    Process program = start("sigchld_reap", options);
    EXPECT_EQ(program.wait(), exited(c.status));
    ASSERT_TRUE(program.wait_out_closed());
    if (c.out == Io::pipe || c.out == Io::terminal) {
        EXPECT_TRUE(std::regex_match(program.out(), reaped_lines)) << program.out();
    }
    if (c.out != Io::terminal) {
        EXPECT_EQ(program.err(), c.report);
    }
}

INSTANTIATE_TEST_SUITE_P(Starts, SigchldReap,
    ::testing::Values(
        ReapCase{.name = "pipe"},
        ReapCase{.name = "terminal", .out = Io::terminal},
        ReapCase{.name = "sigchld_ignored", .ignored = {SIGCHLD}},
        ReapCase{.name = "sigchld_blocked", .blocked = {SIGCHLD}},
        ReapCase{.name = "output_closed", .out = Io::closed},
        // Both lose their lines and say so, each at its end.
        ReapCase{.name = "output_full", .out = Io::file, .out_file = "/dev/full", .status = 1,
                 .report = "Error while writing output!: No space left on device\n"
                           "Error while writing output!: No space left on device\n"}),
    case_name);

}  // namespace
