// tour: partners side by side in tmux panes, played pairs there, and traced programs in a
// pane as a learner sees them.
#include "chart_checks.hpp"
#include "tour_tmux.hpp"

#include <sys/syscall.h>

#include <thread>

namespace {

using namespace tour_test;

TEST_F(TourInTmux, TheWritersLineAppearsInTheReadersPane)
{
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("fifo_writer")));
    const std::string writer = tmux.pane("fifo_writer");
    const std::string reader = tmux.pane("fifo_reader");
    ASSERT_FALSE(writer.empty() || reader.empty()) << tmux.tmux({"list-panes", "-a"}).out;

    // Each pane is headed by what to type there, and both share one scratch directory.
    EXPECT_TRUE(tmux.screen_shows(writer, "fifo_writer: once the reader is there it asks for a line"));
    EXPECT_TRUE(tmux.screen_shows(reader, "fifo_reader: press Enter while the writer waits in its open"));
    const std::string directory = tmux.tmux({"display-message", "-p", "-t", writer, "#{pane_current_path}"}).out;
    EXPECT_EQ(directory, tmux.tmux({"display-message", "-p", "-t", reader, "#{pane_current_path}"}).out);
    EXPECT_EQ(fs::path(lines(directory).at(0)).parent_path(), dir);

    // The reader waits on its command line for Enter: until then the writer's open waits.
    ASSERT_TRUE(tmux.screen_matches(reader, std::regex("[$#] fifo_reader"))) << tmux.screen(reader);
    ASSERT_TRUE(eventually(20s, [&] { return is_named_pipe(lines(directory).at(0) + "/myfifo"); }));
    EXPECT_EQ(tmux.history(writer).find("Enter the data"), std::string::npos) << tmux.history(writer);
    EXPECT_EQ(tmux.history(reader).find("The text from fifo file"), std::string::npos) << tmux.history(reader);
    tmux.keys(reader, {"Enter"});
    ASSERT_TRUE(tmux.screen_shows(writer, "Enter the data")) << tmux.screen(writer);
    tmux.tmux({"send-keys", "-t", writer, "-l", "a line through myfifo"});
    tmux.tmux({"send-keys", "-t", writer, "Enter"});
    EXPECT_TRUE(tmux.screen_shows(reader, "The text from fifo file is a line through myfifo\n")) << tmux.screen(reader);
}

// Each pane's border names its program and what to type; a program's ending is reported in
// its pane, as the shell saw it ($?), and the tour is on the panes' PATH for its hints.
TEST_F(TourInTmux, PanesNameTheirProgramAndSayHowItEnded)
{
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("fifo_writer")));
    const std::string writer = tmux.pane("fifo_writer");
    const std::string reader = tmux.pane("fifo_reader");
    ASSERT_FALSE(writer.empty() || reader.empty()) << tmux.tmux({"list-panes", "-a"}).out;
    EXPECT_EQ(tmux.tmux({"show-options", "-w", "-v", "-t", writer, "pane-border-status"}).out, "top\n");
    const std::string border = lines(tmux.tmux({"show-options", "-w", "-v", "-t", writer, "pane-border-format"}).out).at(0);
    for (const auto& [pane, text] : {std::pair{writer, "fifo_writer: type a line, then Enter"},
             std::pair{reader, "fifo_reader: Enter, while the writer waits in open"}}) {
        const std::string shown = tmux.tmux({"display-message", "-p", "-t", pane, border}).out;
        EXPECT_NE(shown.find(text), std::string::npos) << shown;
    }

    // The reader goes once the writer waits in its open (the FIFO is there); the writer's
    // line then meets no reader: SIGPIPE.
    ASSERT_TRUE(tmux.screen_matches(reader, std::regex("[$#] fifo_reader"))) << tmux.screen(reader);
    const std::string directory = tmux.tmux({"display-message", "-p", "-t", writer, "#{pane_current_path}"}).out;
    ASSERT_TRUE(eventually(60s, [&] { return is_named_pipe(lines(directory).at(0) + "/myfifo"); }));
    tmux.keys(reader, {"Enter"});
    ASSERT_TRUE(tmux.screen_shows(writer, "Enter the data")) << tmux.screen(writer);
    tmux.keys(reader, {"C-c"});
    EXPECT_TRUE(tmux.screen_shows(reader, "tour: fifo_reader was ended by signal SIGINT (2)\n")) << tmux.screen(reader);
    tmux.type(writer, "nobody reads this");
    EXPECT_TRUE(tmux.screen_shows(writer, "tour: fifo_writer was ended by signal SIGPIPE (13)\n"))
        << tmux.screen(writer);
    tmux.type(writer, "echo status $?");
    EXPECT_TRUE(tmux.screen_shows(writer, "\nstatus 141\n")) << tmux.screen(writer);
    tmux.type(writer, "command -v tour");
    EXPECT_TRUE(tmux.screen_shows(writer, "\n" + tour_path() + "\n")) << tmux.screen(writer);
    // A program run again by hand is reported too; a command that only names one is not.
    tmux.type(reader, "which fifo_mknod");
    EXPECT_TRUE(tmux.screen_shows(reader, "/fifo_mknod\n")) << tmux.screen(reader);
    tmux.type(reader, "fifo_mknod");
    EXPECT_TRUE(tmux.screen_shows(reader, "tour: fifo_mknod ended with status 0\n")) << tmux.screen(reader);
    const std::string reports = tmux.history(reader);
    EXPECT_EQ(reports.find("fifo_mknod ended"), reports.rfind("fifo_mknod ended")) << reports;
}

struct StopCase {
    const char* name;
    std::string traced;  // the program under --trace, or none
};

class TourStopsTheTarget : public TourInTmux, public ::testing::WithParamInterface<StopCase> {};

// The sender's command line holds the target's pid; Enter stops the target, which stays a job
// of its pane's shell for fg, traced or not.
TEST_P(TourStopsTheTarget, AndFgContinuesIt)
{
    const StopCase& c = GetParam();
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux(c.traced.empty() ? "stop_target" : "--trace " + c.traced), 80, 24));
    const std::string target = tmux.pane("stop_target");
    const std::string sender = tmux.pane("stop_sender");
    ASSERT_FALSE(target.empty() || sender.empty()) << tmux.tmux({"list-panes", "-a"}).out;

    ASSERT_TRUE(tmux.screen_shows(target, "Putting the process to sleep for 30s")) << tmux.screen(target);
    std::smatch match;
    const std::string screen = tmux.history(target);
    ASSERT_TRUE(std::regex_search(screen, match, std::regex("\nProcess ID: ([0-9]+)"))) << screen;
    const std::string pid_text = match[1].str();
    const pid_t pid = std::stoi(pid_text);
    ASSERT_TRUE(tmux.screen_shows(sender, "stop_sender " + pid_text)) << tmux.screen(sender);
    EXPECT_EQ(process_state(pid), 'S');
    tmux.keys(sender, {"Enter"});
    // Stopped: 'T', or 't' while a tracer holds it.
    EXPECT_TRUE(eventually(20s, [&] { return process_state(pid) == 'T' || process_state(pid) == 't'; }))
        << process_state(pid);
    EXPECT_TRUE(tmux.screen_shows(target, "tour: stop_target is stopped (SIGSTOP): type fg to continue it"))
        << tmux.screen(target);
    EXPECT_TRUE(tmux.screen_shows(sender, "tour: stop_sender ended with status 0\n")) << tmux.screen(sender);
    if (c.traced == "stop_sender") {
        EXPECT_TRUE(in_order_of(tmux.history(sender), {"kill(" + pid_text + ", SIGSTOP)", "= 0 <",
                                                       "Successfully sent SIGSTOP signal to process (" + pid_text + ")",
                                                       "+++ exited with 0 +++", "tour: stop_sender ended"}));
    }

    tmux.type(target, "fg");
    EXPECT_TRUE(eventually(20s, [&] { return process_state(pid) == 'S'; })) << process_state(pid);
    if (c.traced == "stop_target") {
        EXPECT_TRUE(tmux.screen_shows(target, "--- SIGCONT {")) << tmux.history(target);
        EXPECT_TRUE(tmux.call_pending(target, "restart_syscall")) << tmux.screen(target);
    }
    tmux.keys(target, {"C-c"});
    EXPECT_TRUE(tmux.screen_shows(target, "tour: stop_target was ended by signal SIGINT (2)\n"))
        << tmux.history(target);
    if (c.traced == "stop_target") {
        EXPECT_TRUE(in_order_of(tmux.history(target), {"--- stopped by SIGSTOP ---", "--- SIGINT {",
                                                       "+++ killed by SIGINT +++", "tour: stop_target was"}));
    }
    tmux.type(target, "echo status $?");
    EXPECT_TRUE(tmux.screen_shows(target, "\nstatus 130\n")) << tmux.screen(target);
}

INSTANTIATE_TEST_SUITE_P(Pair, TourStopsTheTarget,
    ::testing::Values(StopCase{"untraced", ""}, StopCase{"sender_traced", "stop_sender"},
                      StopCase{"target_traced", "stop_target"}),
    case_name);

// The reader's read on the empty FIFO shows while it waits, with none of the loader's calls
// before it; the writer's line completes it, before the line the reader prints.
TEST_F(TourInTmux, PlaysAPairInItsPanesAndChartsIt)
{
    const bool recorded = why_no_strace().empty();  // without strace: played, not charted
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux(std::string("--play --pace 0.2 ") + (recorded ? "--timeline " : "") +
                                        "fifo_reader")));
    const std::string writer = tmux.pane("fifo_writer");
    const std::string reader = tmux.pane("fifo_reader");
    ASSERT_FALSE(writer.empty() || reader.empty()) << tmux.tmux({"list-panes", "-a"}).out;
    std::string own;  // the tour's own pane, in the first window
    for (const auto& line : lines(tmux.tmux({"list-panes", "-a", "-F", "#{window_index} #{pane_id}"}).out))
        if (line.rfind("0 ", 0) == 0)
            own = line.substr(2);
    ASSERT_FALSE(own.empty());

    // The tour types each command into its pane, the line into the writer's, and each pane
    // says how its program ended.
    EXPECT_TRUE(tmux.screen_shows(writer, "fifo_writer\nEnter the data\na line through the FIFO\n"))
        << tmux.history(writer);
    EXPECT_TRUE(tmux.screen_shows(reader, "The text from fifo file is a line through the FIFO\n"))
        << tmux.history(reader);
    EXPECT_TRUE(tmux.screen_shows(writer, "tour: fifo_writer ended with status 0\n")) << tmux.history(writer);
    EXPECT_TRUE(tmux.screen_shows(reader, "tour: fifo_reader ended with status 0\n")) << tmux.history(reader);
    EXPECT_TRUE(in_order_of(tmux.history(own), {"tour: starts fifo_writer\n", "tour: starts fifo_reader\n",
                                                "tour: types \"a line through the FIFO\" and Enter for fifo_writer\n"}));
    if (!recorded)
        return;
    // The writer started first: its open waited for the reader's, which released it.
    EXPECT_TRUE(tmux.screen_shows(own, "tour: the chart is saved in ")) << tmux.history(own);
    const std::string chart = tmux.history(own);
    EXPECT_TRUE(in_order_of(chart, {"┏ openat myfifo O_WRONLY", "◀", "├ openat myfifo O_RDONLY", "Who released whom"}));
    EXPECT_EQ(chart_checks::unlisted_arrows(chart, {"fifo_reader PID openat ─▶ fifo_writer PID openat",
                                                       "fifo_writer PID write ─▶ fifo_reader PID read"}),
              "")
        << chart;
}

TEST_F(TourInTmux, ATracedReaderShowsItsReadWhileItWaits)
{
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("--trace fifo_reader"), 80, 24));
    const std::string writer = tmux.pane("fifo_writer");
    const std::string reader = tmux.pane("fifo_reader");
    ASSERT_FALSE(writer.empty() || reader.empty()) << tmux.tmux({"list-panes", "-a"}).out;
    // At 80 columns the two stand one above the other, the traced one the larger.
    const auto height = [&](const std::string& pane) {
        return std::atoi(tmux.tmux({"display-message", "-p", "-t", pane, "#{pane_height}"}).out.c_str());
    };
    EXPECT_EQ(tmux.tmux({"display-message", "-p", "-t", reader, "#{pane_width}"}).out, "80\n");
    EXPECT_GT(height(reader), height(writer));

    ASSERT_TRUE(tmux.screen_matches(reader, std::regex("[$#] strace -DD "))) << tmux.history(reader);
    // The writer makes the FIFO, then waits in its open for a reader: only then may the reader
    // open it (before, the reader finds no FIFO).
    const pid_t writer_shell = std::atoi(tmux.tmux({"display-message", "-p", "-t", writer, "#{pane_pid}"}).out.c_str());
#ifdef SYS_open
    const std::vector<long> opens{SYS_openat, SYS_open};
#else
    const std::vector<long> opens{SYS_openat};
#endif
    ASSERT_TRUE(eventually(20s, [&] {
        for (const pid_t child : children_of(writer_shell))
            if (read_file("/proc/" + std::to_string(child) + "/comm") == "fifo_writer\n" && sleeps_in(child, opens))
                return true;
        return false;
    })) << tmux.screen(writer);
    tmux.keys(reader, {"Enter"});
    ASSERT_TRUE(tmux.call_pending(reader, "read")) << tmux.history(reader);
    ASSERT_TRUE(tmux.screen_shows(writer, "Enter the data")) << tmux.screen(writer);
    tmux.type(writer, "through myfifo");
    ASSERT_TRUE(tmux.screen_shows(reader, "tour: fifo_reader ended with status 0\n")) << tmux.history(reader);
    const std::string shown = tmux.history(reader);
    EXPECT_TRUE(in_order_of(shown, {"strace -DD ", "openat(AT_FDCWD", "\"myfifo\", O_RDONLY) = 3<", "read(3<",
                                 "myfifo>, \"through myfifo\\0", ") = 80 <",
                                 "The text from fifo file is through myfifo", "+++ exited with 0 +++",
                                 "tour: fifo_reader ended"}));
    EXPECT_EQ(shown.find("libc.so"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("SIGWINCH"), std::string::npos) << shown;
}

// The server's acknowledgement goes out with send, which strace names sendto.
TEST_F(TourInTmux, ATracedServerShowsAcceptWaitingAndTheSendto)
{
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("--trace server"), 80, 24));
    const std::string server = tmux.pane("server");
    const std::string client = tmux.pane("client");
    ASSERT_FALSE(server.empty() || client.empty()) << tmux.tmux({"list-panes", "-a"}).out;
    ASSERT_TRUE(tmux.call_pending(server, std::vector<std::string>{"accept", "accept4"})) << tmux.history(server);
    ASSERT_TRUE(tmux.screen_shows(client, "client")) << tmux.screen(client);
    tmux.keys(client, {"Enter"});
    ASSERT_TRUE(tmux.screen_shows(server, "tour: server ended with status 0\n")) << tmux.history(server);
    EXPECT_TRUE(in_order_of(tmux.history(server), {"socket(AF_UNIX, SOCK_STREAM", "bind(", "listen(", "accept",
                                                   "UNIX-STREAM:[", "->", "read(", "sendto(", "+++ exited with 0 +++"}));
    EXPECT_TRUE(tmux.screen_shows(client, "tour: client ended with status 0\n")) << tmux.screen(client);
}

struct TracedLoneCase {
    const char* name;
    std::string program;
    std::vector<std::string> pending_before_ctrl_c;  // Ctrl-C once each of these calls waits
    std::vector<std::string> in_order;               // what the pane shows, in this order
};

class TourTracesALoneProgram : public TourInTmux, public ::testing::WithParamInterface<TracedLoneCase> {};

// strace writes each call as it happens, among the program's own lines; a Ctrl-C reaches the
// program, never the tracer, so its signal, handler and end all show.
TEST_P(TourTracesALoneProgram, InTheOrderTheCallsHappened)
{
    const TracedLoneCase& c = GetParam();
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("--trace " + c.program), 80, 24));
    const std::string pane = lines(tmux.tmux({"list-panes", "-F", "#{pane_id}"}).out).at(0);
    for (const auto& call : c.pending_before_ctrl_c) {
        ASSERT_TRUE(tmux.call_pending(pane, call)) << call << "\n" << tmux.history(pane);
        tmux.keys(pane, {"C-c"});
        // The call returns (interrupted) before the next one is awaited.
        ASSERT_TRUE(eventually(20s, [&] { return !tmux.call_pending(pane, call, 0ms); })) << tmux.history(pane);
    }
    ASSERT_TRUE(tmux.screen_shows(pane, "tour: " + c.program + " ended with status 0\n")) << tmux.history(pane);
    EXPECT_TRUE(in_order_of(tmux.history(pane), c.in_order));
}

INSTANTIATE_TEST_SUITE_P(Programs, TourTracesALoneProgram,
    ::testing::Values(
        TracedLoneCase{"sigaction_int", "sigaction_int", {"clock_nanosleep"},
                       {"rt_sigaction(SIGINT, {sa_handler=0x", "clock_nanosleep(", "ERESTART", "--- SIGINT {",
                        "Caught signal SIGINT", "+++ exited with 0 +++", "tour: sigaction_int ended"}},
        // The ignored first Ctrl-C interrupts the sleep, which goes on (restart_syscall); the
        // second is caught.
        TracedLoneCase{"int_ignore_catch", "int_ignore_catch", {"clock_nanosleep", "clock_nanosleep"},
                       {"rt_sigaction(SIGINT, {sa_handler=SIG_IGN", "clock_nanosleep(", "--- SIGINT {",
                        "restart_syscall(", "SIGINT will now be caught!", "rt_sigaction(SIGINT, {sa_handler=0x",
                        "clock_nanosleep(", "--- SIGINT {", "Signal SIGINT has been caught!",
                        "+++ exited with 0 +++", "tour: int_ignore_catch ended"}},
        TracedLoneCase{"msgq_create", "msgq_create", {},
                       {"msgget(0x", ") = ", "The key of the message queue is", "The message queue id is",
                        "+++ exited with 0 +++", "tour: msgq_create ended"}}),
    case_name);

// Started outside tmux, the tour says what comes, opens its own session at the terminal's
// size once Enter is pressed, with a status line on moving between panes; nothing is resized
// after the programs start, so the trace holds no SIGWINCH.
TEST_F(TourInTmux, ItsOwnSessionSaysHowToMoveAndSendsNoSigwinch)
{
    const fs::path inner_sockets = dir / "inner";
    fs::create_directory(inner_sockets);
    TmuxServer outer(dir);
    TmuxServer inner(inner_sockets, "default");
    ASSERT_TRUE(outer.start(tour_in_tmux("--trace fifo_wait", "-u TMUX TMUX_TMPDIR='" + inner_sockets.string() + "'"),
                            80, 24));
    const std::string terminal = lines(outer.tmux({"list-panes", "-F", "#{pane_id}"}).out).at(0);
    ASSERT_TRUE(outer.screen_shows(terminal, "press Enter to open tmux")) << outer.screen(terminal);
    // Its words wrap at 80 columns onto indented lines; joined again here.
    const std::string words = std::regex_replace(outer.history(terminal), std::regex("\n +"), " ");
    EXPECT_NE(words.find("Move between the panes with Ctrl-b o (or click one); exit in both panes"), std::string::npos)
        << words;
    outer.keys(terminal, {"Enter"});

    // What the learner sees: borders, the status line, the traced call waiting.
    EXPECT_TRUE(outer.screen_shows(terminal, "fifo_wait: nothing to type: it waits 10 s")) << outer.screen(terminal);
    EXPECT_TRUE(outer.screen_shows(terminal, "fifo_feeder: type a line within 10 s")) << outer.screen(terminal);
    EXPECT_TRUE(outer.screen_shows(terminal, "Ctrl-b o: other pane | exit: close pane | Ctrl-b d: detach"))
        << outer.screen(terminal);
    const std::string traced = inner.pane("fifo_wait");
    ASSERT_FALSE(traced.empty()) << inner.tmux({"list-panes", "-a"}).out;
    ASSERT_TRUE(inner.call_pending(traced, "pselect6")) << inner.history(traced);
    // The window is the terminal less the status line, as it was made: attaching resized nothing.
    const int rows = std::atoi(outer.tmux({"display-message", "-p", "-t", terminal, "#{pane_height}"}).out.c_str());
    EXPECT_EQ(inner.tmux({"display-message", "-p", "-t", traced, "#{window_height}"}).out, std::to_string(rows - 1) + "\n");
    EXPECT_EQ(inner.tmux({"show-options", "-v", "mouse"}).out, "on\n");
    // The feeder's line arrives in time.
    const std::string feeder = inner.pane("fifo_feeder");
    ASSERT_TRUE(inner.screen_shows(feeder, "Enter data")) << inner.screen(feeder);
    inner.type(feeder, "in time");
    EXPECT_TRUE(inner.screen_shows(traced, "tour: fifo_wait ended with status 0\n")) << inner.history(traced);
    EXPECT_TRUE(in_order_of(inner.history(traced), {"mknodat(", "openat(", "pselect6(", ") = 1 (in [3", "+++ exited"}));
    EXPECT_EQ(inner.history(traced).find("SIGWINCH"), std::string::npos) << inner.history(traced);
}


// A played pair whose step fails (a state never reached) ends the tour with status 1, in
// panes as in the background.
TEST_F(TourInTmux, APlayedPairsFailedStepGivesStatus1)
{
    const fs::path catalogue =
        catalogue_changed(dir, "start fifo_writer; await fifo_writer blocked;",
                          "start fifo_writer; await fifo_writer stopped within 2;");
    ASSERT_FALSE(catalogue.empty());
    TmuxServer tmux(dir);
    ASSERT_TRUE(tmux.start(tour_in_tmux("--play --pace 0 fifo_writer", "SYSWALK_CATALOGUE='" + catalogue.string() + "'")));
    std::string own;  // the tour's own pane, in the first window
    ASSERT_TRUE(eventually(20s, [&] {
        for (const auto& line : lines(tmux.tmux({"list-panes", "-a", "-F", "#{window_index} #{pane_id}"}).out))
            if (line.rfind("0 ", 0) == 0)
                own = line.substr(2);
        return !own.empty();
    }));
    EXPECT_TRUE(tmux.screen_shows(own, "tour status 1\n", 90s)) << tmux.history(own);
    EXPECT_TRUE(in_order_of(tmux.history(own), {"tour: fifo_writer did not get to the state 'stopped' within 2 s",
                                                "tour: types \"a line through the FIFO\""}));
}

// The same in a session of the tour's own (started outside tmux): the tour types from the
// background while the learner watches, and its status after the learner detaches tells of
// the failed step.
TEST_F(TourInTmux, APlayedPairsFailedStepGivesStatus1InItsOwnSession)
{
    const fs::path catalogue =
        catalogue_changed(dir, "start fifo_writer; await fifo_writer blocked;",
                          "start fifo_writer; await fifo_writer stopped within 2;");
    ASSERT_FALSE(catalogue.empty());
    const fs::path inner_sockets = dir / "inner";
    fs::create_directory(inner_sockets);
    TmuxServer outer(dir);
    TmuxServer inner(inner_sockets, "default");
    ASSERT_TRUE(outer.start(tour_in_tmux("--play --pace 0 fifo_writer", "-u TMUX TMUX_TMPDIR='" + inner_sockets.string() +
                                                                          "' SYSWALK_CATALOGUE='" +
                                                                          catalogue.string() + "'"),
                            80, 24));
    const std::string terminal = lines(outer.tmux({"list-panes", "-F", "#{pane_id}"}).out).at(0);
    const std::string reader = inner.pane("fifo_reader");
    ASSERT_FALSE(reader.empty()) << inner.tmux({"list-panes", "-a"}).out;
    ASSERT_TRUE(inner.screen_shows(reader, "tour: fifo_reader ended with status 0\n", 90s)) << inner.history(reader);
    // Played to the end, the panes stay for the learner; detaching returns to the tour, which
    // waits for the play's end if need be.
    const auto sessions = lines(inner.tmux({"list-sessions", "-F", "#{session_name}"}).out);
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(inner.tmux({"detach-client", "-s", sessions.at(0)}).exit, exited(0));
    EXPECT_TRUE(outer.screen_shows(terminal, "tour status 1\n", 90s)) << outer.history(terminal);
    EXPECT_TRUE(in_order_of(std::regex_replace(outer.history(terminal), std::regex("\n +"), " "),
                            {"fifo_writer did not get to the state 'stopped' within 2 s", "tour status 1"}));
}

}  // namespace
