// The timeline tool on recorded traces: the parser of strace's output, the lanes and their
// roles, the arrows the matcher finds, the chart and the trace-event JSON. The traces under
// fixtures/timeline were recorded with the suite's own programs (record.sh there).
#include "chart.hpp"
#include "chart_checks.hpp"
#include "chart_words.hpp"
#include "harness.hpp"
#include "json_reader.hpp"
#include "page_html.hpp"
#include "timeline.hpp"
#include "timeline_checks.hpp"
#include "trace_json.hpp"
#include "strace_text.hpp"
#include "trace_parser.hpp"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

using namespace harness;
using namespace timeline;
using timeline_checks::arrows_of;
using timeline_checks::check_trace_events;

namespace {

const fs::path fixtures = harness::source_dir() / "tests" / "fixtures" / "timeline";

Trace parse_text(const std::string& text)
{
    std::istringstream in(text);
    return parse_trace(in);
}

Timeline from_fixtures(const std::vector<std::string>& names)
{
    std::vector<std::string> paths;
    for (const auto& name : names)
        paths.push_back((fixtures / (name + ".trace")).string());
    return Timeline(read_traces(paths));
}

// ---- Parser ----

struct LineCase {
    const char* name;
    std::string line;
    Kind kind;
    int pid;
    Micros start, duration;
    std::string call, result;
    int status = 0;
};

class ParserLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(ParserLine, ReadsKindTimeNameAndResult)
{
    const LineCase& c = GetParam();
    const auto events = parse_text(c.line + "\n").events;
    ASSERT_EQ(events.size(), 1u) << c.line;
    const Event& e = events[0];
    EXPECT_EQ(e.kind, c.kind);
    EXPECT_EQ(e.pid, c.pid);
    EXPECT_EQ(e.start, c.start);
    EXPECT_EQ(e.duration, c.duration);
    EXPECT_EQ(e.name(), c.call);
    EXPECT_EQ(e.result(), c.result);
    EXPECT_EQ(e.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, ParserLine,
    ::testing::Values(
        LineCase{"call", "14678 1797550736.900372 openat(AT_FDCWD</w>, \"myfifo\", O_WRONLY) = 3</w/myfifo> <0.316265>",
                 Kind::call, 14678, 1797550736900372, 316265, "openat", "3</w/myfifo>"},
        // A descriptor's decoration holds the file's name as it is, but for strace's escapes.
        LineCase{"parenthesis_in_path", "7 1.000001 read(3</w/a)b>, \"x\", 1) = 1 <0.000010>",
                 Kind::call, 7, 1000001, 10, "read", "1"},
        LineCase{"quote_in_path", "7 1.000001 read(3</w/a\\\"b>, \"x\", 1) = 1 <0.000010>",
                 Kind::call, 7, 1000001, 10, "read", "1"},
        LineCase{"returned_path_with_spaces", "7 1.000001 openat(AT_FDCWD</w/a) \\\"b>, \"x y\", O_RDONLY) = 3</w/a) \\\"b/x y> <0.000010>",
                 Kind::call, 7, 1000001, 10, "openat", "3</w/a) \\\"b/x y>"},
        LineCase{"parenthesis_in_string", "7 1.000001 write(1</dev/pts/0>, \"a) = 5 <9.0>\\n\", 7) = 7 <0.000010>",
                 Kind::call, 7, 1000001, 10, "write", "7"},
        LineCase{"error", "7 2.5 msgget(0x650020b2, 000) = -1 ENOENT (No such file or directory) <0.000023>",
                 Kind::call, 7, 2500000, 23, "msgget", "-1 ENOENT (No such file or directory)"},
        LineCase{"no_result_yet", "7 3.000000 exit_group(0)   = ?", Kind::call, 7, 3000000, 0, "exit_group", "?"},
        LineCase{"bracketed_pid", "[pid  42] 4.000000 close(3) = 0 <0.000001>", Kind::call, 42, 4000000, 1, "close", "0"},
        LineCase{"no_pid", "5.000000 getpid() = 99 <0.000002>", Kind::call, 0, 5000000, 2, "getpid", "99"},
        LineCase{"signal", "9 6.000000 --- SIGPIPE {si_signo=SIGPIPE, si_code=SI_USER, si_pid=9, si_uid=0} ---",
                 Kind::signal, 9, 6000000, 0, "SIGPIPE", ""},
        LineCase{"stopped", "9 7.000000 --- stopped by SIGSTOP ---", Kind::stopped, 9, 7000000, 0, "SIGSTOP", ""},
        LineCase{"exited", "9 8.000000 +++ exited with 3 +++", Kind::exited, 9, 8000000, 0, "", "", 3},
        LineCase{"killed", "9 9.000000 +++ killed by SIGSEGV (core dumped) +++", Kind::killed, 9, 9000000, 0, "SIGSEGV", ""}),
    case_name);

TEST(TimelineParser, JoinsSplitCallsOfInterleavedProcesses)
{
    const Trace trace = parse_text(
        "10 1.000000 read(3<pipe:[5]>,  <unfinished ...>\n"
        "11 1.100000 write(4<pipe:[5]>, \"hi\", 2 <unfinished ...>\n"
        "10 1.200000 <... read resumed>\"hi\", 80) = 2 <0.200000>\n"
        "11 1.300000 <... write resumed>) = 2 <0.200000>\n");
    const auto& events = trace.events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].pid, 10);
    EXPECT_EQ(events[0].name(), "read");
    EXPECT_EQ(events[0].start, 1000000);
    EXPECT_EQ(events[0].end(), 1200000);
    EXPECT_EQ(events[0].line, "read(3<pipe:[5]>, \"hi\", 80) = 2 <0.200000>");
    EXPECT_EQ(events[0].fd.fd, 3);
    EXPECT_EQ(trace.objects[events[0].fd.object].id, "5");
    EXPECT_TRUE(events[0].has_value);
    EXPECT_EQ(events[0].value, 2);
    EXPECT_EQ(events[1].pid, 11);
    EXPECT_EQ(events[1].start, 1100000);
    EXPECT_EQ(events[1].result(), "2");
    EXPECT_EQ(events[1].fd.object, events[0].fd.object) << "one pipe, one object";
}

// On a busy machine strace's figure for a call can end before lines it printed while the
// call ran (it counts from when the tracer let the call go on): a split call lasts at least
// until its second half, so that the thread's exit printed first stays inside the join it
// ended.
TEST(TimelineParser, ASplitCallLastsAtLeastUntilItsSecondHalf)
{
    const auto events = parse_text(
        "1 1.000000 futex(0x7f10, FUTEX_WAIT_BITSET|FUTEX_CLOCK_REALTIME, 2, NULL, FUTEX_BITSET_MATCH_ANY <unfinished ...>\n"
        "2 1.011000 exit(0) = ?\n"
        "1 1.011100 <... futex resumed>) = 0 <0.009500>\n").events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name(), "futex");
    EXPECT_EQ(events[0].end(), 1011100);
    EXPECT_LE(events[1].start, events[0].end());
}

TEST(TimelineParser, KeepsACallCutShortByTheProcessEnd)
{
    const auto events = parse_text(
        "10 1.000000 read(0</dev/pts/1>,  <unfinished ...>\n"
        "10 3.500000 +++ killed by SIGINT +++\n").events;
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name(), "read");
    EXPECT_FALSE(events[0].resumed);
    EXPECT_EQ(events[0].duration, 2500000);
    EXPECT_FALSE(events[0].failed);
    EXPECT_EQ(events[0].fd.fd, 0);
    EXPECT_EQ(events[1].kind, Kind::killed);
}

TEST(TimelineParser, CountsAndSkipsLinesItCannotRead)
{
    Trace trace;
    TraceParser parser(trace);
    for (const char* line : {"strace: Process 12 attached", "", "12 1.0 <... read resumed>) = 0 <0.1>",
                             "12 1.000000 close(3) = 0 <0.000001>"})
        parser.feed(line);
    parser.finish();
    EXPECT_EQ(trace.lines, 4u);
    EXPECT_EQ(trace.skipped, 3u);
    EXPECT_EQ(trace.events.size(), 1u);
    ASSERT_EQ(trace.first_skipped.size(), 3u);
    EXPECT_EQ(trace.first_skipped[0].line, 1u);
    EXPECT_EQ(trace.first_skipped[2].line, 3u);
    EXPECT_EQ(trace.first_skipped[2].why, "the end of a call whose beginning is not in the trace");
}

TEST(TimelineParser, ReadsEveryLineOfTheRecordedFixtures)
{
    for (const auto& entry : fs::directory_iterator(fixtures)) {
        if (entry.path().extension() != ".trace")
            continue;
        std::ifstream in(entry.path());
        const Trace trace = parse_trace(in);
        EXPECT_EQ(trace.skipped, 0u) << entry.path().filename();
        const auto& events = trace.events;
        EXPECT_TRUE(std::is_sorted(events.begin(), events.end(),
                                   [](const Event& a, const Event& b) { return a.start < b.start; }))
            << entry.path().filename();
    }
}

// File names with any bytes in them, as strace -yy prints them behind descriptors
// (record_names.sh): escaped ('<', '>', '"', the backslash, a newline, a byte it does not
// print) or bare (')', ',', ']', '}', a space), in a folder whose name needs escapes too. Each
// file cat read is the object of its reads, named as it is on the disk, and the name each
// open was given names the same object as the descriptor it returned.
TEST(TimelineParser, ReadsDescriptorsOfFilesNamedWithAnyBytes)
{
    std::ifstream in(fixtures / "names_files.trace", std::ios::binary);
    const Trace trace = parse_trace(in);
    EXPECT_EQ(trace.skipped, 0u);
    const std::string folder = "/home/learner/walk/odd )\">folder/";
    std::set<std::string> read;
    std::size_t opened = 0;
    for (const Event& e : trace.events) {
        const Object& object = trace.objects[e.fd.object];
        if (e.is_call(Family::read) && object.type == Object::Type::path && object.id.starts_with(folder))
            read.insert(object.id.substr(folder.size()));
        const Object& returned = trace.objects[e.returned.object];
        if (e.is_call(Family::open) && returned.id.starts_with(folder)) {
            EXPECT_EQ(folder + e.text, returned.id);
            ++opened;
        }
    }
    const std::set<std::string> names{"quote\"d", "paren)", "more>than", "less<than", "a space", "new\nline",
                                      "back\\slash", "byte\377", "tab\there", "comma,", "gt> space", "gt>,comma",
                                      "gt>)paren", "brack]et", "brace}"};
    std::set<std::string> expected = names;
    expected.insert("gone");  // removed while open: "0</.../gone>(deleted)"
    EXPECT_EQ(read, expected);
    EXPECT_EQ(opened, names.size() + 1);
}

// A Unix socket's name is a C string inside its decoration, where strace leaves '>' bare.
TEST(TimelineParser, ReadsASocketNamedWithAnAngleBracket)
{
    std::ifstream in(fixtures / "names_socket.trace", std::ios::binary);
    const Trace trace = parse_trace(in);
    EXPECT_EQ(trace.skipped, 0u);
    const auto listened = std::find_if(trace.events.begin(), trace.events.end(),
                                       [](const Event& e) { return e.name() == "listen"; });
    ASSERT_NE(listened, trace.events.end());
    EXPECT_EQ(trace.objects[listened->fd.object].type, Object::Type::socket);
    EXPECT_EQ(listened->fd.fd, 5);
    // The client's connection and bytes reach the server through the socket so named.
    const auto arrows = arrows_of(from_fixtures({"names_socket"}));
    for (const char* arrow : {"connect handed over: socat connect -> socat accept", "data handed over: socat write -> socat read"})
        EXPECT_NE(std::find(arrows.begin(), arrows.end(), arrow), arrows.end()) << arrow << " in " << ::testing::PrintToString(arrows);
}

using strace_text::Decoration;

struct DescriptorCase {
    const char* name;
    std::string text;
    int fd;
    Decoration::Type type;
    std::string id, peer, label;
};

class DescriptorText : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorText, ReadsNumberAndObject)
{
    const DescriptorCase& c = GetParam();
    const auto d = strace_text::parse_descriptor(c.text);
    EXPECT_EQ(d.fd, c.fd);
    EXPECT_EQ(d.decoration.type, c.type);
    EXPECT_EQ(d.decoration.id, c.id);
    EXPECT_EQ(d.decoration.peer, c.peer);
    Objects objects;
    const ObjectId object = objects.intern(static_cast<Object::Type>(static_cast<int>(c.type)), d.decoration.id);
    EXPECT_EQ(objects.label(object), c.label);
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, DescriptorText,
    ::testing::Values(
        DescriptorCase{"fifo", "3</home/learner/walk/myfifo>", 3, Decoration::Type::path, "/home/learner/walk/myfifo", "", "myfifo"},
        DescriptorCase{"pipe", "4<pipe:[12682]>", 4, Decoration::Type::pipe, "12682", "", "pipe"},
        DescriptorCase{"socket", "5<socket:[77]>", 5, Decoration::Type::socket, "77", "", "socket"},
        DescriptorCase{"connected", "3<UNIX-STREAM:[24336->24335]>", 3, Decoration::Type::socket, "24336", "24335", "socket"},
        DescriptorCase{"accepted", "4<UNIX-STREAM:[24335->24336,\"\\r\\346\"]>", 4, Decoration::Type::socket, "24335", "24336", "socket"},
        DescriptorCase{"listening", "3<UNIX-STREAM:[24334,\"\\r\\346\"]>", 3, Decoration::Type::socket, "24334", "", "socket"},
        DescriptorCase{"device", "0</dev/null<char 1:3>>", 0, Decoration::Type::path, "/dev/null", "", "null"},
        // strace 4.22 on escapes '<', '>', '"' and the backslash of a path, in octal or C's way.
        DescriptorCase{"escaped_path", "3</w/a\\76\\\"b\\74\\\\c\\nd\\377>", 3, Decoration::Type::path,
                       "/w/a>\"b<\\c\nd\377", "", "a>\"b<\\c\nd\377"},
        DescriptorCase{"escaped_device", "0</dev/a\\76b<char 1:3>>", 0, Decoration::Type::path, "/dev/a>b", "", "a>b"},
        DescriptorCase{"bare_parenthesis_and_space", "3</w/a) b,c>", 3, Decoration::Type::path, "/w/a) b,c", "", "a) b,c"},
        // strace 5.19 on marks a removed file behind the decoration.
        DescriptorCase{"deleted", "0</w/gone>(deleted)", 0, Decoration::Type::path, "/w/gone", "", "gone"},
        // An older strace left a path's '"' and '>' bare: a '>' closes the decoration only
        // where an argument can end.
        DescriptorCase{"bare_quote", "3</tmp/a\"b>", 3, Decoration::Type::path, "/tmp/a\"b", "", "a\"b"},
        DescriptorCase{"bare_angle_bracket", "3</tmp/a>b>", 3, Decoration::Type::path, "/tmp/a>b", "", "a>b"},
        DescriptorCase{"socket_name_with_angle_bracket", "5<UNIX-STREAM:[7->8,\"./s>\\\"et )\"]>", 5,
                       Decoration::Type::socket, "7", "8", "socket"},
        DescriptorCase{"undecorated", "7", 7, Decoration::Type::none, "", "", ""},
        DescriptorCase{"not_a_descriptor", "AT_FDCWD</x>", -1, Decoration::Type::none, "", "", ""}),
    case_name);

TEST(TimelineParser, UndoesStraceEscapes)
{
    using strace_text::split_args;
    using strace_text::unquote;
    EXPECT_EQ(unquote("\"a\\n\\t\\\"b\\\\\""), "a\n\t\"b\\");
    EXPECT_EQ(unquote("\"\\r\\346\""), "\r\346");
    EXPECT_EQ(unquote("\"\\x41\\0B\""), std::string("A\0B", 3));
    EXPECT_EQ(unquote("\"cut short\"..."), "cut short");
    EXPECT_EQ(split_args("3<pipe:[1]>, \"a, b\", {x=1, y=[2, 3]}, [16 => 2]").size(), 4u);
}

// ---- Lanes and roles ----

std::vector<std::string> lane_names(const Timeline& t)
{
    std::vector<std::string> names;
    for (const Lane& lane : t.processes.lanes())
        names.push_back(lane.title() + "/" + lane.role);
    return names;
}

TEST(TimelineLanes, NameProgramsAndTheirRoles)
{
    EXPECT_EQ(lane_names(from_fixtures({"fifo_writer", "fifo_reader"})),
              (std::vector<std::string>{"fifo_writer/writer", "fifo_reader/reader"}));
    EXPECT_EQ(lane_names(from_fixtures({"pipe_to_child"})),
              (std::vector<std::string>{"pipe_to_child/parent", "pipe_to_child/child"}));
    // The parent becomes wc, its children ls and grep: the lanes stand as the pipeline reads.
    EXPECT_EQ(lane_names(from_fixtures({"pipeline_dirs"})),
              (std::vector<std::string>{"pipeline_dirs/ls", "pipeline_dirs/grep", "pipeline_dirs/wc"}));
    EXPECT_EQ(lane_names(from_fixtures({"stop_target", "stop_sender"})),
              (std::vector<std::string>{"stop_target/target", "stop_sender/sender"}));
    EXPECT_EQ(lane_names(from_fixtures({"three_threads"})),
              (std::vector<std::string>{"three_threads/", "three_threads/thread", "three_threads/thread",
                                        "three_threads/thread"}));
}

// ---- Arrows ----

struct ArrowCase {
    const char* name;
    std::vector<std::string> traces;
    std::vector<std::string> arrows;  // in the order of their sources' times
};

class MatcherOnFixtures : public ::testing::TestWithParam<ArrowCase> {};

TEST_P(MatcherOnFixtures, FindsEveryArrowAndNoOther)
{
    const Timeline t = from_fixtures(GetParam().traces);
    EXPECT_EQ(arrows_of(t), GetParam().arrows);
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, MatcherOnFixtures,
    ::testing::Values(
        ArrowCase{"fifo_pair", {"fifo_writer", "fifo_reader"},
                  {"open: reader openat -> writer openat", "data: writer write -> reader read"}},
        // A FIFO named with '>' and '"' (record_names.sh): its writer's shell and cat.
        ArrowCase{"fifo_named_with_angle_bracket_and_quote", {"names_fifo_writer", "names_fifo_reader"},
                  {"fork: parent vfork -> mkfifo execve", "wait: mkfifo end -> parent wait4",
                   "open:  openat -> parent openat", "data: parent write ->  read"}},
        ArrowCase{"fifo_wait", {"fifo_wait", "fifo_feeder"},
                  {"open: writer openat -> watcher openat", "ready: writer write -> watcher pselect6"}},
        ArrowCase{"duplex", {"fifo_duplex_first", "fifo_duplex_second"},
                  {"open: second openat -> first openat", "open: first openat -> second openat",
                   "data: first write -> second read", "data: second write -> first read"}},
        // The receiver asks with IPC_NOWAIT after the send: the message was queued, not awaited.
        ArrowCase{"message_queue", {"msgq_send", "msgq_receive"},
                  {"message handed over: sender msgsnd -> receiver msgrcv"}},
        // The server's read begins after the client's write: the bytes waited, not the read.
        ArrowCase{"socket", {"server", "client"},
                  {"connect: client connect -> server accept", "data handed over: client write -> server read",
                   "data: server sendto -> client read"}},
        ArrowCase{"stop", {"stop_target", "stop_sender"}, {"signal: sender kill -> target SIGSTOP"}},
        ArrowCase{"pipe_to_child", {"pipe_to_child"},
                  {"fork: parent clone -> child set_robust_list", "data: parent write -> child read"}},
        ArrowCase{"pipeline", {"pipeline_dirs"},
                  {"fork: wc clone -> ls set_robust_list", "fork: wc clone -> grep set_robust_list",
                   "data: ls write -> grep read", "eof: ls exit_group -> grep read",
                   "data: grep write -> wc read", "eof: grep exit_group -> wc read"}},
        ArrowCase{"timer", {"alarm_catch"}, {"signal:  alarm ->  SIGALRM"}},
        // Both SIGINTs came from outside (a shell's kill): no arrow.
        ArrowCase{"untraced_sender", {"int_ignore_catch"}, {}},
        ArrowCase{"threads", {"three_threads"},
                  {"fork:  clone3 -> thread set_robust_list", "fork:  clone3 -> thread set_robust_list",
                   "fork:  clone3 -> thread set_robust_list"}},
        ArrowCase{"raise", {"catch_int"}, {"signal:  tgkill ->  SIGINT"}},
        // The first thread ended before its join, which never called futex; the second
        // thread's exit wakes the join waiting on its tid word.
        ArrowCase{"join", {"join_threads"},
                  {"fork:  clone3 -> thread set_robust_list", "fork:  clone3 -> thread set_robust_list",
                   "join: thread exit ->  futex"}},
        // The child ends without writing: its end hangs up the pipe the parent polls (or
        // selects); the read after it finds the end of file without waiting.
        ArrowCase{"poll_hangup", {"poll_hangup"},
                  {"fork: parent clone -> child set_robust_list", "eof: child exit_group -> parent poll",
                   "eof handed over: child exit_group -> parent read", "wait handed over: child end -> parent wait4"}},
        ArrowCase{"select_hangup", {"select_hangup"},
                  {"fork: parent clone -> child set_robust_list", "eof: child exit_group -> parent pselect6",
                   "eof handed over: child exit_group -> parent read", "wait handed over: child end -> parent wait4"}},
        // The queue was full before the recording: the send waits until the receive takes
        // the oldest message (not the send's own, whose text differs).
        ArrowCase{"full_queue", {"full_queue"}, {"room: receiver msgrcv -> sender msgsnd"}}),
    case_name);

// A send is drawn waiting on a full queue only from evidence: the recorded queue was filled
// before the recording, so the books cannot show it full and the wait is marked inferred.
TEST(TimelineMatcher, MarksASendReleasedFromAQueueFilledBeforeTheRecordingAsInferred)
{
    const Timeline t = from_fixtures({"full_queue"});
    ASSERT_EQ(t.arrows.size(), 1u);
    const Arrow& room = t.arrows[0];
    EXPECT_TRUE(room.inferred);
    EXPECT_EQ(room.relation, Relation::wake);
    EXPECT_TRUE(t.waited[room.to]);
    EXPECT_LE(t.events[room.to].start, t.events[room.from].start) << "the send waited before the receive came";
    EXPECT_NE(render_chart(t, {100, false, false}).find("(inferred: the queue was filled before the recording)"),
              std::string::npos);
    // The trace events and the page say so too.
    EXPECT_NE(render_json(t).find("\"cat\":\"wake\",\"id\":1,\"args\":{\"inferred\":true}"), std::string::npos);
    EXPECT_NE(render_page(t).find("\"relation\":\"wake\",\"inferred\":true"), std::string::npos);
}

// Each process has its own tracer, which stamps a call when it gets to it: the write whose
// bytes a read returned can be stamped a moment after the read's end. The kernel's order is
// certain (the write began before the read that returned its bytes ended): that write
// released the read, whose end moves to just after the write's start so that the arrow goes
// forward in time; no later read is credited with those bytes.
TEST(TimelineMatcher, AWriteStampedJustAfterTheReadThatTookItsBytesReleasedIt)
{
    const Timeline t(parse_text(
        "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
        "1 1.000100 clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x1, stack_size=0x9000}, 88) = 2 <0.000100>\n"
        "1 1.000500 read(3<pipe:[9]>, \"hi\", 80) = 2 <0.000400>\n"
        "2 1.001000 write(4<pipe:[9]>, \"hi\", 2) = 2 <0.000010>\n"
        "1 1.100000 read(3<pipe:[9]>, \"old\", 80) = 3 <0.000010>\n"
        "2 1.200000 write(4<pipe:[9]>, \"new\", 3) = 3 <0.000010>\n"));
    // The first write woke the first read; the second read's bytes are older than the
    // recording, and the second write is never read.
    std::vector<std::tuple<std::string, std::string, Relation>> data;
    for (const Arrow& arrow : t.arrows)
        if (arrow.kind == ArrowKind::data) {
            data.emplace_back(t.events[arrow.from].line.substr(0, 14), t.events[arrow.to].line.substr(0, 14), arrow.relation);
            EXPECT_GT(t.events[arrow.to].end(), t.events[arrow.from].start);
        }
    EXPECT_EQ(data, (std::vector<std::tuple<std::string, std::string, Relation>>{
                        {"write(4<pipe:[", "read(3<pipe:[9", Relation::wake}}))
        << ::testing::PrintToString(arrows_of(t));
    // A write stamped later than the tracers' skew gave nothing to a read that had ended.
    const Timeline late(parse_text(
        "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
        "1 1.000100 clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x1, stack_size=0x9000}, 88) = 2 <0.000100>\n"
        "1 1.000500 read(3<pipe:[9]>, \"hi\", 80) = 2 <0.000400>\n"
        "2 1.100000 write(4<pipe:[9]>, \"hi\", 2) = 2 <0.000010>\n"));
    EXPECT_TRUE(std::none_of(late.arrows.begin(), late.arrows.end(),
                             [](const Arrow& arrow) { return arrow.kind == ArrowKind::data; }))
        << ::testing::PrintToString(arrows_of(late));
}

// The calls of other architectures (openat only, pipe2, dup3, clone3, accept4), a socket whose
// peer strace named on one side only, and a message left on the queue by an earlier run,
// which no send of this trace put there.
TEST(TimelineMatcher, KnowsEveryArchitecturesNamesUnnamedPeersAndOldMessages)
{
    const Timeline t(parse_text(
        "1 1.000000 execve(\"/bin/pipeline_dup2\", [\"pipeline_dup2\"], 0x1 /* 1 var */) = 0 <0.000100>\n"
        "1 1.000200 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
        "1 1.000300 clone3({flags=CLONE_VM|CLONE_VFORK, exit_signal=SIGCHLD, stack=0x1, stack_size=0x9000}, 88) = 2 <0.000100>\n"
        "2 1.000400 dup3(4<pipe:[9]>, 1</dev/pts/0>, 0) = 1<pipe:[9]> <0.000010>\n"
        "2 1.000500 close(4<pipe:[9]>) = 0 <0.000010>\n"
        "2 1.000600 close(3<pipe:[9]>) = 0 <0.000010>\n"
        "1 1.000700 close(4<pipe:[9]>) = 0 <0.000010>\n"
        "1 1.000800 read(3<pipe:[9]>, \"total 0\\n\", 4096) = 8 <0.100000>\n"
        "2 1.000900 write(1<pipe:[9]>, \"total 0\\n\", 8) = 8 <0.000010>\n"
        "2 1.001000 exit_group(0) = ?\n"
        "2 1.001100 +++ exited with 0 +++\n"
        "1 1.101000 read(3<pipe:[9]>, \"\", 4096) = 0 <0.000010>\n"
        "1 1.101100 wait4(-1, NULL, 0, NULL) = 2 <0.000010>\n"
        "3 2.000000 socket(AF_UNIX, SOCK_STREAM, 0) = 3<UNIX-STREAM:[70]> <0.000010>\n"
        "3 2.000100 accept4(3<UNIX-STREAM:[70,\"s\"]>, NULL, NULL, 0) = 4<UNIX-STREAM:[71->72,\"s\"]> <0.500000>\n"
        "4 2.400000 connect(3<UNIX-STREAM:[72]>, {sa_family=AF_UNIX, sun_path=\"s\"}, 16) = 0 <0.000010>\n"
        "4 2.400100 write(3<UNIX-STREAM:[72]>, \"hi\", 2) = 2 <0.000010>\n"
        "3 2.600200 read(4<UNIX-STREAM:[71->72,\"s\"]>, \"hi\", 80) = 2 <0.000010>\n"
        "5 3.000000 msgsnd(7, {mtype=1, mtext=\"new\\0\"}, 4, 0) = 0 <0.000010>\n"
        "6 3.100000 msgrcv(7, {mtype=1, mtext=\"old\\0\"}, 80, 0, 0) = 4 <0.000010>\n"));
    EXPECT_EQ(arrows_of(t), (std::vector<std::string>{
                                "fork: parent clone3 -> child dup3", "data: child write -> parent read",
                                "eof handed over: child exit_group -> parent read",
                                "wait handed over: child end -> parent wait4", "connect:  connect ->  accept4",
                                "data handed over:  write ->  read"}));
}

// ---- The kernel's rules, one row each: a trace and the arrows it must give ----

struct RuleCase {
    const char* name;
    std::string trace;
    std::vector<std::string> arrows;
};

class MatcherRules : public ::testing::TestWithParam<RuleCase> {};

TEST_P(MatcherRules, DrawsOnlyTheArrowsTheKernelsRulesGive)
{
    EXPECT_EQ(arrows_of(Timeline(parse_text(GetParam().trace))), GetParam().arrows);
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, MatcherRules,
    ::testing::Values(
        // msgrcv takes the oldest message of the type it received, whatever came first.
        RuleCase{"message_type",
                 "1 1.000000 msgsnd(7, {mtype=1, mtext=\"one\\0\"}, 4, 0) = 0 <0.000010>\n"
                 "1 1.000100 msgsnd(7, {mtype=2, mtext=\"two\\0\"}, 4, 0) = 0 <0.000010>\n"
                 "2 1.100000 msgrcv(7, {mtype=2, mtext=\"two\\0\"}, 80, 2, 0) = 4 <0.000010>\n"
                 "2 1.200000 msgrcv(7, {mtype=1, mtext=\"one\\0\"}, 80, 0, 0) = 4 <0.000010>\n",
                 {"message handed over:  msgsnd ->  msgrcv", "message handed over:  msgsnd ->  msgrcv"}},
        // A receiver that waited, released by the send.
        RuleCase{"message_wait",
                 "2 1.000000 msgrcv(7, {mtype=3, mtext=\"late\\0\"}, 80, 3, 0) = 5 <0.500000>\n"
                 "1 1.400000 msgsnd(7, {mtype=3, mtext=\"late\\0\"}, 5, 0) = 0 <0.000010>\n",
                 {"message:  msgsnd ->  msgrcv"}},
        // IPC_NOWAIT never waits, even when the send falls within the call.
        RuleCase{"message_nowait",
                 "2 1.000000 msgrcv(7, {mtype=3, mtext=\"x\\0\"}, 80, 3, IPC_NOWAIT) = 2 <0.000100>\n"
                 "1 1.000050 msgsnd(7, {mtype=3, mtext=\"x\\0\"}, 2, 0) = 0 <0.000010>\n",
                 {"message handed over:  msgsnd ->  msgrcv"}},
        // The write end closed at execve (O_CLOEXEC) is what the reader's end of file waited for.
        RuleCase{"close_on_exec",
                 "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], O_CLOEXEC) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000200 close(4<pipe:[9]>) = 0 <0.000010>\n"
                 "1 1.000300 read(3<pipe:[9]>, \"\", 80) = 0 <0.500000>\n"
                 "2 1.200000 execve(\"/bin/true\", [\"true\"], 0x1 /* 1 var */) = 0 <0.000100>\n"
                 "2 1.600000 exit_group(0) = ?\n",
                 {"fork: parent clone -> child execve", "eof: child execve -> parent read"}},
        // pthread_exit in main ends one thread: the other still holds the write end, and its
        // exit_group is the end of file.
        RuleCase{"thread_exit",
                 "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=0x1, flags=CLONE_VM|CLONE_THREAD|CLONE_SIGHAND) = 2 <0.000050>\n"
                 "1 1.000200 clone(child_stack=0x2, flags=CLONE_VM|CLONE_THREAD|CLONE_SIGHAND) = 3 <0.000050>\n"
                 "2 1.000300 read(3<pipe:[9]>, \"\", 80) = 0 <0.900000>\n"
                 "1 1.100000 exit(0) = ?\n"
                 "3 1.500000 exit_group(0) = ?\n",
                 {"fork:  clone -> thread read", "fork:  clone -> thread exit_group",
                  "eof: thread exit_group -> thread read"}},
        // Bytes left in a FIFO when its last end closes are gone: a later reader gets none.
        RuleCase{"fifo_bytes_dropped",
                 "1 1.000000 openat(AT_FDCWD</w>, \"f\", O_RDWR) = 3</w/f> <0.000010>\n"
                 "1 1.000100 write(3</w/f>, \"lost\", 4) = 4 <0.000010>\n"
                 "1 1.000200 close(3</w/f>) = 0 <0.000010>\n"
                 "2 1.100000 openat(AT_FDCWD</w>, \"f\", O_RDWR) = 3</w/f> <0.000010>\n"
                 "3 1.200000 openat(AT_FDCWD</w>, \"f\", O_WRONLY) = 4</w/f> <0.000010>\n"
                 "3 1.300000 write(4</w/f>, \"kept\", 4) = 4 <0.000010>\n"
                 "2 1.400000 read(3</w/f>, \"kept\", 80) = 4 <0.000010>\n",
                 {"data handed over:  write ->  read"}},
        // Each kill is one delivery: the second signal is the second kill's.
        RuleCase{"kill_used_up",
                 "1 1.000000 kill(2, SIGUSR1) = 0 <0.000010>\n"
                 "2 1.000100 --- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_USER, si_pid=1, si_uid=0} ---\n"
                 "1 1.100000 kill(2, SIGUSR1) = 0 <0.000010>\n"
                 "2 1.100100 --- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_USER, si_pid=1, si_uid=0} ---\n"
                 "2 1.200000 --- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_USER, si_pid=1, si_uid=0} ---\n"
                 "1 1.300000 rt_sigqueueinfo(2, SIGUSR2, {si_signo=SIGUSR2, si_code=SI_QUEUE, si_pid=1, si_uid=0}) = 0 <0.000010>\n"
                 "2 1.300100 --- SIGUSR2 {si_signo=SIGUSR2, si_code=SI_QUEUE, si_pid=1, si_uid=0} ---\n",
                 {"signal:  kill ->  SIGUSR1", "signal:  kill ->  SIGUSR1", "signal:  rt_sigqueueinfo ->  SIGUSR2"}},
        // A timer's signal comes from the timer of its kind.
        RuleCase{"timer_kinds",
                 "1 1.000000 setitimer(ITIMER_REAL, {it_interval={tv_sec=0, tv_usec=0}, it_value={tv_sec=1, tv_usec=0}}, NULL) = 0 <0.000010>\n"
                 "1 1.000100 timer_settime(0, 0, {it_interval={tv_sec=0, tv_nsec=0}, it_value={tv_sec=2, tv_nsec=0}}, NULL) = 0 <0.000010>\n"
                 "1 2.000000 --- SIGALRM {si_signo=SIGALRM, si_code=SI_KERNEL} ---\n"
                 "1 3.000000 --- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_TIMER, si_timerid=0, si_overrun=0, si_int=0, si_ptr=NULL} ---\n",
                 {"signal:  setitimer ->  SIGALRM", "signal:  timer_settime ->  SIGUSR1"}},
        // A semop that waits to lower a semaphore, woken by another process raising it.
        RuleCase{"semaphore",
                 "2 1.000000 semop(5, [{sem_num=0, sem_op=-1, sem_flg=0}], 1) = 0 <0.500000>\n"
                 "1 1.400000 semop(5, [{sem_num=0, sem_op=1, sem_flg=0}], 1) = 0 <0.000010>\n"
                 "3 2.000000 semop(5, [{sem_num=1, sem_op=-1, sem_flg=0}], 1) = 0 <0.500000>\n",
                 {"semaphore:  semop ->  semop"}},
        // A FIFO's O_RDWR open releases an open waiting for a reader.
        RuleCase{"fifo_read_write_open",
                 "1 1.000000 openat(AT_FDCWD</w>, \"f\", O_WRONLY) = 3</w/f> <0.500000>\n"
                 "2 1.400000 openat(AT_FDCWD</w>, \"f\", O_RDWR) = 3</w/f> <0.000010>\n",
                 {"open:  openat ->  openat"}},
        // A wait that found the child ended, and one that waited for it.
        RuleCase{"wait",
                 "1 1.000000 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 3 <0.000050>\n"
                 "2 1.100000 exit_group(0) = ?\n"
                 "2 1.100100 +++ exited with 0 +++\n"
                 "1 1.200000 wait4(-1, NULL, 0, NULL) = 2 <0.000010>\n"
                 "1 1.300000 wait4(-1, NULL, 0, NULL) = 3 <0.400000>\n"
                 "3 1.600000 exit_group(0) = ?\n"
                 "3 1.600100 +++ exited with 0 +++\n",
                 {"fork: parent clone -> child exit_group", "fork: parent clone -> child exit_group",
                  "wait handed over: child end -> parent wait4", "wait: child end -> parent wait4"}},
        // A writer that filled the pipe waits until the reader makes room.
        RuleCase{"full_pipe",
                 "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000200 write(4<pipe:[9]>, \"\"..., 65536) = 65536 <0.000100>\n"
                 "1 1.000400 write(4<pipe:[9]>, \"\"..., 4096) = 4096 <0.800000>\n"
                 "2 1.700000 read(3<pipe:[9]>, \"\"..., 65536) = 65536 <0.000100>\n"
                 "2 1.800000 read(3<pipe:[9]>, \"\"..., 65536) = 4096 <0.000100>\n",
                 {"fork: parent clone -> child read", "data handed over: parent write -> child read",
                  "data handed over: parent write -> child read", "room: child read -> parent write"}},
        // The same when two tracers' stamps cross: the write's end was stamped before the end
        // of the read that made its room. The read released it all the same...
        RuleCase{"full_pipe_crossed_stamps",
                 "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000200 write(4<pipe:[9]>, \"\"..., 65536) = 65536 <0.000100>\n"
                 "1 1.000400 write(4<pipe:[9]>, \"\"..., 4096) = 4096 <0.699700>\n"
                 "2 1.699000 read(3<pipe:[9]>, \"\"..., 65536) = 65536 <0.001500>\n",
                 {"fork: parent clone -> child read", "data handed over: parent write -> child read",
                  "room: child read -> parent write"}},
        // ...but a read that ended long after the write had returned did not.
        RuleCase{"full_pipe_read_after_the_write",
                 "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000200 write(4<pipe:[9]>, \"\"..., 65536) = 65536 <0.000100>\n"
                 "1 1.000400 write(4<pipe:[9]>, \"\"..., 4096) = 4096 <0.699700>\n"
                 "2 1.900000 read(3<pipe:[9]>, \"\"..., 65536) = 65536 <0.000100>\n",
                 {"fork: parent clone -> child read", "data handed over: parent write -> child read"}},
        // A child's end sends its parent SIGCHLD, which ends the parent's pause when the
        // parent catches it; ignored by default, it reaches no one (strace alone shows it).
        RuleCase{"child_exit_signal",
                 "1 0.900000 rt_sigaction(SIGCHLD, {sa_handler=0x5555, sa_mask=[], sa_flags=SA_RESTORER}, NULL, 8) = 0 <0.000010>\n"
                 "1 1.000000 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000100 pause() = ? ERESTARTNOHAND (To be restarted if no handler) <0.500000>\n"
                 "2 1.500000 exit_group(0) = ?\n"
                 "2 1.500050 +++ exited with 0 +++\n"
                 "1 1.500100 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=2, si_uid=0, si_status=0, si_utime=0, si_stime=0} ---\n",
                 {"fork: parent clone -> child exit_group", "signal: child end -> parent SIGCHLD"}},
        RuleCase{"child_exit_ignored",
                 "1 1.000000 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "2 1.500000 exit_group(0) = ?\n"
                 "2 1.500050 +++ exited with 0 +++\n"
                 "1 1.500100 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=2, si_uid=0, si_status=0, si_utime=0, si_stime=0} ---\n",
                 {"fork: parent clone -> child exit_group"}},
        // End of file on a socket of a pair: the other end's last holder closed it.
        RuleCase{"socketpair_eof",
                 "1 1.000000 socketpair(AF_UNIX, SOCK_STREAM, 0, [3<UNIX-STREAM:[10->11]>, 4<UNIX-STREAM:[11->10]>]) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000200 close(4<UNIX-STREAM:[11->10]>) = 0 <0.000010>\n"
                 "1 1.000300 read(3<UNIX-STREAM:[10->11]>, \"\", 80) = 0 <0.500000>\n"
                 "2 1.000400 close(3<UNIX-STREAM:[10->11]>) = 0 <0.000010>\n"
                 "2 1.400000 close(4<UNIX-STREAM:[11->10]>) = 0 <0.000010>\n",
                 {"fork: parent clone -> child close", "eof: child close -> parent read"}},
        // pthread_join waits in futex on the tid word its thread's clone named (clone3's
        // child_tid; clone's child_tidptr, in another order of arguments on other machines),
        // until that thread's exit clears it. A lock's futex that spans the exit is not a
        // join; a join that found its thread gone returned EAGAIN at once.
        RuleCase{"join",
                 "1 1.000000 clone3({flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM|CLONE_SETTLS|CLONE_PARENT_SETTID|CLONE_CHILD_CLEARTID, child_tid=0x7f10, parent_tid=0x7f10, exit_signal=0, stack=0x7e00, stack_size=0x7fff80, tls=0x7f00} => {parent_tid=[2]}, 88) = 2 <0.000050>\n"
                 "1 1.000100 clone(child_stack=0x7d00, flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM|CLONE_SETTLS|CLONE_PARENT_SETTID|CLONE_CHILD_CLEARTID, parent_tid=[3], tls=0x7c00, child_tidptr=0x7c10) = 3 <0.000050>\n"
                 "3 1.000300 futex(0x5550, FUTEX_WAIT_PRIVATE, 2, NULL) = 0 <0.420000>\n"
                 "1 1.100000 futex(0x7f10, FUTEX_WAIT_BITSET|FUTEX_CLOCK_REALTIME, 2, NULL, FUTEX_BITSET_MATCH_ANY) = 0 <0.400000>\n"
                 "2 1.400000 exit(0) = ?\n"
                 "2 1.400100 +++ exited with 0 +++\n"
                 "3 1.450000 exit(0) = ?\n"
                 "3 1.450100 +++ exited with 0 +++\n"
                 "1 1.500000 futex(0x7c10, FUTEX_WAIT_BITSET|FUTEX_CLOCK_REALTIME, 3, NULL, FUTEX_BITSET_MATCH_ANY) = 0 <0.000200>\n",
                 {"fork:  clone3 -> thread exit", "fork:  clone -> thread futex", "join: thread exit ->  futex"}},
        RuleCase{"join_without_waiting",
                 "1 1.000000 clone(child_stack=0x7d00, flags=CLONE_VM|CLONE_FS|CLONE_FILES|CLONE_SIGHAND|CLONE_THREAD|CLONE_SYSVSEM|CLONE_SETTLS|CLONE_PARENT_SETTID|CLONE_CHILD_CLEARTID, parent_tid=[2], tls=0x7c00, child_tidptr=0x7c10) = 2 <0.000050>\n"
                 "1 1.000100 futex(0x5550, FUTEX_WAIT_PRIVATE, 2, NULL) = 0 <0.300000>\n"
                 "2 1.200000 exit(0) = ?\n"
                 "2 1.200100 +++ exited with 0 +++\n"
                 "1 1.400000 futex(0x7c10, FUTEX_WAIT_BITSET|FUTEX_CLOCK_REALTIME, 2, NULL, FUTEX_BITSET_MATCH_ANY) = -1 EAGAIN (Resource temporarily unavailable) <0.000010>\n",
                 {"fork:  clone -> thread exit"}},
        // A poll or select that no write released, on a pipe whose last write end goes while
        // it waits: the hang-up releases it. One writer of two leaving hangs nothing up.
        RuleCase{"poll_hangup",
                 "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000200 clone(child_stack=NULL, flags=SIGCHLD) = 3 <0.000050>\n"
                 "1 1.000300 close(4<pipe:[9]>) = 0 <0.000010>\n"
                 "2 1.000400 close(3<pipe:[9]>) = 0 <0.000010>\n"
                 "3 1.000500 close(3<pipe:[9]>) = 0 <0.000010>\n"
                 "1 1.000600 poll([{fd=3<pipe:[9]>, events=POLLIN}], 1, 500) = 0 (Timeout) <0.500000>\n"
                 "2 1.200000 exit_group(0) = ?\n"
                 "2 1.200100 +++ exited with 0 +++\n"
                 "1 1.600000 ppoll([{fd=3<pipe:[9]>, events=POLLIN}], 1, NULL, NULL, 8) = 1 ([{fd=3, revents=POLLHUP}]) <0.300000>\n"
                 "3 1.800000 close(4<pipe:[9]>) = 0 <0.000010>\n",
                 {"fork: parent clone -> child close", "fork: parent clone -> child close",
                  "eof: child close -> parent ppoll"}},
        RuleCase{"select_hangup",
                 "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000200 close(4<pipe:[9]>) = 0 <0.000010>\n"
                 "2 1.000300 close(3<pipe:[9]>) = 0 <0.000010>\n"
                 "1 1.000400 pselect6(4, [3<pipe:[9]>], NULL, NULL, NULL, NULL) = 1 (in [3]) <0.500000>\n"
                 "2 1.400000 exit_group(0) = ?\n"
                 "2 1.400100 +++ exited with 0 +++\n"
                 "1 1.500500 read(3<pipe:[9]>, \"\", 80) = 0 <0.000010>\n",
                 {"fork: parent clone -> child close", "eof: child exit_group -> parent pselect6",
                  "eof handed over: child exit_group -> parent read"}},
        // Readable because of the bytes written while it waited, not the close after them.
        RuleCase{"select_data_not_hangup",
                 "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.000200 close(4<pipe:[9]>) = 0 <0.000010>\n"
                 "2 1.000300 close(3<pipe:[9]>) = 0 <0.000010>\n"
                 "1 1.000400 select(4, [3<pipe:[9]>], NULL, NULL, NULL) = 1 (in [3]) <0.300000>\n"
                 "2 1.200000 write(4<pipe:[9]>, \"x\", 1) = 1 <0.000010>\n"
                 "2 1.250000 exit_group(0) = ?\n"
                 "1 1.300500 read(3<pipe:[9]>, \"x\", 80) = 1 <0.000010>\n",
                 {"fork: parent clone -> child close", "ready: child write -> parent select",
                  "data handed over: child write -> parent read"}},
        // A send that does not fit in a queue made within the recording (by the books:
        // 16384 bytes, the default size) waits until a receive takes a message.
        RuleCase{"full_queue",
                 "1 1.000000 msgget(IPC_PRIVATE, IPC_CREAT|0600) = 7 <0.000010>\n"
                 "1 1.000100 msgsnd(7, {mtype=1, mtext=\"a\"...}, 8192, 0) = 0 <0.000010>\n"
                 "1 1.000200 msgsnd(7, {mtype=1, mtext=\"b\"...}, 8192, 0) = 0 <0.000010>\n"
                 "1 1.000300 msgsnd(7, {mtype=2, mtext=\"c\\0\"}, 2, 0) = 0 <0.600000>\n"
                 "2 1.500000 msgrcv(7, {mtype=1, mtext=\"a\"...}, 8192, 1, 0) = 8192 <0.000010>\n",
                 {"message handed over:  msgsnd ->  msgrcv", "room:  msgrcv ->  msgsnd"}},
        // A queue older than the recording may have been full: a send that lasted, released
        // when a receive came, is drawn (marked inferred).
        RuleCase{"queue_filled_before",
                 "1 1.000000 msgsnd(8, {mtype=1, mtext=\"z\\0\"}, 2, 0) = 0 <0.700000>\n"
                 "2 1.500000 msgrcv(8, {mtype=1, mtext=\"old\\0\"}, 80, 1, IPC_NOWAIT) = 4 <0.000010>\n",
                 {"room:  msgrcv ->  msgsnd"}},
        // No room was wanted: a slow send into a queue made here with room to spare, one with
        // IPC_NOWAIT, one that returned before the receive began (stamped by another tracer:
        // no arrow can go back in time), and one whose own message the receive took.
        RuleCase{"queue_not_full",
                 "1 1.000000 msgget(0x650020b2, IPC_CREAT|IPC_EXCL|0600) = 7 <0.000010>\n"
                 "1 1.000100 msgsnd(7, {mtype=1, mtext=\"a\\0\"}, 2, 0) = 0 <0.300000>\n"
                 "2 1.100000 msgrcv(7, {mtype=1, mtext=\"a\\0\"}, 80, 1, 0) = 2 <0.000010>\n"
                 "3 2.000000 msgsnd(8, {mtype=1, mtext=\"z\\0\"}, 2, IPC_NOWAIT) = 0 <0.500000>\n"
                 "4 2.100000 msgrcv(8, {mtype=1, mtext=\"q\\0\"}, 80, 1, IPC_NOWAIT) = 2 <0.000010>\n"
                 "3 3.000000 msgsnd(8, {mtype=1, mtext=\"y\\0\"}, 2, 0) = 0 <0.500000>\n"
                 "4 3.500100 msgrcv(8, {mtype=1, mtext=\"p\\0\"}, 80, 1, IPC_NOWAIT) = 2 <0.000010>\n"
                 "5 4.000000 msgsnd(9, {mtype=1, mtext=\"w\\0\"}, 2, 0) = 0 <0.500000>\n"
                 "6 4.200000 msgrcv(9, {mtype=1, mtext=\"w\\0\"}, 80, 1, 0) = 2 <0.000010>\n",
                 {"message handed over:  msgsnd ->  msgrcv", "message handed over:  msgsnd ->  msgrcv"}},
        // The kernel gave pid 2 again once the first child was reaped: the second child is a
        // lane of its own from its fork on, the arrows to and from it are its own, and no fork
        // arrow goes back to the first child's start.
        RuleCase{"pid_reused",
                 "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
                 "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "2 1.000200 close(4<pipe:[9]>) = 0 <0.000010>\n"
                 "2 1.100000 exit_group(0) = ?\n"
                 "2 1.100100 +++ exited with 0 +++\n"
                 "1 1.200000 wait4(-1, NULL, 0, NULL) = 2 <0.000010>\n"
                 "1 1.300000 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
                 "1 1.300100 close(4<pipe:[9]>) = 0 <0.000010>\n"
                 "1 1.300200 read(3<pipe:[9]>, \"\", 80) = 0 <0.400000>\n"
                 "2 1.300300 kill(1, SIGUSR1) = 0 <0.000010>\n"
                 "1 1.300400 --- SIGUSR1 {si_signo=SIGUSR1, si_code=SI_USER, si_pid=2, si_uid=0} ---\n"
                 "2 1.700000 exit_group(0) = ?\n"
                 "2 1.700100 +++ exited with 0 +++\n"
                 "1 1.800000 wait4(-1, NULL, 0, NULL) = 2 <0.000010>\n",
                 {"fork: parent clone -> child close", "wait handed over: child end -> parent wait4",
                  "fork: parent clone -> child kill", "signal: child kill -> parent SIGUSR1",
                  "eof: child exit_group -> parent read", "wait handed over: child end -> parent wait4"}},
        // A terminal is no channel: what one process writes there another does not read.
        RuleCase{"terminal",
                 "1 1.000000 write(1</dev/pts/3<char 136:3>>, \"prompt\", 6) = 6 <0.000010>\n"
                 "2 1.000100 read(0</dev/pts/3<char 136:3>>, \"yes\\n\", 80) = 4 <0.900000>\n",
                 {}}),
    case_name);

// A pid the kernel gave twice in one recording names two processes: two lanes, in the
// chart (both with the pid the kernel gave), in the JSON (two threads of their own) and in
// the objects (the second child's ends are its own copy of its parent's table).
TEST(TimelineProcesses, TellsApartTwoProcessesThatHadTheSamePid)
{
    const Timeline t(parse_text(
        "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
        "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
        "2 1.000200 close(3<pipe:[9]>) = 0 <0.000010>\n"
        "2 1.100000 exit_group(0) = ?\n"
        "2 1.100100 +++ exited with 0 +++\n"
        "1 1.200000 wait4(-1, NULL, 0, NULL) = 2 <0.000010>\n"
        "1 1.300000 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
        "1 1.300100 close(4<pipe:[9]>) = 0 <0.000010>\n"
        "2 1.300200 close(3<pipe:[9]>) = 0 <0.000010>\n"
        "1 1.300300 read(3<pipe:[9]>, \"\", 80) = 0 <0.400000>\n"
        "2 1.700000 exit_group(0) = ?\n"
        "2 1.700100 +++ exited with 0 +++\n"));
    const auto& lanes = t.processes.lanes();
    ASSERT_EQ(lanes.size(), 3u);
    EXPECT_NE(lanes[1].pid, lanes[2].pid);
    EXPECT_EQ(os_pid(lanes[1].pid), 2);
    EXPECT_EQ(os_pid(lanes[2].pid), 2);
    EXPECT_EQ(lanes[2].parent, lanes[0].pid);
    EXPECT_EQ(lanes[2].first, 1300200);
    for (const Arrow& arrow : t.arrows)
        EXPECT_LE(t.events[arrow.from].start,
                  arrow.kind == ArrowKind::fork ? t.events[arrow.to].start : t.events[arrow.to].end())
            << kind_name(arrow.kind);
    const auto summary = check_trace_events(render_json(t));
    EXPECT_TRUE(summary.problems.empty()) << summary.problems;
    EXPECT_EQ(summary.lanes, 3u);
    EXPECT_NE(render_chart(t, {100, false, false}).find("child 2 "), std::string::npos);
    // The pipe's write ends after each change: the parent's and each child's copy, the second
    // copy made at the second fork from the parent's table; the second child's end is what the
    // read waited for.
    std::vector<int> writers;
    for (const Track& track : t.history.tracks)
        if (track.kind == TrackKind::pipe)
            for (const Content& content : track.history)
                writers.push_back(content.writers);
    EXPECT_EQ(writers, (std::vector<int>{1, 2, 2, 1, 2, 1, 1, 0})) << ::testing::PrintToString(writers);
    EXPECT_EQ(arrows_of(t).back(), "eof: child exit_group -> parent read");
}

// Waits come from what the matcher knows, not from the clock: a slow write into a pipe with
// room is no wait, a slow mmap is none, and a read that found its bytes already there did
// not wait however long it took; a read of a terminal, whose keys the trace does not show,
// is judged by its length.
TEST(TimelineMatcher, TellsWaitsFromEvidence)
{
    const Timeline t(parse_text(
        "1 1.000000 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
        "1 1.000100 clone(child_stack=NULL, flags=SIGCHLD) = 2 <0.000050>\n"
        "1 1.000200 write(4<pipe:[9]>, \"a\", 1) = 1 <0.300000>\n"
        "1 1.400000 mmap(NULL, 8192, PROT_READ, MAP_PRIVATE|MAP_ANONYMOUS, -1, 0) = 0x7f00 <0.200000>\n"
        "2 1.500000 read(3<pipe:[9]>, \"a\", 80) = 1 <0.300000>\n"
        "2 1.900000 read(3<pipe:[9]>, \"b\", 80) = 1 <0.300000>\n"
        "1 2.000000 write(4<pipe:[9]>, \"b\", 1) = 1 <0.000010>\n"
        "2 2.300000 read(0</dev/pts/3<char 136:3>>, \"y\\n\", 80) = 2 <0.900000>\n"
        "2 3.300000 read(0</dev/pts/3<char 136:3>>, \"y\\n\", 80) = 2 <0.000100>\n"));
    std::vector<std::string> waited;
    for (std::size_t i = 0; i < t.events.size(); ++i)
        if (t.waited[i])
            waited.push_back(std::string(t.events[i].name()) + " " + std::to_string(t.events[i].start));
    EXPECT_EQ(waited, (std::vector<std::string>{"read 1900000", "read 2300000"}));
}

// ---- Chart ----

std::vector<std::string> chart_lines(const Timeline& t, ChartOptions options)
{
    return lines(render_chart(t, options));
}

TEST(TimelineChart, FitsTheWidthInEveryStyle)
{
    for (const auto& names : std::vector<std::vector<std::string>>{{"fifo_writer", "fifo_reader"}, {"pipeline_dirs"}}) {
        const Timeline t = from_fixtures(names);
        for (const int width : {40, 80, 120}) {
            for (const bool unicode : {false, true}) {
                std::size_t widest = 0;
                for (const std::string& line : chart_lines(t, {width, unicode, false})) {
                    const auto columns = static_cast<std::size_t>(std::count_if(
                        line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
                    EXPECT_LE(columns, static_cast<std::size_t>(width)) << line;
                    widest = std::max(widest, columns);
                    if (!unicode) {
                        EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return c > 0 && c < 0x7F; })) << line;
                    }
                }
                EXPECT_GT(widest, static_cast<std::size_t>(width) - 10) << "the chart fills the width";
            }
        }
    }
    // Outside the range of widths, the nearest one is drawn.
    const Timeline t = from_fixtures({"fifo_writer"});
    EXPECT_EQ(render_chart(t, {10, false, false}), render_chart(t, {min_chart_width, false, false}));
    EXPECT_EQ(render_chart(t, {1 << 30, false, false}), render_chart(t, {max_chart_width, false, false}));
}

std::size_t columns_of(const std::string& line)
{
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// More processes than lanes fit: the last lane stands for the rest, and no line is wider
// than asked, the heading and the list of arrows included.
TEST(TimelineChart, FoldsTheLanesThatDoNotFit)
{
    std::string text = "1 1.000000 execve(\"/bin/a_program_with_a_rather_long_name_indeed\", [\"x\"], 0x1 /* 1 var */) = 0 <0.000100>\n"
                       "1 1.000100 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n";
    for (int child = 2; child <= 30; ++child) {
        const std::string at = "1." + std::to_string(100000 + child * 1000);
        text += "1 " + at + " clone(child_stack=NULL, flags=SIGCHLD) = " + std::to_string(child) + " <0.000050>\n";
        text += std::to_string(child) + " " + at + "5 write(4<pipe:[9]>, \"hi\", 2) = 2 <0.000010>\n";
        text += std::to_string(child) + " " + at + "7 exit_group(0) = ?\n";
    }
    text += "1 1.200000 read(3<pipe:[9]>, \"hihihi\", 4096) = 58 <0.000010>\n";
    const Timeline t(parse_text(text));
    ASSERT_EQ(t.processes.lanes().size(), 30u);
    for (const int width : {40, 80, 200}) {
        const std::string chart = render_chart(t, {width, true, false});
        for (const std::string& line : lines(chart))
            EXPECT_LE(columns_of(line), static_cast<std::size_t>(width)) << width << ": " << line;
        EXPECT_NE(chart.find(" more"), std::string::npos) << chart;
    }
    const std::string chart = render_chart(t, {80, false, false});
    EXPECT_NE(chart.find("| +25 more"), std::string::npos) << chart;
    EXPECT_NE(chart.find("| processes"), std::string::npos) << chart;
    // The folded lanes' events are drawn in that lane, each with its pid.
    EXPECT_NE(chart.find("+ 30: wr"), std::string::npos) << chart;
}

// Text from the trace never reaches the terminal as control characters, and the JSON stays
// valid UTF-8 whatever the bytes, with the traced line's bytes kept.
TEST(TimelineChart, EscapesWhatTheTraceSaysAndKeepsTheJsonUtf8)
{
    const Timeline t(parse_text(
        "1 1.000000 execve(\"/bin/\33]0;owned\7\", [\"x\"], 0x1 /* 1 var */) = 0 <0.000100>\n"
        "1 1.000100 mknodat(AT_FDCWD</w>, \"fifo\377\33[2J\", S_IFIFO|0666) = 0 <0.000010>\n"
        "1 1.000200 openat(AT_FDCWD</w>, \"gone\\33x\", O_RDONLY) = -1 ENOENT (No such file or directory) <0.000010>\n"
        "1 1.000300 openat(AT_FDCWD</w>, \"fifo\", O_RDONLY) = 3</w/f\x1b]2;x\x07\xff> <0.000010>\n"
        "1 1.000400 write(1</dev/pts/0>, \"a\\33[31mred\\n\", 9) = 9 <0.000010>\n"));
    for (const bool unicode : {false, true}) {
        const std::string chart = render_chart(t, {120, unicode, false});
        EXPECT_EQ(chart.find('\033'), std::string::npos) << chart;
        EXPECT_EQ(chart.find('\a'), std::string::npos) << chart;
        EXPECT_EQ(chart.find('\377'), std::string::npos) << chart;
        EXPECT_NE(chart.find("\\33]0;owned\\7"), std::string::npos) << chart;
        EXPECT_NE(chart.find("fifo\\377\\33[2J"), std::string::npos) << chart;
    }
    const std::string json = render_json(t);
    EXPECT_TRUE(check_trace_events(json).problems.empty());
    // Valid UTF-8: every lead byte followed by its continuation bytes.
    for (std::size_t i = 0; i < json.size();) {
        const auto c = static_cast<unsigned char>(json[i]);
        const std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
        ASSERT_GT(length, 0u) << "byte " << i;
        for (std::size_t k = 1; k < length; ++k)
            ASSERT_EQ(static_cast<unsigned char>(json[i + k]) & 0xC0, 0x80) << "byte " << i + k;
        i += length;
    }
    EXPECT_NE(json.find("\"line_hex\":\""), std::string::npos) << "the bytes that are not UTF-8 are kept";
}

TEST(TimelineChart, DrawsTheWritersOpenWaitingAndTheArrowsBetweenLanes)
{
    const auto chart = chart_lines(from_fixtures({"fifo_writer", "fifo_reader"}), {80, false, false});
    const auto row_of = [&](const std::string& needle) {
        const auto found = std::find_if(chart.begin(), chart.end(),
                                        [&](const std::string& line) { return line.find(needle) != std::string::npos; });
        return static_cast<std::size_t>(found - chart.begin());
    };
    const std::size_t open = row_of("+ openat myfifo O_WRONLY");  // no wait mark: the writer's open
    const std::size_t opened = row_of("#<");                       // the reader's open releases it
    const std::size_t waited = row_of("# waited 0.18 s");
    const std::size_t write = row_of("write myfifo 80 B -");
    ASSERT_LT(waited, chart.size());
    EXPECT_EQ(open, chart.size()) << "the open that waits starts with the bar's mark";
    const std::size_t start = row_of("# openat myfifo O_WRONLY");
    ASSERT_LT(start, opened);
    ASSERT_LT(opened, waited);
    ASSERT_LT(waited, write);
    // The writer's lane (column 8) is a bar from its open to its end.
    for (std::size_t row = start; row <= waited; ++row)
        EXPECT_EQ(chart[row][8], '#') << chart[row];
    EXPECT_NE(chart[opened].find("openat myfifo O_RDONLY"), std::string::npos);
    // The writer's write points right, into the reader's waiting read.
    EXPECT_NE(chart[write].find("---->#"), std::string::npos) << chart[write];
    // The reader's read waits from before its open returned... until the write.
    EXPECT_LT(write, row_of("|                                   # waited 0.28 s"));
    // The writer waits for a typed line on its standard input, which no traced process writes.
    EXPECT_LT(row_of("# read stdin 13 B"), write);
    // The printed lines, at the time they were written.
    EXPECT_LT(row_of("> Enter the data"), chart.size());
    EXPECT_LT(row_of("> The text from fifo file is hel~"), chart.size());
    // The list of arrows names each lane with its pid.
    EXPECT_LT(row_of("fifo_writer 24863 write -> fifo_reader 24867 read: the data written"), chart.size());
}

// A signal is drawn as what it does: a handler runs, it is ignored (strace shows it all the
// same), or it arrives; one no traced process sent says where it came from.
TEST(TimelineChart, SaysWhatEachSignalDoesAndWhereItCameFrom)
{
    const std::string chart = render_chart(
        Timeline(parse_text(
            "1 1.000000 rt_sigaction(SIGINT, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER}, {sa_handler=SIG_DFL, sa_mask=[], sa_flags=0}, 8) = 0 <0.000010>\n"
            "1 1.100000 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
            "1 1.200000 rt_sigaction(SIGINT, {sa_handler=0x5555, sa_mask=[], sa_flags=SA_RESTORER}, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=0}, 8) = 0 <0.000010>\n"
            "1 1.300000 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
            "1 1.400000 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=7, si_uid=0, si_status=0, si_utime=0, si_stime=0} ---\n"
            "1 1.500000 --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=4242, si_uid=0} ---\n"
            "1 1.500100 +++ killed by SIGTERM +++\n")),
        {120, false, false});
    for (const char* expected :
         {"rt_sigaction SIGINT SIG_IGN", "SIGINT (Ctrl-C): ignored, seen only by strace", "rt_sigaction SIGINT handler",
          "SIGINT (Ctrl-C): handler runs", "SIGCHLD ignored, seen only by strace",
          "SIGTERM from pid 4242, not traced: arrives", "killed by SIGTERM"})
        EXPECT_NE(chart.find(expected), std::string::npos) << expected << "\n" << chart;
}

// main ends with pthread_exit: its lane ends there, and the process's end comes with its
// last thread's.
TEST(TimelineChart, EndsTheMainThreadsLaneAtItsOwnExit)
{
    const auto chart = chart_lines(from_fixtures({"three_threads"}), {80, false, false});
    const auto row_of = [&](const std::string& needle) {
        return static_cast<std::size_t>(std::find_if(chart.begin(), chart.end(), [&](const std::string& line) {
                                            return line.find(needle) != std::string::npos;
                                        }) - chart.begin());
    };
    const std::size_t ends = row_of("+ exit: this");
    const std::size_t printed = row_of("+ > Running in");
    ASSERT_LT(ends, printed) << testing::PrintToString(chart);
    // Below its exit, the main thread's lane (column 8) is blank until the process's end.
    EXPECT_EQ(chart[printed][8], ' ') << chart[printed];
    // Each thread's start names both lanes by their pids, which tell the three apart.
    const std::string chart_text = render_chart(from_fixtures({"three_threads"}), {80, false, false});
    for (const char* thread : {"8522", "8523", "8524"})
        EXPECT_NE(chart_text.find("three_threads 8519 clone3 -> three_threads thread " + std::string(thread) +
                                  ": a thread starts"),
                  std::string::npos)
            << thread << "\n" << chart_text;
}

// The SIGINT the process ignores interrupted its sleep only because strace stopped it: one
// wait of five seconds, the signal drawn as ignored; the caught one runs the handler.
TEST(TimelineChart, DrawsAnIgnoredSignalAsIgnoredAndTheSleepAsOneWait)
{
    const std::string chart = render_chart(from_fixtures({"int_ignore_catch"}), {80, false, false});
    for (const char* expected : {"rt_sigaction SIGINT SIG_IGN", "# clock_nanosleep 5 s",
                                 "SIGINT from pid 8181, not traced: ignored, seen only by strace", "# waited 5.00 s",
                                 "rt_sigaction SIGINT handler", "# waited 1.50 s, interrupted",
                                 "SIGINT from pid 8181, not traced: handler runs"})
        EXPECT_NE(chart.find(expected), std::string::npos) << expected << "\n" << chart;
    EXPECT_EQ(chart.find("resumes clock_nanosleep"), std::string::npos) << chart;
    EXPECT_EQ(chart.find("waited 0.99 s"), std::string::npos) << chart;
}

TEST(TimelineChart, ColoursOnlyWhenAsked)
{
    const Timeline t = from_fixtures({"server", "client"});
    const std::string plain = render_chart(t, {80, true, false});
    const std::string coloured = render_chart(t, {80, true, true});
    EXPECT_EQ(plain.find('\033'), std::string::npos);
    EXPECT_NE(coloured.find("\033[33m"), std::string::npos);  // the accept that waited
    EXPECT_NE(plain.find("┏ accept -> 4"), std::string::npos);
    EXPECT_NE(plain.find("◀"), std::string::npos);
}

TEST(TimelineChart, ShowsTheStopAndTheContinuation)
{
    const std::string chart = render_chart(from_fixtures({"stop_target", "stop_sender"}), {80, false, false});
    // The recording's shell continued the target: a sender the trace knows by pid only.
    for (const char* expected : {"kill", "SIGSTOP", "stopped by SIGSTOP", "SIGCONT from pid 24846, not",
                                 "traced (fg sends this): continued", "killed by SIGTERM", "clock_nanosleep 30 s",
                                 "interrupted"})
        EXPECT_NE(chart.find(expected), std::string::npos) << expected << "\n" << chart;
    // The loader's and the error report's housekeeping stay out.
    for (const char* hidden : {"set_robust_list", "newfstatat", "dup 2"})
        EXPECT_EQ(chart.find(hidden), std::string::npos) << hidden;
}

// ---- Releases from outside the traced processes ----

// The keyboard, a key of the terminal, a sender the trace knows by pid only: each has one
// wording, which the chart's row, its list, the trace events' args and the page all carry.
struct OutsideCase {
    const char* name;
    std::string trace;  // after the program's execve (pid 2, "asker")
    words::Keyboard keyboard;
    std::vector<std::string> said;    // where each release came from, in every view
    std::vector<std::string> rows;    // in the chart, 120 columns wide
    std::vector<std::string> listed;  // below it, PID for the lane's pid; none: nothing listed
};

class OutsideReleases : public ::testing::TestWithParam<OutsideCase> {};

// The "outside" strings of the trace events' slices, and of the page's calls.
std::vector<std::string> outside_in_json(const std::string& json)
{
    std::vector<std::string> said;
    const json_reader::Json events = json_reader::parse_json(json);
    for (const json_reader::Json& e : events["traceEvents"].array)
        if (const json_reader::Json* args = e.find("args"); args && args->has("outside"))
            said.push_back((*args)["outside"].string);
    return said;
}

std::vector<std::string> outside_in_page(const std::string& data)
{
    std::vector<std::string> said;
    const json_reader::Json run = json_reader::parse_json(data);
    for (const json_reader::Json& call : run["calls"].array)
        if (call.has("outside"))
            said.push_back(call["outside"].string);
    return said;
}

TEST_P(OutsideReleases, SayWhereTheyCameFromInEveryView)
{
    const OutsideCase& c = GetParam();
    const Timeline t(parse_text("2 0.500000 execve(\"/usr/local/bin/asker\", [\"asker\"], 0x1 /* 1 var */) = 0 <0.000100>\n" +
                                c.trace));
    ChartOptions options{120, false, false};
    options.keyboard = c.keyboard;
    const std::string chart = render_chart(t, options);
    for (const std::string& row : c.rows)
        EXPECT_NE(chart.find(row), std::string::npos) << row << "\n" << chart;
    EXPECT_EQ(chart_checks::unlisted_arrows(chart, c.listed), "") << chart;
    if (c.listed.empty()) {
        EXPECT_EQ(chart.find(" <- "), std::string::npos) << chart;
    }
    EXPECT_EQ(outside_in_json(render_json(t, c.keyboard)), c.said);
    EXPECT_EQ(outside_in_page(page_data(t, c.keyboard)), c.said);
}

const std::string handler = "2 0.600000 rt_sigaction(SIGINT, {sa_handler=0x5555, sa_mask=[], sa_flags=SA_RESTORER}, NULL, 8) = 0 <0.000010>\n";

INSTANTIATE_TEST_SUITE_P(
    Timeline, OutsideReleases,
    ::testing::Values(
        OutsideCase{"typed", "2 1.000000 read(0</dev/pts/3<char 136:3>>, \"yes\\n\", 80) = 4 <0.900000>\n",
                    words::Keyboard::learner, {"you typed \"yes\\n\""}, {"# you typed \"yes\\n\"", "# waited 0.90 s"},
                    {"asker PID read stdin 4 B <- you typed \"yes\\n\""}},
        OutsideCase{"typed_by_the_tour", "2 1.000000 read(0</dev/pts/3<char 136:3>>, \"yes\\n\", 80) = 4 <0.900000>\n",
                    words::Keyboard::tour, {"the tour typed \"yes\\n\""}, {"# the tour typed \"yes\\n\""},
                    {"asker PID read stdin 4 B <- the tour typed \"yes\\n\""}},
        // A long line is quoted in part, escaped as strace escapes it.
        OutsideCase{"long_line",
                    "2 1.000000 read(0</dev/tty1>, \"\\33[Aone two three four five six seven\\n\", 80) = 38 <0.900000>\n",
                    words::Keyboard::learner, {"you typed \"\\33[Aone two three four five...\""}, {},
                    {"asker PID read stdin 38 B <- you typed \"\\33[Aone two three four five...\""}},
        OutsideCase{"end_of_input", "2 1.000000 read(0</dev/pts/3<char 136:3>>, \"\", 80) = 0 <0.900000>\n",
                    words::Keyboard::learner, {"you pressed Ctrl-D"}, {},
                    {"asker PID read stdin: end of file <- you pressed Ctrl-D"}},
        // What was already typed is read at once: nothing released a wait. Nor is a pipe
        // on standard input a keyboard.
        OutsideCase{"typed_ahead", "2 1.000000 read(0</dev/pts/3<char 136:3>>, \"yes\\n\", 80) = 4 <0.000100>\n",
                    words::Keyboard::learner, {}, {}, {}},
        OutsideCase{"pipe", "2 1.000000 read(0<pipe:[5]>, \"yes\\n\", 80) = 4 <0.900000>\n", words::Keyboard::learner,
                    {}, {"# waited 0.90 s"}, {}},
        OutsideCase{"ctrl_c", handler + "2 1.000000 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n",
                    words::Keyboard::learner, {"Ctrl-C"}, {"+ SIGINT (Ctrl-C): handler runs"},
                    {"asker PID <- SIGINT (Ctrl-C): handler runs"}},
        OutsideCase{"ctrl_c_by_the_tour", handler + "2 1.000000 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n",
                    words::Keyboard::tour, {"the tour pressed Ctrl-C"},
                    {"+ SIGINT (the tour pressed Ctrl-C): handler runs"},
                    {"asker PID <- SIGINT (the tour pressed Ctrl-C): handler runs"}},
        // An ignored key released nothing: its row says where it came from, the list is silent.
        OutsideCase{"ctrl_c_ignored",
                    "2 0.600000 rt_sigaction(SIGINT, {sa_handler=SIG_IGN, sa_mask=[], sa_flags=SA_RESTORER}, NULL, 8) = 0 <0.000010>\n"
                    "2 1.000000 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n",
                    words::Keyboard::learner, {"Ctrl-C"}, {"+ SIGINT (Ctrl-C): ignored, seen only by strace"}, {}},
        OutsideCase{"ctrl_z",
                    "2 1.000000 --- SIGTSTP {si_signo=SIGTSTP, si_code=SI_KERNEL} ---\n"
                    "2 1.000100 --- stopped by SIGTSTP ---\n",
                    words::Keyboard::learner, {"Ctrl-Z"}, {"+ SIGTSTP (Ctrl-Z): arrives", "stopped by SIGTSTP"},
                    {"asker PID <- SIGTSTP (Ctrl-Z): arrives"}},
        // The shell's fg continues a stopped job; the trace knows only the sender's pid.
        OutsideCase{"fg",
                    "2 1.000000 --- SIGTSTP {si_signo=SIGTSTP, si_code=SI_KERNEL} ---\n"
                    "2 1.000100 --- stopped by SIGTSTP ---\n"
                    "2 3.000000 --- SIGCONT {si_signo=SIGCONT, si_code=SI_USER, si_pid=77, si_uid=0} ---\n",
                    words::Keyboard::tour, {"the tour pressed Ctrl-Z", "SIGCONT from pid 77, not traced (fg sends this)"},
                    {"+ SIGCONT from pid 77, not traced (fg sends this): continued"},
                    {"asker PID <- SIGTSTP (the tour pressed Ctrl-Z): arrives",
                     "asker PID <- SIGCONT from pid 77, not traced (fg sends this): continued"}},
        // A SIGCONT to a process that was not stopped, or no longer, is no fg.
        OutsideCase{"continued_before",
                    "2 1.000000 --- SIGTSTP {si_signo=SIGTSTP, si_code=SI_KERNEL} ---\n"
                    "2 1.000100 --- stopped by SIGTSTP ---\n"
                    "3 2.000000 kill(2, SIGCONT) = 0 <0.000010>\n"
                    "2 2.000100 --- SIGCONT {si_signo=SIGCONT, si_code=SI_USER, si_pid=3, si_uid=0} ---\n"
                    "2 3.000000 --- SIGCONT {si_signo=SIGCONT, si_code=SI_USER, si_pid=77, si_uid=0} ---\n",
                    words::Keyboard::learner, {"Ctrl-Z", "SIGCONT from pid 77, not traced"},
                    {"+ continued (SIGCONT)", "+ SIGCONT from pid 77, not traced: continued"},
                    {"PID kill -> asker PID continued (SIGCONT):",
                     "asker PID <- SIGCONT from pid 77, not traced: continued"}},
        OutsideCase{"not_stopped", "2 3.000000 --- SIGCONT {si_signo=SIGCONT, si_code=SI_USER, si_pid=77, si_uid=0} ---\n",
                    words::Keyboard::learner, {"SIGCONT from pid 77, not traced"},
                    {"+ SIGCONT from pid 77, not traced: continued"},
                    {"asker PID <- SIGCONT from pid 77, not traced: continued"}},
        OutsideCase{"untraced_sender",
                    "2 3.000000 --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=4242, si_uid=0} ---\n"
                    "2 3.000100 +++ killed by SIGTERM +++\n",
                    words::Keyboard::learner, {"SIGTERM from pid 4242, not traced"},
                    {"+ SIGTERM from pid 4242, not traced: arrives"},
                    {"asker PID <- SIGTERM from pid 4242, not traced: arrives"}},
        // A traced sender has its arrow; a child's end is the kernel's SIGCHLD.
        OutsideCase{"traced_sender",
                    "3 1.000000 kill(2, SIGTERM) = 0 <0.000010>\n"
                    "2 1.000100 --- SIGTERM {si_signo=SIGTERM, si_code=SI_USER, si_pid=3, si_uid=0} ---\n"
                    "2 1.000200 --- SIGCHLD {si_signo=SIGCHLD, si_code=CLD_EXITED, si_pid=9, si_uid=0, si_status=0, si_utime=0, si_stime=0} ---\n",
                    words::Keyboard::learner, {}, {"+ SIGTERM arrives"}, {"PID kill -> asker PID SIGTERM arrives:"}}),
    case_name);

// ---- Narrow charts ----

// At 80 columns, four lanes of about 18 columns each: every lane's pid and every wait's
// length is shown whole, a long wording going on over a second row rather than cut.
struct NarrowCase {
    const char* name;
    std::vector<std::string> fixtures;  // or, when empty, the trace
    std::string trace;
    std::vector<std::string> pids;
    std::vector<std::string> waits;  // each whole on one row
};

class NarrowChart : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(NarrowChart, ShowsEveryPidAndEveryWaitWhole)
{
    const NarrowCase& c = GetParam();
    const Timeline t = c.fixtures.empty() ? Timeline(parse_text(c.trace)) : from_fixtures(c.fixtures);
    ASSERT_EQ(t.processes.lanes().size(), c.pids.size());
    for (const bool unicode : {false, true}) {
        const std::string chart = render_chart(t, {80, unicode, false});
        const std::vector<std::string> rows = lines(chart);
        for (const std::string& row : rows)
            EXPECT_LE(columns_of(row), 80u) << row;
        // The heading's second row names every lane's pid.
        ASSERT_GT(rows.size(), 3u);
        for (const std::string& pid : c.pids)
            EXPECT_TRUE(std::regex_search(rows[3], std::regex("(^|[^0-9])" + pid + "($|[^0-9])"))) << pid << "\n" << chart;
        for (const std::string& wait : c.waits)
            EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                    [&](const std::string& row) { return row.find(wait) != std::string::npos; }))
                << wait << "\n" << chart;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, NarrowChart,
    ::testing::Values(
        NarrowCase{"three_threads", {"three_threads"}, "", {"8519", "8522", "8523", "8524"}, {}},
        NarrowCase{"pipeline", {"pipeline_dirs"}, "", {"25061", "25063", "25064"},
                   {"waited 6.77 ms", "waited 5.01 ms", "waited 0.02 s", "waited 4.45 ms"}},
        // The widest there is: pids of seven digits (one beside the longest role, msgq_receive's
        // "receiver"), waits of two-digit seconds, one cut short by a signal, one by the end of
        // the trace, and a typed line.
        NarrowCase{"four_lanes", {},
                   "4194301 1.000000 execve(\"/usr/local/bin/msgq_receive\", [\"msgq_receive\"], 0x1 /* 1 var */) = 0 <0.000100>\n"
                   "4194301 1.000200 pipe2([3<pipe:[9]>, 4<pipe:[9]>], 0) = 0 <0.000010>\n"
                   "4194301 1.000300 clone(child_stack=NULL, flags=SIGCHLD) = 4194302 <0.000050>\n"
                   "4194301 1.000400 clone(child_stack=NULL, flags=SIGCHLD) = 4194303 <0.000050>\n"
                   "4194301 1.000500 clone(child_stack=NULL, flags=SIGCHLD) = 4194304 <0.000050>\n"
                   "4194302 1.001000 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=5, tv_nsec=0}, {tv_sec=4, tv_nsec=10000000}) = ? ERESTART_RESTARTBLOCK (Interrupted by signal) <0.990000>\n"
                   "4194303 1.001000 read(3<pipe:[9]>, \"late\", 80) = 4 <12.300000>\n"
                   "4194304 1.001000 read(0</dev/pts/3<char 136:3>>, \"a line typed at the keyboard\\n\", 80) = 29 <2.500000>\n"
                   "4194301 1.002000 clock_nanosleep(CLOCK_REALTIME, 0, {tv_sec=12, tv_nsec=0}, NULL) = 0 <12.000000>\n"
                   "4194302 1.991000 --- SIGINT {si_signo=SIGINT, si_code=SI_USER, si_pid=4194000, si_uid=0} ---\n"
                   "4194302 1.991100 +++ killed by SIGINT +++\n"
                   "4194304 3.502000 exit_group(0) = ?\n"
                   "4194304 3.502100 +++ exited with 0 +++\n"
                   "4194301 13.300000 write(4<pipe:[9]>, \"late\", 4) = 4 <0.000010>\n"
                   "4194301 13.302000 wait4(-1,  <unfinished ...>\n"
                   "4194303 13.303000 exit_group(0) = ?\n"
                   "4194303 13.303100 +++ exited with 0 +++\n"
                   "4194301 136.002000 +++ killed by SIGKILL +++\n",
                   {"4194301", "4194302", "4194303", "4194304"},
                   {"waited 0.99 s,", "interrupted", "waited 12.30 s", "waited 12.00 s", "waited 2.50 s",
                    "after 122.70 s"}}),
    case_name);

// ---- JSON ----

TEST(TimelineJson, FollowsTheTraceEventFormat)
{
    for (const auto& names : std::vector<std::vector<std::string>>{
             {"fifo_writer", "fifo_reader"}, {"pipeline_dirs"}, {"server", "client"}, {"stop_target", "stop_sender"},
             {"join_threads"}, {"poll_hangup"}, {"full_queue"}}) {
        const Timeline t = from_fixtures(names);
        const std::string json = render_json(t);
        const auto summary = check_trace_events(json);
        EXPECT_TRUE(summary.problems.empty()) << names[0] << ":\n" << summary.problems;
        EXPECT_EQ(summary.flows, t.arrows.size()) << names[0];
        EXPECT_EQ(summary.lanes, t.processes.lanes().size()) << names[0];
    }
}

TEST(TimelineJson, NamesCallsAndLanesAndKeepsTheTracedLine)
{
    const std::string json = render_json(from_fixtures({"fifo_writer", "fifo_reader"}));
    for (const char* expected :
         {"\"name\":\"process_name\"", "\"name\":\"fifo_writer (writer)\"", "\"name\":\"openat\"", "\"name\":\"read\"",
          "\"return\":\"3</home/learner/walk/myfifo>\"", "\"line\":\"openat(AT_FDCWD</home/learner/walk>, \\\"myfifo\\\", O_WRONLY)",
          "\"dur\":180119"})
        EXPECT_NE(json.find(expected), std::string::npos) << expected;
}

// ---- The program ----

class TimelineProgram : public SuiteTest {
protected:
    Options with(std::vector<std::string> args)
    {
        Options options;
        options.in = Io::null;
        options.args = std::move(args);
        return options;
    }
    static std::string fixture(const std::string& name) { return (fixtures / (name + ".trace")).string(); }
};

TEST_F(TimelineProgram, WritesTheChartTheTextAndTheJson)
{
    const auto result = run("timeline", with({"--json", "run.json", "--text", "run.txt", fixture("fifo_writer"),
                                              fixture("fifo_reader")}));
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_EQ(result.err, "");
    // Not a terminal: plain ASCII, and the saved text is the same chart.
    EXPECT_EQ(result.out.find('\033'), std::string::npos);
    EXPECT_NE(result.out.find("# waited 0.18 s"), std::string::npos) << result.out;
    std::ifstream text(dir / "run.txt"), json(dir / "run.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(text), {}), result.out);
    const std::string events(std::istreambuf_iterator<char>(json), {});
    EXPECT_TRUE(check_trace_events(events).problems.empty());
}

TEST_F(TimelineProgram, DrawsBoxesAndColourOnATerminalUnlessNoColour)
{
    Options options = with({"--width", "100", fixture("server"), fixture("client")});
    options.out = Io::terminal;
    auto coloured = start("timeline", options);
    ASSERT_EQ(coloured.wait(20s), exited(0));
    EXPECT_NE(coloured.out().find("┏"), std::string::npos);
    EXPECT_NE(coloured.out().find("\033["), std::string::npos);

    options.env = {{"NO_COLOR", "1"}};
    auto plain = start("timeline", options);
    ASSERT_EQ(plain.wait(20s), exited(0));
    EXPECT_EQ(plain.out().find("\033["), std::string::npos);
    EXPECT_NE(plain.out().find("# accept -> 4"), std::string::npos) << plain.out();
}

// A lesson the tour played: what was read from the terminal was the tour's typing, in the
// chart, the trace events and the page alike; without --played, a learner's.
TEST_F(TimelineProgram, SaysWhoTypedWhatATerminalReadWaitedFor)
{
    std::ofstream(dir / "asker.trace")
        << "2 1.000000 execve(\"/usr/local/bin/asker\", [\"asker\"], 0x1 /* 1 var */) = 0 <0.000100>\n"
           "2 1.100000 read(0</dev/pts/3<char 136:3>>, \"yes\\n\", 80) = 4 <0.900000>\n"
           "2 2.100000 --- SIGINT {si_signo=SIGINT, si_code=SI_KERNEL} ---\n"
           "2 2.100100 +++ killed by SIGINT +++\n";
    struct Run {
        std::vector<std::string> args;
        std::string typed, key;
    };
    for (const Run& r : {Run{{}, "you typed \"yes\\n\"", "SIGINT (Ctrl-C): arrives"},
                         Run{{"--played"}, "the tour typed \"yes\\n\"", "SIGINT (the tour pressed Ctrl-C): arrives"}}) {
        std::vector<std::string> args = r.args;
        args.insert(args.end(), {"--json", "run.json", "--html", "run.html", (dir / "asker.trace").string()});
        const auto result = run("timeline", with(args));
        ASSERT_EQ(result.exit, exited(0)) << result.err;
        EXPECT_NE(result.out.find("asker 2 read stdin 4 B <- " + r.typed), std::string::npos) << result.out;
        EXPECT_NE(result.out.find("asker 2 <- " + r.key), std::string::npos) << result.out;
        // The same words, as JSON strings, in the trace events and the page's data.
        const auto quoted = [](const std::string& text) {
            std::string out = "\"";
            for (const char c : text)
                out += c == '"' || c == '\\' ? std::string("\\") + c : std::string(1, c);
            return out + "\"";
        };
        EXPECT_NE(read_file(dir / "run.json").find("\"outside\":" + quoted(r.typed)), std::string::npos);
        EXPECT_NE(read_file(dir / "run.html").find("\"outside\":" + quoted(r.typed)), std::string::npos);
    }
}

struct RefusalCase {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string message;
};

class TimelineRefusal : public TimelineProgram, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(TimelineRefusal, SaysWhyAndEndsWithItsStatus)
{
    const auto result = run("timeline", with(GetParam().args));
    EXPECT_EQ(result.exit, exited(GetParam().status));
    EXPECT_NE(result.err.find(GetParam().message), std::string::npos) << result.err;
    if (GetParam().status == 2) {
        EXPECT_EQ(result.out, "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Timeline, TimelineRefusal,
    ::testing::Values(RefusalCase{"no_trace", {}, 2, "timeline: no trace file given"},
                      RefusalCase{"bad_width", {"--width", "wide", "x"}, 2, "--width takes a number"},
                      RefusalCase{"unknown_option", {"--colour", "x"}, 2, "unknown option --colour"},
                      RefusalCase{"missing_file", {"absent.trace"}, 1, "timeline: cannot read the trace absent.trace"},
                      RefusalCase{"narrow_width", {"--width", "39", "x"}, 2, "--width takes 40 to 1000 columns"},
                      RefusalCase{"huge_width", {"--width", "2147483647", "x"}, 2, "--width takes 40 to 1000 columns"},
                      RefusalCase{"unwritable_json",
                                  {"--json", "no/such/dir/x.json", (fixtures / "fifo_writer.trace").string()}, 1,
                                  "timeline: cannot write no/such/dir/x.json"},
                      // Nothing it can read: it says so, and how to record.
                      RefusalCase{"folder", {fixtures.string()}, 1, "is a folder, not a trace: record one with the options that `timeline --strace-options` prints"},
                      RefusalCase{"not_a_trace", {"/etc/passwd"}, 1, "timeline --strace-options"},
                      RefusalCase{"empty", {"/dev/null"}, 1, "no event could be read"},
                      RefusalCase{"clock_time", {(fixtures / "unreadable" / "clock_tt.trace").string()}, 1,
                                  "timeline --strace-options"},
                      RefusalCase{"no_time", {(fixtures / "unreadable" / "no_time.trace").string()}, 1,
                                  "timeline --strace-options"}),
    case_name);

TEST_F(TimelineProgram, CountsTheLinesItSkippedAndSaysWhy)
{
    std::ofstream(dir / "mixed.trace") << "12 1.000000 close(3) = 0 <0.000001>\n"
                                          "12 23:47:12.000000 close(4) = 0 <0.000001>\n"
                                          "12 1.000002 close(5\n";
    const auto result = run("timeline", with({(dir / "mixed.trace").string()}));
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_NE(result.err.find("skipped 2 of 3 lines"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("mixed.trace:2: no time in seconds since the epoch (strace -ttt)"), std::string::npos)
        << result.err;
    EXPECT_NE(result.err.find("mixed.trace:3: a call without the parenthesis"), std::string::npos) << result.err;
}

// A trace that comes through a pipe (standard input, a process substitution) is read as it
// comes.
TEST_F(TimelineProgram, ReadsATraceFromAPipe)
{
    Options options = with({"/dev/stdin"});
    options.in = Io::pipe;
    options.input = read_file(fixtures / "fifo_writer.trace");
    const auto result = run("timeline", options);
    EXPECT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_NE(result.out.find("# openat myfifo O_WRONLY"), std::string::npos) << result.out;
}

// A chart that could not be written is an error, whether the disk is full or standard
// output is closed.
TEST_F(TimelineProgram, FailsWhenItsOutputCannotBeWritten)
{
    Options full = with({fixture("fifo_writer"), fixture("fifo_reader")});
    full.out = Io::file;
    full.out_file = "/dev/full";
    const auto to_full = run("timeline", full);
    EXPECT_EQ(to_full.exit, exited(1));
    EXPECT_NE(to_full.err.find("timeline: cannot write the chart to standard output"), std::string::npos) << to_full.err;

    Options closed = with({fixture("fifo_writer")});
    closed.out = Io::closed;
    const auto to_closed = run("timeline", closed);
    EXPECT_EQ(to_closed.exit, exited(1));
    EXPECT_NE(to_closed.err.find("cannot write the chart"), std::string::npos) << to_closed.err;

    // A file that cannot grow (as on a full disk): EFBIG past a limit of 1 KiB.
    Options limited = with({"--json", "run.json", fixture("fifo_writer")});
    limited.limits = {{RLIMIT_FSIZE, 1024}};
    limited.ignored_signals = {SIGXFSZ};
    const auto json_cut = run("timeline", limited);
    EXPECT_EQ(json_cut.exit, exited(1));
    EXPECT_NE(json_cut.err.find("timeline: cannot write run.json: "), std::string::npos) << json_cut.err;
}

// The tool is often run as root in shared folders, where anyone may plant a symbolic link by
// the name of the file it is to write: each file it writes is refused when it is a link (the
// file it points to left as it was, none made where a dangling one points), and written only
// when it is a regular file, never into a FIFO or a device. Refused before the chart.
TEST_F(TimelineProgram, WritesNoFileThroughALinkNorIntoAFifoOrADevice)
{
    const fs::path target = dir / "target";
    std::ofstream(target) << "kept\n";
    fs::create_symlink(target, dir / "planted");
    fs::create_symlink(dir / "nowhere", dir / "dangling");
    for (const char* option : {"--text", "--json", "--html"}) {
        for (const char* link : {"planted", "dangling"}) {
            const auto result = run("timeline", with({option, link, fixture("fifo_writer")}));
            EXPECT_EQ(result.exit, exited(1)) << option << " " << link;
            EXPECT_NE(result.err.find("timeline: " + std::string(link) + " is a symbolic link; not written through it"),
                      std::string::npos) << result.err;
            EXPECT_EQ(result.out, "") << option << " " << link;
            EXPECT_TRUE(fs::is_symlink(dir / link));
        }
        EXPECT_EQ(read_file(target), "kept\n") << option;
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "nowhere"))) << option;
    }

    // A FIFO with a reader, which would take the chart (without one, the open would wait).
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const Fd reader(open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(reader.valid());
    const auto into_fifo = run("timeline", with({"--text", "fifo", fixture("fifo_writer")}));
    EXPECT_EQ(into_fifo.exit, exited(1));
    EXPECT_NE(into_fifo.err.find("timeline: fifo is a FIFO, not a regular file; not written into it"), std::string::npos)
        << into_fifo.err;
    char byte = 0;
    EXPECT_EQ(read(reader.get(), &byte, 1), 0) << "nothing was written into the FIFO";

    const auto into_device = run("timeline", with({"--html", "/dev/null", fixture("fifo_writer")}));
    EXPECT_EQ(into_device.exit, exited(1));
    EXPECT_NE(into_device.err.find("timeline: /dev/null is a character device, not a regular file"), std::string::npos)
        << into_device.err;
}

TEST_F(TimelineProgram, HelpGivesTheRecordingCommand)
{
    const auto result = run("timeline", with({"--help"}));
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_NE(result.out.find("strace -f -ttt -T -yy -s 256 -o TRACE -- PROGRAM [ARGS]"), std::string::npos);
    EXPECT_NE(result.out.find("\n  --played "), std::string::npos) << result.out;
    for (const std::string& line : lines(result.out))
        EXPECT_LE(columns_of(line), 80u) << line;
    // The same options, one a line, for a script that records.
    const auto words = run("timeline", with({"--strace-options"}));
    EXPECT_EQ(words.exit, exited(0));
    EXPECT_EQ(words.out, "-f\n-ttt\n-T\n-yy\n-s\n256\n");
}

}  // namespace
