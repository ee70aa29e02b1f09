// pty_relay: a command on a terminal of its own, in the terminal's foreground as a shell runs
// it, with the relay's input typed as keys and the screen copied to its output.
#include "harness.hpp"

#include <csignal>
#include <sstream>
#include <sys/types.h>

using namespace harness;

namespace {

class PtyRelay : public SuiteTest {
protected:
    // The relay running sh -c SCRIPT, with the harness's pipes on its standard streams.
    Process relay(const std::string& script, Options options = {})
    {
        options.args = {"--", "/bin/sh", "-c", script};
        return start("pty_relay", std::move(options));
    }
};

// The command's standard streams are the terminal, its process group is the terminal's
// foreground one, and another process leads the session (a shell's place), whatever signal
// state the relay itself was started with: a shell's background job starts with SIGINT ignored.
TEST_F(PtyRelay, RunsTheCommandInTheForegroundOfItsOwnTerminal)
{
    Options options;
    options.input.emplace();  // empty: the input ends at once
    options.ignored_signals = {SIGINT, SIGQUIT};
    options.blocked_signals = {SIGTERM};
    Process process = relay("for fd in 0 1 2; do test -t $fd || echo \"not a terminal: $fd\"; done; "
                            "stty size; cut -d' ' -f5,6,8 /proc/self/stat; grep -E '^Sig(Ign|Blk)' /proc/self/status",
                            options);
    ASSERT_EQ(process.wait(), exited(0)) << process.out() << process.err();
    std::istringstream screen(process.out());
    std::string size, groups, blocked, ignored;  // /proc's order
    std::getline(screen, size);
    std::getline(screen, groups);
    std::getline(screen, blocked);
    std::getline(screen, ignored);
    EXPECT_EQ(size, "24 80\r") << process.out();
    long group = 0, session = 0, foreground = -1;
    std::istringstream(groups) >> group >> session >> foreground;
    EXPECT_GT(group, 0) << process.out();
    EXPECT_EQ(foreground, group) << process.out();
    EXPECT_NE(session, group) << process.out();
    EXPECT_EQ(ignored, "SigIgn:\t0000000000000000\r");
    EXPECT_EQ(blocked, "SigBlk:\t0000000000000000\r");
    EXPECT_EQ(process.err(), "");
}

// A learner's screen: the prompt, then the typed line as the terminal echoes it (once: the
// command does not echo), then the answer; Enter is a carriage return, lines end in \r\n.
TEST_F(PtyRelay, ShowsThePromptThenTheEchoOfWhatIsTyped)
{
    Process process = relay("printf 'name? '; read name; echo \"hello $name\"");
    ASSERT_TRUE(process.wait_for_out("name? ")) << process.out();
    process.type("Ada\r");
    EXPECT_EQ(process.wait(), exited(0));
    EXPECT_EQ(process.out(), "name? Ada\r\nhello Ada\r\n");
}

// The end of the relay's input is Ctrl-D: a command that reads on learns there is no more.
TEST_F(PtyRelay, TheEndOfItsInputIsTheEndOfFileKey)
{
    Options options;
    options.input.emplace();  // empty: the input ends at once
    Process process = relay("if read line; then echo \"a line: $line\"; else echo 'end of input'; fi", options);
    EXPECT_EQ(process.wait(), exited(0));
    EXPECT_EQ(process.out(), "end of input\r\n");
}

// Ctrl-C typed is the terminal's interrupt key: SIGINT for the whole foreground group, shown
// as ^C. The relay's status is the command's, 128 + 2 after a death by SIGINT.
struct KeyCase {
    std::string name;
    std::string script;  // prints "ready" once it waits for the key
    Exit exit;
    std::string screen;  // the end of what the terminal shows
};

class PtyRelayKeys : public PtyRelay, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(PtyRelayKeys, CtrlCInterruptsTheForegroundGroup)
{
    const KeyCase& c = GetParam();
    Options options;
    options.ignored_signals = {SIGINT};  // as a shell's background job starts the relay
    Process process = relay(c.script, options);
    ASSERT_TRUE(process.wait_for_out("ready\r\n")) << process.out();
    process.type("\x03");
    EXPECT_EQ(process.wait(), c.exit) << process.out();
    const std::string out = process.out();
    EXPECT_TRUE(out.size() >= c.screen.size() && out.compare(out.size() - c.screen.size(), c.screen.size(), c.screen) == 0)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Keys, PtyRelayKeys,
    ::testing::Values(
        KeyCase{"Dies", "echo ready; exec sleep 120", exited(130), "ready\r\n^C"},
        // A shell's trap runs, its read of the terminal interrupted.
        KeyCase{"Caught", "trap 'echo caught; exit 3' INT; echo ready; read line", exited(3), "^Ccaught\r\n"}),
    case_name);

// How the relay ends: with the command's status, once everything it printed is out.
struct EndCase {
    std::string name;
    std::vector<std::string> args;
    Exit exit;
    std::string out, err;  // found in what it printed
    Io in = Io::pipe;      // empty, and closed at once
    std::string out_file{};  // standard output on this file, not a pipe to the test
};

class PtyRelayEnds : public PtyRelay, public ::testing::WithParamInterface<EndCase> {};

TEST_P(PtyRelayEnds, WithTheCommandsStatus)
{
    const EndCase& c = GetParam();
    Options options;
    options.args = c.args;
    options.in = c.in;
    if (c.in == Io::pipe)
        options.input.emplace();  // empty: the input ends at once
    if (!c.out_file.empty()) {
        options.out = Io::file;
        options.out_file = c.out_file;
    }
    const Result result = run("pty_relay", options);
    EXPECT_EQ(result.exit, c.exit) << result.out << result.err;
    EXPECT_NE(result.out.find(c.out), std::string::npos) << result.out;
    EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
}

INSTANTIATE_TEST_SUITE_P(Commands, PtyRelayEnds,
    ::testing::Values(
        EndCase{"Status", {"/bin/sh", "-c", "exit 7"}, exited(7), "", ""},
        EndCase{"Signal", {"--", "/bin/sh", "-c", "kill -TERM $$"}, exited(128 + SIGTERM), "", ""},
        EndCase{"LastLineOfMany", {"seq", "1", "50000"}, exited(0), "\r\n49999\r\n50000\r\n", ""},
        // What the command leaves running on the terminal is waited for: no hang-up ends it
        // when the command ends, as none would under a shell.
        EndCase{"LeftBehind", {"/bin/sh", "-c", "(sleep 1; echo late) & echo early"}, exited(0), "early\r\nlate\r\n", ""},
        EndCase{"NoSuchCommand", {"no-such-command"}, exited(127),
                "pty_relay: cannot run no-such-command: No such file or directory", ""},
        EndCase{"NoCommand", {}, exited(2), "", "usage: pty_relay [--stopped-limit SECONDS] [--] COMMAND [ARG...]\n"},
        EndCase{"NoStoppedLimit", {"--stopped-limit", "0", "true"}, exited(2), "",
                "pty_relay: --stopped-limit takes a number of seconds, 1 to 86400\n"},
        // No standard input at all is an input at its end, not the terminal's own descriptor.
        EndCase{"NoInput", {"/bin/sh", "-c", "read line || echo 'end of input'"}, exited(0), "end of input\r\n", "",
                Io::closed},
        // What the terminal showed could not be written: a failure though the command
        // succeeded; a command that failed keeps its own status.
        EndCase{"LostOutput", {"echo", "hello"}, exited(1), "",
                "pty_relay: cannot write what the terminal shows: No space left on device", Io::pipe, "/dev/full"},
        EndCase{"LostOutputOfAFailure", {"/bin/sh", "-c", "echo hello; exit 7"}, exited(7), "",
                "pty_relay: cannot write what the terminal shows: No space left on device", Io::pipe, "/dev/full"}),
    case_name);

// With its standard output closed, all the terminal shows would be lost: the relay refuses
// at once, and runs nothing.
TEST_F(PtyRelay, RefusesAClosedOutputWithoutRunningTheCommand)
{
    Options options;
    options.in = Io::null;
    options.out = Io::closed;
    options.args = {"--", "/bin/sh", "-c", "echo ran > ran"};
    const Result result = run("pty_relay", options);
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_NE(result.err.find("pty_relay: standard output is closed: what the terminal shows would be lost"),
              std::string::npos) << result.err;
    EXPECT_FALSE(fs::exists(dir / "ran"));
}

// A stopped command (SIGSTOP from another process, as stop_sender sends) is left stopped by
// the relay, for whoever continues it: continued, it runs to its end and the relay with it.
TEST_F(PtyRelay, AStoppedCommandGoesOnWhenContinued)
{
    Process process = relay("echo $$; kill -STOP $$; echo continued");
    ASSERT_TRUE(process.wait_for_out("\r\n")) << process.out();
    const pid_t command = std::stoi(process.out());
    ASSERT_TRUE(eventually(30s, [&] { return process_state(command) == 'T'; }));
    ASSERT_EQ(kill(command, SIGCONT), 0);
    EXPECT_EQ(process.wait(), exited(0)) << process.out();
    EXPECT_NE(process.out().find("\r\ncontinued\r\n"), std::string::npos) << process.out();
    EXPECT_EQ(process.err(), "");
}

// A command that stays stopped with nobody to continue it is ended past --stopped-limit as a
// closing terminal ends a stopped foreground group, SIGHUP then SIGCONT, and the relay says
// so and fails: dead of the hang-up, or gone on when it ignores hang-ups (then with 1).
struct StoppedCase {
    std::string name;
    std::string script;
    Exit exit;
    bool goes_on;         // "after" is shown
    std::string key = {};  // typed once the command has printed "ready"
};

class PtyRelayStopped : public PtyRelay, public ::testing::WithParamInterface<StoppedCase> {};

TEST_P(PtyRelayStopped, IsEndedWhenNobodyContinuesIt)
{
    const StoppedCase& c = GetParam();
    Options options;
    if (c.key.empty())
        options.input.emplace();  // empty: the input ends at once
    options.args = {"--stopped-limit", "1", "--", "/bin/sh", "-c", c.script};
    Process process = start("pty_relay", std::move(options));
    if (!c.key.empty()) {
        ASSERT_TRUE(process.wait_for_out("ready\r\n")) << process.out();
        process.type(c.key);
    }
    EXPECT_EQ(process.wait(), c.exit) << process.out() << process.err();
    EXPECT_NE(process.err().find("pty_relay: /bin/sh is stopped and nobody continued it within 1 s; ending it as a "
                                 "closing terminal would (SIGHUP, then SIGCONT)\n"),
              std::string::npos) << process.err();
    EXPECT_EQ(process.out().find("after\r\n") != std::string::npos, c.goes_on) << process.out();
}

INSTANTIATE_TEST_SUITE_P(Stops, PtyRelayStopped,
    ::testing::Values(
        StoppedCase{"DiesOfTheHangUp", "kill -STOP $$; echo after", exited(128 + SIGHUP), false},
        StoppedCase{"IgnoresTheHangUp", "trap '' HUP; kill -STOP $$; echo after", exited(1), true},
        // Ctrl-Z typed: the terminal's SIGTSTP stops the foreground group, as under a shell.
        StoppedCase{"StoppedByItsKey", "echo ready; read line; echo after", exited(128 + SIGHUP), false, "\x1a"}),
    case_name);

}  // namespace
