// tour: played runs (nobody typing) and the timelines it records of them.
#include "tour_fixture.hpp"
#include "chart_checks.hpp"
#include "timeline_checks.hpp"

namespace {

using namespace tour_test;


// A program (or pair) played with nobody typing and no terminal: what it must show, in the
// programs' labelled outputs and the tour's report of how each ended.
struct PlayCase {
    std::string name;
    std::vector<std::string> shown;
};

class TourPlays : public Tour, public ::testing::WithParamInterface<PlayCase> {};

TEST_P(TourPlays, EachProgramEndsAsItsLessonSays)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const PlayCase& c = GetParam();
    const Result result = tour({"--play", "--pace", "0", c.name}, 90s);
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_TRUE(holds_all(result.out, c.shown));
    EXPECT_EQ(result.out.find("did not get to"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

const std::string ended = " ended with status 0\n";

INSTANTIATE_TEST_SUITE_P(Programs, TourPlays,
    ::testing::Values(
        PlayCase{"pipe_to_child", {"tour: types \"a line for the child\"", "pipe_to_child | a line for the child\n",
                                   "tour: pipe_to_child" + ended}},
        PlayCase{"pipeline_dup", {"tour: pipeline_dup" + ended}},
        PlayCase{"pipeline_dup2", {"tour: pipeline_dup2" + ended}},
        PlayCase{"pipeline_fcntl", {"tour: pipeline_fcntl" + ended}},
        // Two directories in the scratch directory: the tour's own files are hidden from ls.
        PlayCase{"pipeline_dirs", {"tour: pipeline_dirs" + ended, "pipeline_dirs |       2 "}},
        // The write into the full pipe waits for the child's read.
        PlayCase{"pipe_fill", {"pipe_fill | parent: writing 4096 bytes more: the write waits for room\n",
                               "pipe_fill | parent: the child's read made room: 4096 more bytes went in\n",
                               "tour: pipe_fill" + ended}},
        PlayCase{"fifo_mknod", {"fifo_mknod | Succesfully created FIFO file", "tour: fifo_mknod" + ended}},
        PlayCase{"fifo_mkfifo", {"fifo_mkfifo | ", "tour: fifo_mkfifo" + ended}},
        // A right-hand partner's name plays its pair.
        PlayCase{"fifo_reader", {"tour: starts fifo_writer\ntour: starts fifo_reader\n",
                                 "fifo_reader | The text from fifo file is a line through the FIFO\n",
                                 "tour: fifo_writer" + ended, "tour: fifo_reader" + ended}},
        PlayCase{"fifo_feeder", {"tour: starts fifo_wait\ntour: starts fifo_feeder\n",
                                 "fifo_wait   | Data is available now\n", "tour: fifo_feeder" + ended}},
        PlayCase{"fifo_duplex_second",
                 {"fifo_duplex_second | the contetnt of myfifio1 is ping through myfifo1",
                  "fifo_duplex_first  | The contetnt of myfifo2 is pong through myfifo2",
                  "tour: fifo_duplex_first" + ended, "tour: fifo_duplex_second" + ended}},
        PlayCase{"msgq_create", {"msgq_create | ", "tour: msgq_create" + ended}},
        PlayCase{"msgq_receive", {"msgq_receive |  Message: a message on the queue\n", "tour: msgq_send" + ended,
                                  "tour: msgq_receive" + ended}},
        PlayCase{"msgq_perms", {"tour: presses Enter for msgq_perms", "tour: msgq_perms" + ended}},
        // msgq_send, the left one of its own pair, plays the right one of msgq_wait's: the
        // receiver first, so that it waits.
        PlayCase{"msgq_wait", {"tour: starts msgq_wait\ntour: starts msgq_send\n",
                               "msgq_wait | Waiting for a message of type 1\n",
                               "msgq_wait |  Message: a message for the waiting receiver\n",
                               "tour: msgq_wait" + ended, "tour: msgq_send" + ended}},
        PlayCase{"sem_binary", {"tour: sem_binary" + ended}},
        PlayCase{"sem_counting", {"tour: sem_counting" + ended}},
        PlayCase{"sem_remove", {"tour: presses Enter for sem_remove", "tour: sem_remove" + ended}},
        // The child waits while the parent holds the semaphore; the set goes with the run.
        PlayCase{"sem_contend", {"sem_contend | parent: 1 process waits for the semaphore; holding it a second more\n",
                                 "sem_contend | child: got the semaphore, giving it back\n",
                                 "tour: sem_contend" + ended}},
        PlayCase{"client", {"server | Hello server\n", "client | Ack from Server\n", "tour: server" + ended,
                            "tour: client" + ended}},
        // Handlers end the programs at once: no death by the signal.
        PlayCase{"catch_segv", {"tour: catch_segv" + ended}},
        PlayCase{"catch_int", {"tour: catch_int" + ended}},
        PlayCase{"catch_fpe", {"tour: catch_fpe" + ended}},
        PlayCase{"sigaction_segv", {"tour: sigaction_segv" + ended}},
        // Ctrl-C came within the five seconds: the handler's line, not a sleep run out.
        PlayCase{"sigaction_int", {"tour: presses Ctrl-C for sigaction_int", "tour: sigaction_int" + ended,
                                   "sigaction_int | ^CCaught signal SIGINT , SIGINT number is (2)\n"}},
        PlayCase{"sigaction_fpe", {"tour: sigaction_fpe" + ended}},
        // The first interrupt is ignored (it would kill), the second caught.
        PlayCase{"int_ignore_catch", {"int_ignore_catch | ^CSIGINT will now be caught!\n",
                                      "int_ignore_catch | Signal SIGINT has been caught!\n",
                                      "tour: int_ignore_catch" + ended}},
        // Stopped by its partner and continued, the target sleeps out its 30 seconds.
        PlayCase{"stop_sender", {"stop_sender | Successfully sent SIGSTOP signal to process (",
                                 "tour: sends stop_target SIGCONT, as fg does", "tour: stop_target" + ended,
                                 "tour: stop_sender" + ended}},
        PlayCase{"sigchld_reap", {"(Z: a zombie, ended and not yet reaped)\n", ": it exited with status 3\n",
                                  "tour: sigchld_reap" + ended}},
        PlayCase{"alarm_catch", {"tour: alarm_catch" + ended}},
        PlayCase{"timer_real_catch", {"tour: timer_real_catch" + ended}},
        PlayCase{"timer_virtual_catch", {"tour: timer_virtual_catch" + ended}},
        PlayCase{"timer_prof_catch", {"tour: timer_prof_catch" + ended}},
        PlayCase{"timer_real_arg", {"tour: starts timer_real_arg 2\n",
                                    "tour: timer_real_arg was ended by signal SIGALRM (14)\n"}},
        PlayCase{"timer_virtual_arg", {"tour: timer_virtual_arg was ended by signal SIGVTALRM (26)\n"}},
        PlayCase{"timer_prof_arg", {"tour: timer_prof_arg was ended by signal SIGPROF (27)\n"}},
        PlayCase{"three_threads", {"tour: three_threads" + ended}},
        PlayCase{"thread_self", {"tour: thread_self" + ended}},
        PlayCase{"thread_cond", {"thread_cond | thread: the condition holds; finishing my work\n",
                                 "thread_cond | main: joined the thread\n", "tour: thread_cond" + ended}},
        PlayCase{"sysconf_report", {"sysconf_report | ", "tour: sysconf_report" + ended}},
        PlayCase{"limits_report", {"limits_report | ", "tour: limits_report" + ended}},
        PlayCase{"getpid_timing", {"getpid_timing | ", "tour: getpid_timing" + ended}}),
    case_name);

// Played outside tmux, each program runs on a terminal of the tour's, and its output is what
// a learner's screen shows, in the order printed: its prompt before the echo of the typed reply
// (echoed once, by the terminal), ^C where Ctrl-C was pressed, and a handler's line, which a
// buffer that the handler's _exit discards would lose.
struct ScreenCase {
    std::string name;
    std::vector<std::string> in_order;
    std::string typed;  // the echo of a typed line, "| TEXT\n": shown exactly once
};

class TourPlaysOnATerminal : public Tour, public ::testing::WithParamInterface<ScreenCase> {};

TEST_P(TourPlaysOnATerminal, ShowsWhatALearnersScreenShows)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const ScreenCase& c = GetParam();
    const Result result = tour({"--play", "--pace", "0", c.name}, 90s);
    EXPECT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_TRUE(in_order_of(result.out, c.in_order));
    EXPECT_EQ(result.out.find('\r'), std::string::npos) << result.out;
    if (!c.typed.empty()) {
        const std::size_t first = result.out.find(c.typed);
        EXPECT_NE(first, std::string::npos) << result.out;
        EXPECT_EQ(result.out.find(c.typed, first + 1), std::string::npos) << result.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, TourPlaysOnATerminal,
    ::testing::Values(
        ScreenCase{"fifo_writer",
                   {"fifo_writer | Enter the data\n", "fifo_writer | a line through the FIFO\n",
                    "fifo_reader | The text from fifo file is a line through the FIFO\n"},
                   "| a line through the FIFO\n"},
        ScreenCase{"msgq_send",
                   {"msgq_send    | Key: ", "msgq_send    | Enter message text\n", "msgq_send    | a message on the queue\n",
                    "msgq_receive |  Message: a message on the queue\n"},
                   "| a message on the queue\n"},
        // The handler's line was printed, then _exit: on a terminal it is out already.
        ScreenCase{"catch_int", {"catch_int | Signal SIGINT has been caught!\n"}, ""},
        ScreenCase{"sigaction_int",
                   {"tour: presses Ctrl-C for sigaction_int\n",
                    "sigaction_int | ^CCaught signal SIGINT , SIGINT number is (2)\n"},
                   ""},
        // The first Ctrl-C is echoed though ignored; the handler's line begins with a newline.
        ScreenCase{"int_ignore_catch",
                   {"int_ignore_catch | SIGINT will be ignored for 5 seconds\n",
                    "int_ignore_catch | ^CSIGINT will now be caught!\n", "int_ignore_catch | ^C\n",
                    "int_ignore_catch | Signal SIGINT has been caught!\n"},
                   ""}),
    case_name);

// A played pair (or program) recorded for the timeline: the chart's key elements, as the
// tool draws them without a terminal, its saved copy, and the trace events.
struct TimelineCase {
    std::string name;
    std::vector<std::string> shown;   // in the chart
    std::vector<std::string> listed;  // in its list "Who released whom", PID for a lane's pid
};

class TourRecords : public Tour {
protected:
    void SetUp() override
    {
        Tour::SetUp();
        SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
        SKIP_UNLESS_STRACE();
    }
};

class TourTimeline : public TourRecords, public ::testing::WithParamInterface<TimelineCase> {};

TEST_P(TourTimeline, ChartsWhoBlockedAndWhoWokeWhom)
{
    const TimelineCase& c = GetParam();
    const std::string json = (dir / "run.json").string();
    const Result result = tour({"--play", "--timeline", "--pace", "0", "--timeline-json", json, c.name}, 90s);
    ASSERT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_TRUE(holds_all(result.out, c.shown));
    EXPECT_EQ(chart_checks::unlisted_arrows(result.out, c.listed), "") << result.out;

    const std::size_t chart = result.out.find("\nTimeline of ");
    const std::size_t list = result.out.find("\nWho released whom\n");
    ASSERT_TRUE(chart != std::string::npos && list != std::string::npos) << result.out;
    for (const auto& line : lines(result.out.substr(chart + 1, list - chart)))
        EXPECT_LE(line.size(), 80u) << line;
    const std::string saved = file_named(result.out, "tour: the chart is saved in");
    ASSERT_FALSE(saved.empty()) << result.out;
    EXPECT_EQ(fs::path(saved).filename(), "timeline-" + c.name + ".txt");
    EXPECT_NE(result.out.find(read_file(saved)), std::string::npos) << "the saved chart is the one shown\n"
                                                                   << read_file(saved);
    // Beside the chart, the run as one page for a browser, with nothing to fetch.
    const std::string page = file_named(result.out, "tour: the run as a page:");
    EXPECT_EQ(page, (fs::path(saved).parent_path() / ("timeline-" + c.name + ".html")).string()) << result.out;
    const std::string html = read_file(page);
    EXPECT_NE(html.find("<html"), std::string::npos);
    EXPECT_EQ(html.find("src=\"http"), std::string::npos);

    // One pair of flow events per arrow of the list.
    std::size_t arrows = 0;
    for (const auto& line : lines(result.out.substr(list)))
        if (std::regex_search(line, std::regex("^ +[0-9]+\\.[0-9]+ .* -> ")))
            ++arrows;
    EXPECT_GT(arrows, 0u);
    const auto summary = timeline_checks::check_trace_events(read_file(json));
    EXPECT_EQ(summary.problems, "");
    EXPECT_EQ(summary.flows, arrows);
}

// Not played: the program runs in the tour's own terminal under strace -DD (keys reach the
// program), and the chart follows its end.
TEST_F(TourRecords, ALoneRunIsChartedWhenItHasEnded)
{
    const fs::path page = dir / "lesson.html";
    const Result result = tour({"--timeline", "--timeline-html", page.string(), "sigaction_segv"});
    ASSERT_EQ(result.exit, exited(0)) << result.out << result.err;
    EXPECT_NE(result.out.find("tour: the run as a page: " + page.string() + " "), std::string::npos) << result.out;
    EXPECT_NE(read_file(page).find("sigaction_segv"), std::string::npos);
    EXPECT_TRUE(std::regex_search(result.out, std::regex("\n\\$ strace -DD [^\n]* -o [^\n]*/\\.tour/sigaction_segv\\.trace "
                                                         "-- [^\n]*/sigaction_segv\n")))
        << result.out;
    EXPECT_TRUE(in_order_of(result.out, {"tour: sigaction_segv ended with status 0\n", "Timeline of sigaction_segv\n",
                                         "rt_sigaction SIGSEGV", "Who released whom\n", " tgkill -> ",
                                         "tour: the chart is saved in "}));
    EXPECT_EQ(chart_checks::unlisted_arrows(result.out, {"sigaction_segv PID tgkill -> sigaction_segv PID SIGSEGV arrives:"}),
              "")
        << result.out;
}

INSTANTIATE_TEST_SUITE_P(Pairs, TourTimeline,
    ::testing::Values(
        // The writer first: its open waits (a bar) until the reader's open releases it.
        TimelineCase{"fifo_writer", {"# openat myfifo O_WRONLY", "#<---", "+ write myfifo 80 B ---"},
                     {"fifo_reader PID openat -> fifo_writer PID openat:", "fifo_writer PID write -> fifo_reader PID read:"}},
        TimelineCase{"fifo_wait", {},
                     {"fifo_feeder PID openat -> fifo_wait PID openat:", "fifo_feeder PID write -> fifo_wait PID pselect6:"}},
        TimelineCase{"fifo_duplex_first", {},
                     {"fifo_duplex_first PID write -> fifo_duplex_second PID read:",
                      "fifo_duplex_second PID write -> fifo_duplex_first PID read:"}},
        TimelineCase{"msgq_send", {"msgsnd q"}, {"msgq_send PID msgsnd -> msgq_receive PID msgrcv:"}},
        // The client's read of the acknowledgement waits a moment only: on a busy machine its
        // tracer can stamp its end before the server's tracer stamps the sendto, and then no
        // arrow can be drawn forward in time, so that arrow is not required.
        TimelineCase{"server", {"# accept", "+ sendto socket 17 B"},
                     {"client PID connect -> server PID accept:", "client PID write -> server PID read:"}},
        // The tour continues the target as the shell's fg would: a sender it does not trace.
        TimelineCase{"stop_target", {"stopped by SIGSTOP"},
                     {"stop_sender PID kill -> stop_target PID SIGSTOP arrives:",
                      "stop_target PID <- SIGCONT from pid NUMBER, not traced (fg sends this): continued"}},
        TimelineCase{"pipe_to_child", {}, {"pipe_to_child parent PID write -> pipe_to_child child PID read:"}},
        TimelineCase{"pipeline_dirs", {},
                     {"pipeline_dirs ls PID write -> pipeline_dirs grep PID read:",
                      "pipeline_dirs grep PID write -> pipeline_dirs wc PID read:"}},
        // The lessons of one wait each, and the arrow that ends it.
        TimelineCase{"pipe_fill", {"# write pipe 4096 B"},
                     {"pipe_fill child PID read -> pipe_fill writer PID write:"}},
        TimelineCase{"msgq_wait", {"# msgrcv q"}, {"msgq_send PID msgsnd -> msgq_wait PID msgrcv:"}},
        TimelineCase{"sem_contend", {"# semtimedop -1"},
                     {"sem_contend holder PID semtimedop -> sem_contend child PID semtimedop:"}},
        TimelineCase{"sigchld_reap", {"# rt_sigsuspend"},
                     {"sigchld_reap child PID exit 3 -> sigchld_reap reaper PID SIGCHLD arrives:"}},
        TimelineCase{"thread_cond", {}, {"thread_cond thread PID exit -> thread_cond signaller PID futex:"}}),
    case_name);

// Recorded, a played program's lines are charted on the rows where it printed them, a line
// at a time as on a terminal: its prompts before the read of the reply, a handler's line after
// the signal; not all at once at its exit.
struct PrintRowsCase {
    std::string name;
    std::vector<std::string> rows;  // in the saved chart, in this order
};

class TourChartsPrints : public TourRecords, public ::testing::WithParamInterface<PrintRowsCase> {};

TEST_P(TourChartsPrints, OnTheRowsWhereTheyWerePrinted)
{
    const PrintRowsCase& c = GetParam();
    const Result result = tour({"--play", "--timeline", "--pace", "0", c.name}, 90s);
    ASSERT_EQ(result.exit, exited(0)) << result.out << result.err;
    const std::string saved = file_named(result.out, "tour: the chart is saved in");
    ASSERT_FALSE(saved.empty()) << result.out;
    EXPECT_TRUE(in_order_of(read_file(saved), c.rows));
}

INSTANTIATE_TEST_SUITE_P(Played, TourChartsPrints,
    ::testing::Values(
        PrintRowsCase{"msgq_send", {"+ > Key: ", "+ > Message Queue id: ", "+ > Enter message text", "# read stdin",
                                    "+ msgsnd", "+ > Message type: 1"}},
        PrintRowsCase{"fifo_writer", {"# openat myfifo O_WRONLY", "+ > Enter the data", "# read stdin", "+ write myfifo"}},
        PrintRowsCase{"sigaction_int", {"+ rt_sigaction SIGINT", "# clock_nanosleep", "+ > Caught signal SIGINT"}}),
    case_name);

// A second played run in the same scratch directory (--again) plays as the first did: what
// the first run left of the tour's own (the programs' inputs) is no obstacle.
TEST_F(Tour, AgainPlaysTheSameLessonASecondTime)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const Result first = tour({"--play", "--pace", "0", "fifo_writer"}, 90s);
    ASSERT_EQ(first.exit, exited(0)) << first.out << first.err;
    const fs::path scratch = scratch_of(first.out);
    for (int time = 0; time < 2; ++time) {
        const Result again = tour({"--again", "--play", "--pace", "0", "fifo_writer"}, 90s);
        EXPECT_EQ(again.exit, exited(0)) << again.out << again.err;
        EXPECT_EQ(scratch_of(again.out), scratch) << again.out;
        EXPECT_NE(again.out.find("fifo_reader | The text from fifo file is a line through the FIFO\n"), std::string::npos)
            << again.out;
    }
}

// A played run of NAME, in the background, by a catalogue whose text FROM has become TO.
class TourPlaysAChangedLesson : public Tour {
protected:
    Result play_changed(const std::string& name, const std::string& from, const std::string& to)
    {
        const fs::path catalogue = catalogue_changed(dir, from, to);
        EXPECT_FALSE(catalogue.empty()) << "the catalogue has no " << from;
        Options options = tour_options({"--play", "--pace", "0", name});
        options.unset_env = {"TMUX", "TMUX_PANE"};
        options.env.emplace_back("SYSWALK_CATALOGUE", catalogue.string());
        return run(tour_path(), options, 150s);
    }
};

// A lesson whose step cannot be done (a state the program never reaches) ends the run with
// status 1, saying which step failed; the programs are still reported.
TEST_F(TourPlaysAChangedLesson, APlayedStepThatFailsGivesStatus1)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const Result result = play_changed("pipe_to_child", "play: start pipe_to_child; await pipe_to_child reading;",
                                       "play: start pipe_to_child; await pipe_to_child stopped within 2;");
    EXPECT_EQ(result.exit, exited(1)) << result.out << result.err;
    EXPECT_NE(result.out.find("tour: pipe_to_child did not get to the state 'stopped' within 2 s"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("tour: pipe_to_child ended with status 0"), std::string::npos) << result.out;
}

// A wait that ends because its program has ended says so at once, with the step, how long it
// watched and the machine's load, and the key meant for that moment is not pressed: the run
// that would follow is another lesson than the one announced. What the terminal showed (here
// nothing) is still told.
TEST_F(TourPlaysAChangedLesson, APlayedWaitWhoseProgramEndsSaysWhereTheLessonWas)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const Result result = play_changed("sigaction_int", "await sigaction_int catches SIGINT;",
                                       "await sigaction_int ignores SIGINT within 120;");
    EXPECT_EQ(result.exit, exited(1)) << result.out << result.err;
    const std::regex ended_early("tour: sigaction_int ended after [0-9]+\\.[0-9] s, before it was seen in the state "
                                 "'ignores SIGINT'\n"
                                 "tour:   \\(step 2 of 3, \"await sigaction_int ignores SIGINT within 120\"; the load "
                                 "average is [0-9.]+ on [0-9]+ CPUs\\)\n");
    EXPECT_TRUE(std::regex_search(result.out, ended_early)) << result.out;
    EXPECT_TRUE(in_order_of(result.out, {"tour: skips this step: sigaction_int was not seen in the state its wait was for\n",
                                         "tour: sigaction_int ended with status 0\n",
                                         "tour: sigaction_int showed nothing on its terminal\n"}))
        << result.out;
    EXPECT_EQ(result.out.find("presses Ctrl-C"), std::string::npos) << result.out;
}

// A key whose moment has passed between the wait and the key is not pressed: stop_target was
// seen asleep, then its partner stopped it; Ctrl-C meant for the sleeping target is skipped,
// said so, and the steps after it go on (fg continues the target, which ends as it should).
TEST_F(TourPlaysAChangedLesson, APlayedKeyWhoseMomentHasPassedIsSkipped)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const Result result = play_changed("stop_target", "start stop_sender; await stop_target stopped; continue stop_target",
                                       "start stop_sender; await stop_sender ended; interrupt stop_target; continue stop_target");
    EXPECT_EQ(result.exit, exited(1)) << result.out << result.err;
    EXPECT_TRUE(in_order_of(result.out,
                            {"tour: skips this step: the moment has passed, stop_target is no longer in the state "
                             "'blocked'\n",
                             "tour:   (step 5 of 6, \"interrupt stop_target\"; the load average is ",
                             "tour: sends stop_target SIGCONT, as fg does\n", "tour: stop_target ended with status 0\n"}))
        << result.out;
    EXPECT_EQ(result.out.find("presses Ctrl-C"), std::string::npos) << result.out;
}

// A program still running a minute after the lesson's last step is ended by the tour (here
// stop_target, stopped and never continued), the run's status is 1, and nothing of the run is
// left running: not the program, not the terminal it ran on.
TEST_F(TourPlaysAChangedLesson, AProgramStillRunningAfterAMinuteIsEnded)
{
    SKIP_UNDER_EMULATOR(tour_runs_programs_itself);
    const Result result = play_changed("stop_target", "await stop_target stopped; continue stop_target",
                                       "await stop_target stopped");
    EXPECT_EQ(result.exit, exited(1)) << result.out << result.err;
    EXPECT_TRUE(in_order_of(result.out, {"tour: stop_target still runs after a minute: the tour ends it\n",
                                         "tour: stop_target was ended by signal SIGKILL (9)\n",
                                         "stop_target | Process ID: "}));
    EXPECT_NE(result.out.find("tour: stop_sender ended with status 0\n"), std::string::npos) << result.out;
    std::string scratch = scratch_of(result.out).string();
    if (!scratch.empty() && scratch.back() == ',')
        scratch.pop_back();
    ASSERT_FALSE(scratch.empty()) << result.out;
    EXPECT_TRUE(eventually(30s, [&] { return processes_in(scratch).empty(); }))
        << "still running in " << scratch << ": " << processes_in(scratch).size() << " processes";
}

}  // namespace
