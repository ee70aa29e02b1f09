// The history of the kernel objects a run used, computed from traces: one table of cases,
// each a trace (recorded fixtures of the suite's programs, or a few lines where no program of
// the suite does what the rule is about), the state of the queues and sets read when the
// recording began where the case has one, and the content every object must show after each
// event that changed it. Then the start state's file format, and a real queue that holds a
// message before a recorded run.
#include "emulator.hpp"
#include "harness.hpp"
#include "json_reader.hpp"
#include "chart.hpp"
#include "chart_objects.hpp"
#include "objects.hpp"
#include "recording.hpp"
#include "start_state.hpp"
#include "timeline.hpp"
#include "trace_json.hpp"
#include "trace_parser.hpp"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/msg.h>

using namespace timeline;

namespace {

namespace fs = std::filesystem;
const fs::path fixtures = harness::source_dir() / "tests" / "fixtures" / "timeline";

// "name: text | text | ..." per track, with "(inferred)" after the name of a track whose
// figures are partly inferred.
std::vector<std::string> describe(const ObjectHistory& history)
{
    std::vector<std::string> lines;
    for (const Track& track : history.tracks) {
        std::string line = track.name + (track.inferred ? " (inferred)" : "") + ":";
        for (std::size_t i = 0; i < track.history.size(); ++i)
            line += (i == 0 ? " " : " | ") + track.history[i].text;
        lines.push_back(line);
    }
    return lines;
}

struct ObjectCase {
    const char* name;
    std::vector<std::string> fixtures;  // recorded traces, or
    std::string text;                   // the lines of a trace
    std::vector<std::string> expected;
    std::string start = {};             // the start state's file, when one was read
};

Timeline timeline_of(const ObjectCase& c)
{
    const std::optional<StartState> start = c.start.empty() ? std::nullopt : std::optional(parse_start_state(c.start));
    const StartState* state = start ? &*start : nullptr;
    if (!c.fixtures.empty()) {
        std::vector<std::string> paths;
        for (const auto& name : c.fixtures)
            paths.push_back((fixtures / (name + ".trace")).string());
        return Timeline(read_traces(paths), state);
    }
    std::istringstream in(c.text);
    return Timeline(parse_trace(in), state);
}

// A start state read at 1797551275.0, before the msgqueue fixtures, with the lines given.
std::string read_before_fixtures(const std::string& lines)
{
    return "timeline-start-state 1\ntaken 1797551275.000000\n" + lines;
}

class ObjectHistoryTest : public testing::TestWithParam<ObjectCase> {};

TEST_P(ObjectHistoryTest, ShowsWhatEachObjectHeldAfterEachChange)
{
    const Timeline t = timeline_of(GetParam());
    const ObjectHistory& history = t.history;
    EXPECT_EQ(describe(history), GetParam().expected);
    for (const Track& track : history.tracks) {
        EXPECT_TRUE(std::is_sorted(track.history.begin(), track.history.end(),
                                   [](const Content& a, const Content& b) { return a.at < b.at; }))
            << track.name;
        EXPECT_EQ(track.inferred, !track.note.empty()) << track.name;
        for (const Content& content : track.history)
            EXPECT_LT(content.event, t.events.size()) << track.name;
    }
}

const ObjectCase object_cases[] = {
    {"message_queue_holds_the_message_until_msgrcv", {"msgq_send", "msgq_receive"}, "",
     {"queue 0x65002142 (inferred): 0 messages (as far as the trace shows) | 1 message, 10 B (type 1) | "
      "0 messages, 0 B; the message taken waited 0.125 s in the queue"}},
    {"pipe_to_child_counts_bytes_and_ends", {"pipe_to_child"}, "",
     {"pipe 1: 0 bytes waiting; 1 reader, 1 writer | 0 bytes waiting; 2 readers, 2 writers | "
      "0 bytes waiting; 2 readers, 1 writer | 80 bytes waiting; 2 readers, 1 writer | "
      "0 bytes waiting; 2 readers, 1 writer | 0 bytes waiting; 1 reader, 0 writers | 0 bytes waiting; 0 readers, 0 writers"}},
    {"socket_backlog_and_bytes", {"server", "client"}, "",
     // The client writes before accept returns: its bytes wait in the connection's server end,
     // which no descriptor holds yet.
     {"socket server (listening): 1 connection waiting to be accepted | 0 connections waiting to be accepted",
      "socket to client: 0 bytes waiting; 1 reader, 0 writers | 0 bytes waiting; 1 reader, 1 writer | "
      "17 bytes waiting; 1 reader, 1 writer | 0 bytes waiting; 1 reader, 1 writer | "
      "0 bytes waiting; 1 reader, 0 writers | 0 bytes waiting; 0 readers, 0 writers",
      "socket to server: 17 bytes waiting; 0 readers, 1 writer | 17 bytes waiting; 1 reader, 1 writer | "
      "0 bytes waiting; 1 reader, 1 writer | 0 bytes waiting; 0 readers, 1 writer | 0 bytes waiting; 0 readers, 0 writers"}},
    // A socket pair shared by a fork: each process closes the end it does not use; the
    // child's shutdown ends the writing while its descriptor stays open, and the parent's
    // last close discards what it had not read.
    {"socket_pair_ends_shut_down_and_closed",
     {},
     "90 1.000000 socketpair(AF_UNIX, SOCK_STREAM|SOCK_CLOEXEC, 0, [3<UNIX-STREAM:[501->502]>, 4<UNIX-STREAM:[502->501]>]) = 0 <0.000010>\n"
     "90 1.100000 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f) = 91 <0.000100>\n"
     "90 1.200000 close(4<UNIX-STREAM:[502->501]>) = 0 <0.000010>\n"
     "91 1.250000 close(3<UNIX-STREAM:[501->502]>) = 0 <0.000010>\n"
     "91 1.300000 write(4<UNIX-STREAM:[502->501]>, \"hello, again\", 12) = 12 <0.000010>\n"
     "91 1.400000 shutdown(4<UNIX-STREAM:[502->501]>, SHUT_WR) = 0 <0.000010>\n"
     "90 1.500000 read(3<UNIX-STREAM:[501->502]>, \"hello\", 5) = 5 <0.000010>\n"
     "91 1.600000 exit_group(0) = ?\n"
     "91 1.600100 +++ exited with 0 +++\n"
     "90 1.700000 close(3<UNIX-STREAM:[501->502]>) = 0 <0.000010>\n",
     {"socket to pid 90: 0 bytes waiting; 1 reader, 1 writer | 0 bytes waiting; 2 readers, 2 writers | "
      "0 bytes waiting; 2 readers, 1 writer | 0 bytes waiting; 1 reader, 1 writer | "
      "12 bytes waiting; 1 reader, 1 writer | 12 bytes waiting; 1 reader, 0 writers; shut down for writing | "
      "7 bytes waiting; 1 reader, 0 writers; shut down for writing | 7 bytes waiting; 1 reader, 0 writers | "
      "0 bytes waiting; 0 readers, 0 writers",
      "socket 2: 0 bytes waiting; 1 reader, 1 writer | 0 bytes waiting; 2 readers, 2 writers | "
      "0 bytes waiting; 1 reader, 2 writers | 0 bytes waiting; 1 reader, 1 writer | "
      "0 bytes waiting; 0 readers, 1 writer | 0 bytes waiting; 0 readers, 0 writers"}},
    {"semaphore_set_by_setval_then_removed", {"objects_sem_binary", "objects_sem_counting", "objects_sem_remove"}, "",
     {"semaphore set 0x670020b9 #0: value not yet known | value 1",
      "semaphore set 0x680020b9 #0: value not yet known | value 10",
      "semaphore set 0x6e0020b9 #0: value not yet known | removed"}},
    {"signal_sent_by_the_process_itself_is_pending_until_delivered", {"catch_int"}, "",
     {"SIGINT pending in catch_int: not pending | pending, sent by tgkill | delivered"}},
    {"semop_waits_then_is_released_by_another",
     {},
     "10 1.000000 semget(0x6700c036, 1, IPC_CREAT|IPC_EXCL|0600) = 7 <0.000010>\n"
     "10 1.000100 semctl(7, 0, SETVAL, 0) = 0 <0.000010>\n"
     "10 1.000200 semop(7, [{sem_num=0, sem_op=-1, sem_flg=0}], 1) = 0 <0.500000>\n"
     "11 1.500100 semop(7, [{sem_num=0, sem_op=1, sem_flg=0}], 1) = 0 <0.000010>\n"
     "10 1.600000 semctl(7, 0, IPC_RMID, NULL) = 0 <0.000010>\n",
     {"semaphore set 0x6700c036 #0: value 0 (a new set) | value 0 | value 0, 1 waiting | value 1, 1 waiting | "
      "value 0 | removed"}},
    {"msgrcv_takes_the_first_message_of_its_type",
     {},
     "20 1.000000 msgget(0x6500c442, IPC_CREAT|IPC_EXCL|0600) = 3 <0.000010>\n"
     "20 1.100000 msgsnd(3, {mtype=1, mtext=\"one\"}, 3, 0) = 0 <0.000010>\n"
     "20 1.200000 msgsnd(3, {mtype=2, mtext=\"second\"}, 6, 0) = 0 <0.000010>\n"
     "21 1.700000 msgrcv(3, {mtype=2, mtext=\"second\"}, 80, 2, 0) = 6 <0.000010>\n"
     "21 1.800000 msgctl(3, IPC_RMID, NULL) = 0 <0.000010>\n",
     {"queue 0x6500c442: 0 messages (a new queue) | 1 message, 3 B (type 1) | "
      "2 messages, 9 B (types 1 2) | 1 message, 3 B (type 1); the message taken waited 0.500 s in the queue | removed"}},
    {"fifo_bytes_are_dropped_at_its_last_close",
     {},
     "30 1.000000 mknodat(AT_FDCWD, \"ff\", S_IFIFO|0666) = 0 <0.000010>\n"
     "30 1.100000 openat(AT_FDCWD, \"ff\", O_RDWR) = 3</w/ff> <0.000010>\n"
     "30 1.200000 write(3</w/ff>, \"abcd\", 4) = 4 <0.000010>\n"
     "31 1.250000 openat(AT_FDCWD, \"ff\", O_RDONLY) = 3</w/ff> <0.000010>\n"
     "31 1.300000 read(3</w/ff>, \"ab\", 2) = 2 <0.000010>\n"
     "30 1.400000 close(3</w/ff>) = 0 <0.000010>\n"
     "31 1.500000 close(3</w/ff>) = 0 <0.000010>\n"
     "32 1.600000 openat(AT_FDCWD, \"ff\", O_RDWR) = 4</w/ff> <0.000010>\n",
     {"ff: 0 bytes waiting; 1 reader, 1 writer | 4 bytes waiting; 1 reader, 1 writer | "
      "4 bytes waiting; 2 readers, 1 writer | 2 bytes waiting; 2 readers, 1 writer | "
      "2 bytes waiting; 1 reader, 0 writers | 0 bytes waiting; 0 readers, 0 writers | "
      "0 bytes waiting; 1 reader, 1 writer"}},
    // A FIFO named with '>' and '"' (record_names.sh), made by mkfifo: every end of it is in
    // the trace, under the name it has on the disk.
    {"fifo_named_with_angle_bracket_and_quote", {"names_fifo_writer", "names_fifo_reader"}, "",
     {"SIGCHLD pending in sh: not pending | pending: mkfifo 8394 ended | discarded, ignored (held only because strace "
      "traces it)",
      "to>\"them: 0 bytes waiting; 1 reader, 0 writers | 0 bytes waiting; 1 reader, 1 writer | "
      "0 bytes waiting; 1 reader, 2 writers | 0 bytes waiting; 1 reader, 1 writer | 6 bytes waiting; 1 reader, 1 writer | "
      "0 bytes waiting; 1 reader, 1 writer | 0 bytes waiting; 0 readers, 1 writer | 0 bytes waiting; 0 readers, 0 writers"}},
    // The read's end is stamped before the write that gave its bytes (each process has its own
    // tracer): the write's bytes are the ones already taken, never left waiting.
    {"a_write_stamped_after_the_read_that_took_its_bytes_leaves_none",
     {},
     "70 1.000000 pipe2([3<pipe:[88]>, 4<pipe:[88]>], 0) = 0 <0.000010>\n"
     "71 1.200000 read(3<pipe:[88]>, \"abc\", 80) = 3 <0.300000>\n"
     "70 1.501000 write(4<pipe:[88]>, \"abc\", 3) = 3 <0.000010>\n"
     "70 1.600000 write(4<pipe:[88]>, \"de\", 2) = 2 <0.000010>\n",
     {"pipe 1: 0 bytes waiting; 1 reader, 1 writer | 2 bytes waiting; 1 reader, 1 writer"}},
    // Later than that, the bytes were written before the recording began.
    {"a_read_of_bytes_no_write_gave_is_inferred",
     {},
     "70 1.000000 pipe2([3<pipe:[88]>, 4<pipe:[88]>], 0) = 0 <0.000010>\n"
     "71 1.200000 read(3<pipe:[88]>, \"abc\", 80) = 3 <0.300000>\n"
     "70 1.600000 write(4<pipe:[88]>, \"de\", 2) = 2 <0.000010>\n",
     {"pipe 1 (inferred): 0 bytes waiting; 1 reader, 1 writer | 2 bytes waiting; 1 reader, 1 writer"}},
    {"pipe_ends_marked_close_on_exec_close_at_execve",
     {},
     "40 1.000000 pipe2([3<pipe:[77]>, 4<pipe:[77]>], O_CLOEXEC) = 0 <0.000010>\n"
     "40 1.100000 execve(\"/bin/true\", [\"true\"], 0x7ffc /* 1 var */) = 0 <0.000100>\n",
     {"pipe 1: 0 bytes waiting; 1 reader, 1 writer | 0 bytes waiting; 0 readers, 0 writers"}},
    {"blocked_signal_stays_pending_until_unblocked",
     {},
     "50 1.000000 rt_sigprocmask(SIG_BLOCK, [INT], [], 8) = 0 <0.000010>\n"
     "51 1.100000 kill(50, SIGINT) = 0 <0.000010>\n"
     "50 1.900000 rt_sigprocmask(SIG_UNBLOCK, [INT], [INT], 8) = 0 <0.000010>\n"
     "50 1.900020 --- SIGINT {si_signo=SIGINT, si_code=SI_USER, si_pid=51, si_uid=0} ---\n",
     {"SIGINT pending in pid 50: not pending | pending, sent by kill, blocked | pending | delivered"}},
    {"a_timer_signal_is_pending_when_it_expires", {"alarm_catch"}, "",
     {"SIGALRM pending in alarm_catch: not pending | pending: its timer expired | delivered"}},
    {"sigchld_is_pending_from_the_childs_end",
     {},
     "80 1.000000 clone(child_stack=NULL, flags=CLONE_CHILD_CLEARTID|CLONE_CHILD_SETTID|SIGCHLD, child_tidptr=0x7f) = 81 <0.000100>\n"
     "81 1.200000 exit_group(0) = ?\n"
     "81 1.200100 +++ exited with 0 +++\n"
     "80 1.300000 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=81, si_uid=0, si_status=0} ---\n",
     {"SIGCHLD pending in pid 80: not pending | pending: pid 81 ended | discarded, ignored (held only because strace "
      "traces it)"}},
    // SIGINT ignored, then caught: the first key's signal is discarded, the second delivered.
    {"an_ignored_signal_is_discarded", {"int_ignore_catch"}, "",
     {"SIGINT pending in int_ignore_catch (inferred): not pending | pending | discarded, ignored (held only because "
      "strace traces it) | pending | delivered"}},
    // The start state read before msgq_send's msgget has no such queue: msgget made it, empty.
    {"a_queue_absent_from_the_start_state_began_empty", {"msgq_send", "msgq_receive"}, "",
     {"queue 0x65002142: 0 messages (a new queue) | 1 message, 10 B (type 1) | "
      "0 messages, 0 B; the message taken waited 0.125 s in the queue"},
     read_before_fixtures("queue id=5 key=0x65002142 messages=3 bytes=30\n")},
    // msgq_receive alone, with the message read in the queue at the start.
    {"a_message_read_at_the_start_is_the_one_taken", {"msgq_receive"}, "",
     {"queue 0x65002142: 1 message, 10 B (read when the recording began) | "
      "0 messages, 0 B; the message taken was in the queue when the recording began"},
     read_before_fixtures("queue id=120782910 key=0x65002142 messages=1 bytes=10\n")},
    // A reading of another key under the same id, or one taken after the first use, is not
    // this queue's start.
    {"a_reading_of_another_key_is_not_used", {"msgq_receive"}, "",
     {"queue 0x65002142 (inferred): 0 messages (as far as the trace shows) | 0 messages, 0 B"},
     read_before_fixtures("queue id=120782910 key=0x65002143 messages=1 bytes=10\n")},
    {"a_reading_taken_after_the_first_use_is_not_used", {"msgq_receive"}, "",
     {"queue 0x65002142 (inferred): 0 messages (as far as the trace shows) | 0 messages, 0 B"},
     "timeline-start-state 1\ntaken 1797551277.000000\nqueue id=120782910 key=0x65002142 messages=1 bytes=10\n"},
    // The oldest message goes first: msgrcv of type 0 takes one held at the start; a type
    // asked for could be one of theirs too, so that guess is marked.
    {"messages_held_at_the_start_come_before_the_traced_ones",
     {},
     "20 1.100000 msgsnd(3, {mtype=2, mtext=\"second\"}, 6, 0) = 0 <0.000010>\n"
     "21 1.700000 msgrcv(3, {mtype=1, mtext=\"first\"}, 80, 0, 0) = 5 <0.000010>\n"
     "21 1.800000 msgrcv(3, {mtype=2, mtext=\"second\"}, 80, 2, 0) = 6 <0.000010>\n",
     {"queue 0x6500c442 (inferred): 2 messages, 11 B (read when the recording began) | "
      "3 messages, 17 B (type 2; 2 from before the recording) | "
      "2 messages, 12 B (type 2; 1 from before the recording); the message taken was in the queue when the recording "
      "began | 1 message, 6 B (1 from before the recording); the message taken waited 0.700 s in the queue"},
     "timeline-start-state 1\ntaken 1.000000\nqueue id=3 key=0x6500c442 messages=2 bytes=11\n"},
    // A set an earlier run made, named by its key from the reading; a process waited on it
    // then, which no traced call shows.
    {"a_semaphore_starts_from_its_value_read_at_the_start",
     {},
     "10 1.000200 semop(7, [{sem_num=0, sem_op=-1, sem_flg=0}], 1) = 0 <0.000010>\n"
     "10 1.100000 semop(7, [{sem_num=1, sem_op=1, sem_flg=0}], 1) = 0 <0.000010>\n"
     "10 1.200000 semop(8, [{sem_num=0, sem_op=1, sem_flg=0}], 1) = 0 <0.000010>\n",
     {"semaphore set 0x6700c036 #0 (inferred): value 2, 1 waiting (read when the recording began) | value 1",
      "semaphore set 0x6700c036 #1 (inferred): value not yet known | value 1",
      "semaphore set id 8 #0 (inferred): value not yet known | value 1"},
     "timeline-start-state 1\ntaken 1.000000\nset id=7 key=0x6700c036 semaphores=2\n"
     "semaphore id=7 number=0 value=2 waiting=1\n"},
    {"a_key_signal_is_pending_for_no_time", {},
     "60 1.000000 pause() = ? ERESTARTNOHAND (To be restarted if no handler) <0.700000>\n"
     "60 1.700000 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n",
     {"SIGINT pending in pid 60 (inferred): not pending | pending | delivered"}},
};

// Perfetto draws each object from its counter events: one per content, at its time, under the
// process of the objects, with the figure the graph draws.
TEST(ObjectCounters, EveryContentIsACounterEventOfItsTrack)
{
    const Timeline t = timeline_of(object_cases[2]);  // the sockets: three objects
    ASSERT_EQ(t.history.tracks.size(), 3u);
    const json_reader::Json json = json_reader::parse_json(render_json(t));
    std::map<std::string, std::vector<std::pair<double, double>>> counters;
    std::set<double> pids;
    for (const json_reader::Json& event : json["traceEvents"].array)
        if (event["ph"].string == "C") {
            counters[event["name"].string].emplace_back(event["ts"].number, event["args"].values.at(0).number);
            pids.insert(event["pid"].number);
        }
    EXPECT_EQ(pids.size(), 1u);
    for (const double pid : pids)
        for (const Lane& lane : t.processes.lanes())
            EXPECT_NE(pid, lane.tgid);
    const Micros origin = t.events.front().start;
    for (const Track& track : t.history.tracks) {
        const auto& points = counters[track.name];
        ASSERT_EQ(points.size(), track.history.size()) << track.name;
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].first, static_cast<double>(track.history[i].at - origin)) << track.name;
            EXPECT_EQ(points[i].second, static_cast<double>(track.history[i].level)) << track.name;
        }
    }
}

const ObjectCase& object_case(std::string_view name)
{
    const auto found = std::find_if(std::begin(object_cases), std::end(object_cases),
                                    [&](const ObjectCase& c) { return c.name == name; });
    if (found == std::end(object_cases))
        throw std::logic_error("no object case " + std::string(name));
    return *found;
}

// The line after the first that contains needle, or "" when there is none.
// The object's line under the row that shows needle: after the row's own further rows (a
// long row goes on over more), and no later than the next row with a time.
std::string line_after(const std::vector<std::string>& lines, std::string_view needle, std::string_view object)
{
    auto found = std::find_if(lines.begin(), lines.end(),
                              [&](const std::string& line) { return line.find(needle) != std::string::npos; });
    if (found == lines.end())
        return {};
    for (++found; found != lines.end(); ++found) {
        if (found->find(object) != std::string::npos)
            return *found;
        if (!found->starts_with("        "))
            break;
    }
    return {};
}

// At 80 columns each change goes on a line under the row that made it, indented under the
// lanes after the first lane's line; a change no row shows (shutdown) goes under the row
// before it, with its own time. After the chart, only why a figure is inferred, folded.
TEST(ObjectLines, UnderTheRowThatChangedTheObject)
{
    const ObjectCase& counted = object_case("message_queue_holds_the_message_until_msgrcv");
    const auto chart = harness::lines(render_chart(timeline_of(counted), {80, false, false}));
    EXPECT_EQ(line_after(chart, "+ msgsnd q120782910", "queue "), "        | queue 0x65002142 (inferred): 1 message, 10 B (type 1)");
    // msgq_send has ended: its lane is blank there.
    EXPECT_EQ(line_after(chart, "+ msgrcv q120782910", "queue "),
              "          queue 0x65002142 (inferred): 0 messages, 0 B; the message taken waite~");
    EXPECT_EQ(render_object_lines(timeline_of(counted), 80, false),
              "\nWhere the kernel objects' figures are inferred\n"
              "  inferred: queue 0x65002142: counted from the first traced use: messages left\n"
              "      by an earlier run are not in the trace\n");

    // With the state read at the start, the same rows show readings.
    const auto read = harness::lines(
        render_chart(timeline_of(object_case("a_queue_absent_from_the_start_state_began_empty")), {80, true, false}));
    EXPECT_EQ(line_after(read, "├ msgsnd q120782910", "queue "), "        │ queue 0x65002142: 1 message, 10 B (type 1)");
    EXPECT_TRUE(line_after(read, "├ msgrcv q120782910", "queue ").starts_with("          queue 0x65002142: 0 messages, 0 B; the m"));

    const auto pair = harness::lines(render_chart(timeline_of(object_case("socket_pair_ends_shut_down_and_closed")), {80, false, false}));
    EXPECT_EQ(line_after(pair, "| socket to pid 90: 12 bytes waiting; 1 reader, 1 writer", "socket "),
              "  0.400 | socket to pid 90: 12 bytes waiting; 1 reader, 0 writers; shut down fo~");
    EXPECT_EQ(line_after(pair, "write socket 12 B", "socket "), "        | socket to pid 90: 12 bytes waiting; 1 reader, 1 writer");
}

// A FIFO named with '>' and '"' is drawn under its name, under the write that filled it.
TEST(ObjectLines, NameAFifoAsItIsNamedOnTheDisk)
{
    const auto chart = harness::lines(
        render_chart(timeline_of(object_case("fifo_named_with_angle_bracket_and_quote")), {80, false, false}));
    EXPECT_EQ(line_after(chart, "+ write to>\"them 6 B", "to>"), "        | to>\"them: 6 bytes waiting; 1 reader, 1 writer");
}

// Every line of the chart and the notes keeps within the width, and the notes are there
// exactly when some figure is inferred: with the objects' lines (40, 80) and with their lanes
// (160, 300 columns leave room for them in most cases).
TEST(ObjectLines, KeepWithinTheWidth)
{
    for (const ObjectCase& c : object_cases) {
        const Timeline t = timeline_of(c);
        const bool inferred = std::any_of(t.history.tracks.begin(), t.history.tracks.end(),
                                          [](const Track& track) { return track.inferred; });
        for (const int width : {40, 80, 160, 300})
            for (const bool unicode : {false, true}) {
                const std::string notes = render_object_lines(t, width, unicode);
                EXPECT_EQ(notes.empty(), !inferred) << c.name;
                for (const std::string& line : harness::lines(render_chart(t, {width, unicode, false}) + notes)) {
                    const auto columns = std::count_if(line.begin(), line.end(),
                                                       [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
                    EXPECT_LE(columns, width) << c.name << ": " << line;
                }
            }
    }
}

std::size_t columns_of(std::string_view text)
{
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; }));
}

// The text of line from its column-th character on ("" when the line is shorter).
std::string from_column(const std::string& line, std::size_t column)
{
    std::size_t used = 0;
    for (std::size_t i = 0; i < line.size(); ++i)
        if ((static_cast<unsigned char>(line[i]) & 0xC0) != 0x80 && used++ == column)
            return line.substr(i);
    return {};
}

// An object's lane as the chart draws it: its heading, the line under it, and what the lane
// shows down the rows of the chart: each figure, and "|" for a run of rows where its rail
// runs on. The lane is found by its heading; rows are read at the heading's column.
struct ObjectLane {
    std::string heading, under;
    std::vector<std::string> down;
    // The rows by the start of their text ("  0.332 + msgsnd ..."), with the figure each shows.
    std::vector<std::pair<std::string, std::string>> figures;
};

std::string trimmed(std::string text)
{
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

ObjectLane object_lane(const std::vector<std::string>& chart, std::string_view heading, bool unicode)
{
    const std::string rail = unicode ? "│" : "|", mark = unicode ? "├" : "+";
    const std::string opening = rail + " " + std::string(heading);
    // The heading is the third line; its lane begins at its rail.
    ObjectLane lane;
    if (chart.size() < 5)
        return lane;
    const std::size_t at = chart[2].find(opening);
    if (at == std::string::npos)
        return lane;
    const std::size_t column = columns_of(chart[2].substr(0, at));
    // The lane ends where the rule under the headings crosses the next lane's.
    const std::string cross = unicode ? "┼" : "+";
    const std::string rule = from_column(chart[4], column);
    const std::size_t next = rule.find(cross, cross.size());
    const std::size_t width = next == std::string::npos ? std::string::npos : columns_of(rule.substr(0, next));
    const auto cell = [&](const std::string& line) {
        const std::string rest = from_column(line, column);
        const std::size_t end = width == std::string::npos ? std::string::npos : from_column(rest, width).size();
        return trimmed(rest.substr(0, end == std::string::npos ? rest.size() : rest.size() - end));
    };
    lane.heading = cell(chart[2]).substr(rail.size() + 1);
    lane.under = cell(chart[3]).size() > rail.size() ? cell(chart[3]).substr(rail.size() + 1) : "";
    for (std::size_t r = 5; r < chart.size() && !chart[r].empty(); ++r) {
        const std::string text = cell(chart[r]);
        if (text.starts_with(mark + " ")) {
            lane.down.push_back(text.substr(mark.size() + 1));
            lane.figures.emplace_back(chart[r], lane.down.back());
        } else if (text == rail && (lane.down.empty() || lane.down.back() != "|")) {
            lane.down.push_back("|");
        } else if (!text.empty() && text != rail) {
            lane.down.push_back("? " + text);  // anything else is drawn over the lane
        }
    }
    return lane;
}

// The row of a chart that shows needle, from its time on; "" when none does.
std::string figure_on_row(const ObjectLane& lane, std::string_view needle)
{
    for (const auto& [row, figure] : lane.figures)
        if (row.find(needle) != std::string::npos)
            return figure;
    return {};
}

// Where the width leaves room for every process lane at its usual width and a narrow lane per
// object, each object is a lane beside the processes: its short name over it, the inference
// mark under that, its short figure on the row of the call that changed it, a rail between
// its first and last change; and no line under the rows.
TEST(NarrowObjectLanes, BesideTheProcessesWhereTheWidthAllows)
{
    const Timeline t = timeline_of(object_case("message_queue_holds_the_message_until_msgrcv"));
    for (const bool unicode : {false, true}) {
        const auto chart = harness::lines(render_chart(t, {160, unicode, false}));
        const ObjectLane queue = object_lane(chart, "q 0x65002142", unicode);
        EXPECT_EQ(queue.heading, "q 0x65002142");
        EXPECT_EQ(queue.under, unicode ? "≈" : "(inferred)");
        EXPECT_EQ(queue.down, (std::vector<std::string>{"1 msg", "|", "0 msg"}));
        EXPECT_EQ(figure_on_row(queue, "msgsnd q120782910"), "1 msg");
        EXPECT_EQ(figure_on_row(queue, "msgrcv q120782910"), "0 msg");
        for (const std::string& line : chart)
            EXPECT_EQ(line.find("queue 0x65002142"), std::string::npos) << line;
    }
    // At 80 columns two processes leave no room: the lines under the rows stay.
    const auto narrow = harness::lines(render_chart(t, {80, true, false}));
    EXPECT_EQ(object_lane(narrow, "q 0x65002142", true).heading, "");
    EXPECT_EQ(line_after(narrow, "├ msgsnd q120782910", "queue "), "        │ queue 0x65002142 ≈: 1 message, 10 B (type 1)");
}

// Each kind of object in its lane: the short name, and the figures down the lane.
struct LaneCase {
    const char* name;
    const char* object_case;
    int width;
    std::string heading;
    std::vector<std::string> down;
};

class NarrowObjectLane : public testing::TestWithParam<LaneCase> {};

TEST_P(NarrowObjectLane, ShowsTheObjectsShortFigures)
{
    const LaneCase& c = GetParam();
    const Timeline t = timeline_of(object_case(c.object_case));
    for (const bool unicode : {false, true}) {
        const ObjectLane lane = object_lane(harness::lines(render_chart(t, {c.width, unicode, false})), c.heading, unicode);
        EXPECT_EQ(lane.heading, c.heading) << unicode;
        EXPECT_EQ(lane.down, c.down) << unicode;
    }
}

const LaneCase lane_cases[] = {
    // A change of the pipe's ends alone shows its bytes again, on the row that made it.
    {"pipe_bytes", "pipe_to_child_counts_bytes_and_ends", 200, "pipe 1",
     {"0 B", "0 B", "|", "0 B", "|", "80 B", "0 B", "|", "0 B", "0 B"}},
    {"fifo_by_its_file_name", "fifo_bytes_are_dropped_at_its_last_close", 300, "ff",
     {"0 B", "4 B", "4 B", "2 B", "2 B", "0 B", "0 B"}},
    {"queue_messages_then_removed", "msgrcv_takes_the_first_message_of_its_type", 160, "q 0x6500c442",
     {"1 msg", "2 msg", "1 msg", "removed"}},
    {"semaphore_value_then_removed", "semop_waits_then_is_released_by_another", 160, "sem #0",
     {"value 0", "value 0", "value 1", "value 0", "removed"}},
    {"listening_socket_connections", "socket_backlog_and_bytes", 200, "lsn server", {"1 conn", "|", "0 conn"}},
    {"signal_pending_then_delivered", "signal_sent_by_the_process_itself_is_pending_until_delivered", 100, "SIGINT",
     {"pending", "delivered"}},
    // A signal from outside is pending and discarded (or delivered) on one row: the row shows
    // where it ended.
    {"ignored_signal_discarded", "an_ignored_signal_is_discarded", 160, "SIGINT", {"discarded", "|", "delivered"}},
};

INSTANTIATE_TEST_SUITE_P(Kinds, NarrowObjectLane, testing::ValuesIn(lane_cases), harness::case_name);

INSTANTIATE_TEST_SUITE_P(Traces, ObjectHistoryTest, testing::ValuesIn(object_cases),
                         [](const testing::TestParamInfo<ObjectCase>& c) { return c.param.name; });

}  // namespace

namespace {

// --- the start state's file ---

TEST(StartStateFormat, ReadsBackWhatItWrites)
{
    StartState state;
    state.taken = 1797551275'000042;
    state.queues = {{120782910, 0x65002142, 1, 80}, {3, 0, 0, 0}};
    state.sets = {{7, 0x6700c036, 2}};
    state.semaphores = {{7, 0, 1, 0}, {7, 1, 32767, 3}};
    const std::string text = format_start_state(state);
    EXPECT_NE(text.find("taken 1797551275.000042\n"), std::string::npos) << text;
    EXPECT_NE(text.find("queue id=3 key=0x0 messages=0 bytes=0\n"), std::string::npos) << text;
    const StartState back = parse_start_state(text);
    EXPECT_EQ(format_start_state(back), text);
    ASSERT_NE(back.semaphore(7, 1), nullptr);
    EXPECT_EQ(back.semaphore(7, 1)->waiting, 3);
    EXPECT_EQ(back.queue(120782910)->bytes, 80);
    EXPECT_EQ(key_text(back.queue(120782910)->key), "0x65002142");
}

struct MalformedCase {
    const char* name;
    std::string text;
    std::string why;  // what the error says, with its line
};

class StartStateRefuses : public testing::TestWithParam<MalformedCase> {};

TEST_P(StartStateRefuses, MalformedTextWithItsLine)
{
    try {
        parse_start_state(GetParam().text);
        ADD_FAILURE() << "accepted";
    } catch (const std::runtime_error& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().why), std::string::npos) << error.what();
    }
}

const std::string head = "timeline-start-state 1\ntaken 1.000000\n";

const MalformedCase malformed_cases[] = {
    {"empty", "", "ends before"},
    {"another_format", "timeline-start-state 2\ntaken 1.000000\n", "line 1: not a start state"},
    {"no_taken", "timeline-start-state 1\nqueue id=1 key=0x1 messages=0 bytes=0\n", "line 2: expected \"taken\""},
    {"taken_without_micros", "timeline-start-state 1\ntaken 17\n", "line 2: taken"},
    {"cut_short", head + "queue id=1 key=0x1 messages=0 by", "line 3: the last line has no newline"},
    {"unknown_record", head + "pipe id=1\n", "line 3: unknown record"},
    {"fields_out_of_order", head + "queue key=0x1 id=1 messages=0 bytes=0\n", "line 3: expected id="},
    {"negative_count", head + "queue id=1 key=0x1 messages=-1 bytes=0\n", "line 3: messages must be"},
    {"count_beyond_any_queue", head + "queue id=1 key=0x1 messages=99999999999999999 bytes=0\n", "line 3: messages"},
    {"decimal_key", head + "queue id=1 key=42 messages=0 bytes=0\n", "line 3: key must be"},
    {"key_too_long", head + "queue id=1 key=0x123456789 messages=0 bytes=0\n", "line 3: key must be"},
    {"trailing_field", head + "queue id=1 key=0x1 messages=0 bytes=0 types=1\n", "line 3: unexpected"},
    {"queue_twice", head + "queue id=1 key=0x1 messages=0 bytes=0\nqueue id=1 key=0x1 messages=1 bytes=1\n",
     "line 4: queue 1 is listed twice"},
    {"semaphore_without_set", head + "semaphore id=7 number=0 value=1 waiting=0\n", "line 3: semaphore of set 7 before"},
    {"semaphore_beyond_its_set", head + "set id=7 key=0x1 semaphores=1\nsemaphore id=7 number=1 value=1 waiting=0\n",
     "line 4: set 7 has no semaphore 1"},
    {"value_beyond_semvmx", head + "set id=7 key=0x1 semaphores=1\nsemaphore id=7 number=0 value=40000 waiting=0\n",
     "line 4: value must be"},
};

INSTANTIATE_TEST_SUITE_P(Texts, StartStateRefuses, testing::ValuesIn(malformed_cases), harness::case_name);

// --- the tool: the snapshot's file, and a queue that held a message before the recording ---

class StartStateRun : public harness::SuiteTest {
protected:
    harness::Result timeline(std::vector<std::string> args)
    {
        harness::Options options;
        options.in = harness::Io::null;
        options.args = std::move(args);
        return run(harness::program_path("timeline"), options);
    }
};

// qemu-user does not pass MSG_STAT_ANY and SEM_STAT_ANY on: the snapshot cannot read every
// queue and set, and refuses to claim it did.
constexpr const char* no_stat_any = "the emulator does not pass MSG_STAT_ANY on, so no snapshot can be taken";

// The snapshot is written into a new file only: never over a file, never through a link.
TEST_F(StartStateRun, SnapshotMakesANewFileNeverThroughALink)
{
    SKIP_UNDER_EMULATOR(no_stat_any);
    const fs::path made = dir / "start";
    const harness::Result first = timeline({"--snapshot", made.string()});
    ASSERT_EQ(first.exit, harness::exited(0)) << first.err;
    const std::string text = harness::read_file(made);
    EXPECT_NO_THROW(parse_start_state(text)) << text;

    const harness::Result again = timeline({"--snapshot", made.string()});
    EXPECT_EQ(again.exit, harness::exited(1));
    EXPECT_NE(again.err.find("cannot create " + made.string()), std::string::npos) << again.err;
    EXPECT_EQ(harness::read_file(made), text);

    const fs::path target = dir / "target", link = dir / "link";
    fs::create_symlink(target, link);
    const harness::Result linked = timeline({"--snapshot", link.string()});
    EXPECT_EQ(linked.exit, harness::exited(1));
    EXPECT_FALSE(fs::exists(target));

    // Read back through a link, it is refused too.
    fs::create_symlink(made, dir / "start-link");
    const harness::Result through =
        timeline({"--start-state", (dir / "start-link").string(), (fixtures / "msgq_receive.trace").string()});
    EXPECT_EQ(through.exit, harness::exited(1));
    EXPECT_NE(through.err.find("cannot read the start state"), std::string::npos) << through.err;
}

TEST_F(StartStateRun, AMalformedStartStateIsRefusedWithItsLine)
{
    const fs::path file = dir / "start";
    std::ofstream(file) << "timeline-start-state 1\ntaken 1.000000\nqueue id=1 key=0x1 messages=many bytes=0\n";
    const harness::Result result = timeline({"--start-state", file.string(), (fixtures / "msgq_receive.trace").string()});
    EXPECT_EQ(result.exit, harness::exited(1));
    EXPECT_NE(result.err.find("is malformed, and nothing of it is used: line 3: messages"), std::string::npos)
        << result.err;
    EXPECT_EQ(result.out, "");
}

// A queue holding a message before msgq_receive is recorded: the snapshot reads it, and the
// chart starts the queue from it, as a reading.
TEST_F(StartStateRun, AQueueThatHeldAMessageStartsFromItsReading)
{
    SKIP_UNLESS_STRACE();
    SKIP_UNDER_EMULATOR(harness::watched_from_outside);
    const int queue = msgget(key(101), IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(queue, 0) << std::strerror(errno);
    struct {
        long type;
        char text[80];
    } message{1, "left by an earlier run"};
    ASSERT_EQ(msgsnd(queue, &message, 23, IPC_NOWAIT), 0) << std::strerror(errno);

    const fs::path start = dir / "start", trace = dir / "receive.trace";
    const harness::Result snapshot = timeline({"--snapshot", start.string()});
    ASSERT_EQ(snapshot.exit, harness::exited(0)) << snapshot.err;
    std::vector<std::string> words(strace_options.begin(), strace_options.end());
    words.insert(words.end(), {"-o", trace.string(), "--", harness::program_path("msgq_receive")});
    harness::Options options;
    options.in = harness::Io::null;
    options.args = words;
    const harness::Result received = run(harness::strace, options);
    ASSERT_EQ(received.exit, harness::exited(0)) << received.err;
    EXPECT_NE(received.out.find("left by an earlier run"), std::string::npos) << received.out;

    char key_words[16];
    std::snprintf(key_words, sizeof key_words, "%#x", static_cast<unsigned>(key(101)));
    const std::string name = std::string("queue ") + key_words;
    // At 80 columns the change is a line under msgrcv's row (clipped at the width); at 200 the
    // queue is a lane, marked inferred in its heading or not.
    const harness::Result chart = timeline({"--ascii", "--width", "80", "--start-state", start.string(), trace.string()});
    ASSERT_EQ(chart.exit, harness::exited(0)) << chart.err;
    EXPECT_NE(chart.out.find(name + ": 0 messages, 0 B; the message taken was in the queu"), std::string::npos)
        << chart.out;
    EXPECT_EQ(chart.out.find(name + " (inferred)"), std::string::npos) << chart.out;
    const harness::Result wide = timeline({"--ascii", "--width", "200", "--start-state", start.string(), trace.string()});
    const ObjectLane lane = object_lane(harness::lines(wide.out), std::string("q ") + key_words, false);
    EXPECT_EQ(lane.heading, std::string("q ") + key_words) << wide.out;
    EXPECT_EQ(lane.under, "") << wide.out;
    EXPECT_EQ(lane.down, std::vector<std::string>{"0 msg"}) << wide.out;

    // Without the reading, the same trace can only infer the queue's start.
    const harness::Result guessed = timeline({"--ascii", "--width", "80", trace.string()});
    EXPECT_NE(guessed.out.find(name + " (inferred)"), std::string::npos) << guessed.out;
    const harness::Result guessed_wide = timeline({"--ascii", "--width", "200", trace.string()});
    EXPECT_EQ(object_lane(harness::lines(guessed_wide.out), std::string("q ") + key_words, false).under, "(inferred)")
        << guessed_wide.out;
    EXPECT_EQ(msgctl(queue, IPC_RMID, nullptr), 0);
}

}  // namespace
