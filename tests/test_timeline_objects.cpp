// The history of the kernel objects a run used, computed from traces: one table of cases,
// each a trace (recorded fixtures of the suite's programs, or a few lines where no program of
// the suite does what the rule is about) and the content every object must show after each
// event that changed it.
#include "harness.hpp"
#include "json_reader.hpp"
#include "chart_objects.hpp"
#include "objects.hpp"
#include "timeline.hpp"
#include "trace_json.hpp"
#include "trace_parser.hpp"

#include <map>
#include <set>
#include <sstream>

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
};

Timeline timeline_of(const ObjectCase& c)
{
    if (!c.fixtures.empty()) {
        std::vector<std::string> paths;
        for (const auto& name : c.fixtures)
            paths.push_back((fixtures / (name + ".trace")).string());
        return Timeline(read_traces(paths));
    }
    std::istringstream in(c.text);
    return Timeline(parse_trace(in));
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
     {"queue 0x6500c442: 0 messages (as far as the trace shows) | 1 message, 3 B (type 1) | "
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

// Under the chart, a line per change at the chart's times, never wider than the chart.
TEST(ObjectLines, ListEachChangeAtItsTimeWithinTheWidth)
{
    const Timeline queue = timeline_of(object_cases[0]);
    EXPECT_EQ(render_object_lines(queue, 80, false),
              "\nWhat the kernel objects held\n"
              "  0.332 queue 0x65002142 (inferred): 1 message, 10 B (type 1)\n"
              "  0.457 queue 0x65002142 (inferred): 0 messages, 0 B; the message taken waited ~\n"
              "  inferred: queue 0x65002142: counted from the first traced use: messages left ~\n");
    for (const ObjectCase& c : object_cases)
        for (const int width : {40, 80})
            for (const bool unicode : {false, true}) {
                const std::string text = render_object_lines(timeline_of(c), width, unicode);
                EXPECT_EQ(text.empty(), timeline_of(c).history.tracks.empty()) << c.name;
                for (const std::string& line : harness::lines(text)) {
                    const auto columns = std::count_if(line.begin(), line.end(),
                                                       [](char ch) { return (static_cast<unsigned char>(ch) & 0xC0) != 0x80; });
                    EXPECT_LE(columns, width) << c.name << ": " << line;
                }
            }
}

INSTANTIATE_TEST_SUITE_P(Traces, ObjectHistoryTest, testing::ValuesIn(object_cases),
                         [](const testing::TestParamInfo<ObjectCase>& c) { return c.param.name; });

}  // namespace
