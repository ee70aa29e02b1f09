// ipc_costs: every figure it promises, in JSON and in the table, positive and ordered; its
// options; status 1 when its output is lost or a partner dies or cannot start (the run still
// ends, and shows the other figures); and nothing left behind after a run, after any signal
// that ends it (it then dies of that signal), or when its partners are killed; and the CPUs
// it measures on, never busy ones, and what it says when all are.
//
// The figures themselves depend on the machine and its load, so only what holds on any
// machine is checked: which figures there are, min <= median <= p99 > 0, the shape of the
// output. Runs use --quick and --samples to stay short on a loaded machine and under the
// sanitizers.
#include "emulator.hpp"
#include "harness.hpp"
#include "json_reader.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sched.h>
#include <sstream>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <thread>
#include <tuple>
#include <unistd.h>

using namespace harness;
using json_reader::Json;
using json_reader::parse_json;

namespace {

// --- What ipc_costs promises ------------------------------------------------------------------

// One figure: mechanism, variant (empty for none), measure, between (empty for operations),
// bytes (0 for none).
using FigureKey = std::tuple<std::string, std::string, std::string, std::string, int>;

std::set<FigureKey> promised_figures()
{
    std::set<FigureKey> figures;
    const std::vector<std::pair<std::string, std::string>> streams = {
        {"pipe", ""}, {"fifo", ""}, {"unix_socket", "socketpair"}, {"unix_socket", "named"}, {"msgqueue", ""}};
    for (const std::string between : {"processes", "threads"}) {
        for (int bytes : {80, 4096})
            for (const auto& [mechanism, variant] : streams)
                figures.insert({mechanism, variant, "round_trip", between, bytes});
        figures.insert({"semaphore", "", "round_trip", between, 0});
        figures.insert({"signal", "handler", "round_trip", between, 0});
        figures.insert({"signal", "sigwaitinfo", "round_trip", between, 0});
    }
    for (int bytes : {80, 4096, 65536})
        for (const auto& [mechanism, variant] :
             std::vector<std::pair<std::string, std::string>>{{"pipe", ""}, {"fifo", ""}, {"unix_socket", "socketpair"}, {"msgqueue", ""}})
            figures.insert({mechanism, variant, "throughput", "processes", bytes});
    for (const auto& [mechanism, variant] : std::vector<std::pair<std::string, std::string>>{
             {"syscall", "getpid"}, {"fork", "fork+wait"}, {"fork_exec", "fork+exec+wait"},
             {"thread", "pthread_create+join"}, {"fifo_open", "open pair"}, {"ipc_create", "msgget+IPC_RMID"},
             {"ipc_create", "semget"}})
        figures.insert({mechanism, variant, "operation", "", 0});
    return figures;
}

FigureKey key_of(const Json& element)
{
    const auto text_or_empty = [](const Json& value) { return value.type == Json::Type::null ? "" : value.string; };
    return {element["mechanism"].string, text_or_empty(element["variant"]), element["measure"].string,
            text_or_empty(element["between"]),
            element["bytes"].type == Json::Type::null ? 0 : static_cast<int>(element["bytes"].number)};
}

std::string describe_key(const FigureKey& key)
{
    const auto& [mechanism, variant, measure, between, bytes] = key;
    return mechanism + "/" + variant + "/" + measure + "/" + between + "/" + std::to_string(bytes);
}

// The largest message a queue takes here: larger throughput figures are skipped with a reason.
long queue_message_limit()
{
    std::ifstream file("/proc/sys/kernel/msgmax");
    long limit = 8192;
    file >> limit;
    return limit;
}

// The CPUs this process (and so ipc_costs, which inherits them) may run on.
std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &set))
            cpus.push_back(cpu);
    return cpus;
}

// The first two CPUs this process may run on (the same one twice when it has one).
std::pair<int, int> two_cpus()
{
    const auto cpus = allowed_cpus();
    return {cpus.at(0), cpus.size() > 1 ? cpus[1] : cpus[0]};
}

// The share of an allowed CPU that idle_enough (0.75) asks, as ipc_costs says it in its JSON;
// and how far apart two shares may lie and count as alike (a tick of the quarter second read).
constexpr double idle_enough = 0.75;
constexpr double alike = 0.05;

// The CPUs a run says it chose agree with the idle shares it says it read: two of the most
// idle (no other is idler than either by more than a tick) when both are idle enough, the
// most idle alone when only it is, none when none is. Whatever the machine's load, which
// decides which of these it is.
void expect_a_sound_choice(const Json& report)
{
    const Json& choice = report["cpu_choice"];
    std::vector<int> allowed;
    for (const Json& cpu : choice["allowed"].array)
        allowed.push_back(static_cast<int>(cpu.number));
    EXPECT_EQ(allowed, allowed_cpus());
    EXPECT_EQ(choice["idle_enough"].number, idle_enough);
    ASSERT_EQ(choice["idle_before_run"].type, Json::Type::array) << "/proc/stat is readable here";
    const auto& idle = choice["idle_before_run"].array;
    ASSERT_FALSE(idle.empty());
    for (std::size_t i = 0; i < idle.size(); ++i) {
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), static_cast<int>(idle[i]["cpu"].number)), allowed.end());
        EXPECT_GE(idle[i]["idle"].number, 0);
        EXPECT_LE(idle[i]["idle"].number, 1);
        if (i > 0) {
            EXPECT_GE(idle[i - 1]["idle"].number, idle[i]["idle"].number) << "most idle first";
        }
    }
    const std::string how = choice["how"].string;
    const Json& pinning = report["pinning"];
    const auto idle_of = [&](double cpu) {
        for (const Json& entry : idle)
            if (entry["cpu"].number == cpu)
                return entry["idle"].number;
        return -1.0;
    };
    // Idle shares are rounded to a hundredth in the JSON.
    constexpr double rounding = 0.01;
    if (how == "least_busy" || how == "one_idle") {
        ASSERT_EQ(pinning.type, Json::Type::object);
        const double measuring = pinning["measuring_cpu"].number, partner = pinning["partner_cpu"].number;
        EXPECT_EQ(measuring == partner, how == "one_idle");
        for (double cpu : {measuring, partner})
            EXPECT_GE(idle_of(cpu), idle_enough - rounding) << cpu << ": " << choice["reason"].string;
        for (const Json& other : idle) {
            const double cpu = other["cpu"].number, share = other["idle"].number;
            if (cpu == measuring || cpu == partner)
                continue;
            if (how == "one_idle") {
                EXPECT_LT(share, idle_enough + rounding) << "CPU " << cpu << " was idle enough too";
            } else {
                EXPECT_LE(share, std::min(idle_of(measuring), idle_of(partner)) + alike + rounding)
                    << "CPU " << cpu << " was idler: " << choice["reason"].string;
            }
        }
    } else {
        EXPECT_EQ(how, "all_busy");
        EXPECT_EQ(pinning.type, Json::Type::null);
        EXPECT_LT(idle[0]["idle"].number, idle_enough + rounding) << choice["reason"].string;
        EXPECT_FALSE(report["trusted"].boolean);
    }
    // Trusted or not, and why not.
    EXPECT_EQ(report["trusted"].type, Json::Type::boolean);
    if (report["trusted"].boolean) {
        EXPECT_EQ(report["distrust"].type, Json::Type::null);
    } else {
        EXPECT_FALSE(report["distrust"].string.empty());
    }
}

// The table's lines after the sentence that a busy machine's run starts with, if it has one.
std::vector<std::string> after_any_busy_warning(std::vector<std::string> printed)
{
    if (!printed.empty() && printed[0].rfind("The figures below were taken on a busy machine", 0) == 0) {
        const auto blank = std::find(printed.begin(), printed.end(), std::string());
        printed.erase(printed.begin(), blank == printed.end() ? blank : blank + 1);
    }
    return printed;
}

// The bytes a new queue holds before a sender waits (msgmnb).
double queue_bytes_limit()
{
    std::ifstream file("/proc/sys/kernel/msgmnb");
    double bytes = 16384;
    file >> bytes;
    return bytes;
}

// The default size of a socket's send buffer (net.core.wmem_default).
double socket_default_buffer()
{
    std::ifstream file("/proc/sys/net/core/wmem_default");
    double bytes = 212992;
    file >> bytes;
    return bytes;
}

// Columns a UTF-8 line takes on a terminal.
std::size_t columns(const std::string& line)
{
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The text of a line from column `first` on, `count` columns long (a column is a character).
std::string columns_of(const std::string& line, std::size_t first, std::size_t count)
{
    std::size_t column = 0, begin = line.size(), end = line.size();
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80)
            continue;
        if (column == first)
            begin = i;
        if (column == first + count) {
            end = i;
            break;
        }
        ++column;
    }
    return line.substr(begin, end - begin);
}

// "13.8 µs", "950 ns", "2.36 ms" in ns.
double duration_ns(const std::string& text)
{
    std::istringstream in(text);
    double value = 0;
    std::string unit;
    in >> value >> unit;
    if (unit == "ns")
        return value;
    if (unit == "µs" || unit == "us")
        return value * 1e3;
    if (unit == "ms")
        return value * 1e6;
    if (unit == "s")
        return value * 1e9;
    throw std::runtime_error("no duration: " + text);
}

// The solid part of a bar, in eighths of a column: whole blocks (or #) and one partial block.
int bar_eighths(const std::string& bar)
{
    static const std::vector<std::string> partial = {"▏", "▎", "▍", "▌", "▋", "▊", "▉", "█"};
    int eighths = 0;
    for (std::size_t i = 0; i < bar.size();) {
        if (bar[i] == '#') {
            eighths += 8;
            ++i;
            continue;
        }
        const auto found = std::find_if(partial.begin(), partial.end(),
                                        [&](const std::string& block) { return bar.compare(i, block.size(), block) == 0; });
        if (found == partial.end())
            break;
        eighths += static_cast<int>(found - partial.begin()) + 1;
        i += found->size();
    }
    return eighths;
}

// ipc_costs times fork+exec of a program built beside it; an emulator started for ipc_costs
// alone does not follow that exec into a program of another architecture.
constexpr const char* execs_a_program_of_the_build = "ipc_costs execs a program of the build, which the emulator does not follow";

// Whether the table has the section, with a row under its title: a row starts with two spaces,
// or with the bracket that opens a rank of rows whose intervals overlap.
bool shows_rows(const std::string& table, const std::string& section)
{
    const auto title = table.find("\n" + section + "\n");
    if (title == std::string::npos)
        return false;
    const std::string row = table.substr(title + section.size() + 2, 4);
    return row.rfind("  ", 0) == 0 || row.rfind(", ", 0) == 0 || row.rfind("┌ ", 0) == 0;
}

class Costs : public SuiteTest {
protected:
    // Short runs; the private directory of ipc_costs goes into the test's own.
    Options quick(std::vector<std::string> args = {}, std::size_t samples = 200)
    {
        Options options;
        options.args = {"--quick", "--samples", std::to_string(samples)};
        options.args.insert(options.args.end(), args.begin(), args.end());
        options.env = {{"TMPDIR", dir.string()}};
        options.in = Io::null;
        return options;
    }
    std::vector<std::string> entries(const fs::path& where) const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(where))
            names.push_back(entry.path().filename().string());
        return names;
    }
};

// --- The figures, in JSON --------------------------------------------------------------------

TEST_F(Costs, JsonHoldsEveryPromisedFigureWithOrderedPositiveValues)
{
    SKIP_UNDER_EMULATOR(execs_a_program_of_the_build);
    const Result result = run("ipc_costs", quick({"--json"}), 120s);
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_EQ(result.err, "");
    const Json report = parse_json(result.out);

    utsname names{};
    uname(&names);
    EXPECT_EQ(report["kernel_release"].string, names.release);
    EXPECT_EQ(report["cpu_model"].type, Json::Type::string);
    EXPECT_FALSE(report["cpu_model"].string.empty());
    // Pinned by default to the two least busy CPUs it may use, or not at all when all are busy.
    expect_a_sound_choice(report);
    EXPECT_TRUE(report["quick"].boolean);
    EXPECT_EQ(report["pause_us"].number, 0);  // samples back to back unless --pause asks
    EXPECT_GT(report["clock"]["reading_ns"].number, 0);
    EXPECT_GE(report["load_average"]["start"].number, 0);
    EXPECT_GE(report["load_average"]["end"].number, 0);
    EXPECT_TRUE(report.has("cpu_governor"));
    EXPECT_TRUE(report.has("virtual_machine"));
    const double socket_buffer = socket_default_buffer();

    std::set<FigureKey> seen;
    for (const Json& element : report["results"].array) {
        const FigureKey key = key_of(element);
        SCOPED_TRACE(describe_key(key));
        EXPECT_TRUE(seen.insert(key).second) << "twice";
        const double min = element["min_ns"].number, median = element["median_ns"].number, p99 = element["p99_ns"].number;
        EXPECT_GT(min, 0);
        EXPECT_LE(min, median);
        EXPECT_GE(element["mean_ns"].number, min);
        EXPECT_LE(median, p99);
        EXPECT_LE(element["q1_ns"].number, median);
        EXPECT_GE(element["q3_ns"].number, median);
        ASSERT_EQ(element["median_ci95_ns"].array.size(), 2u);
        EXPECT_LE(element["median_ci95_ns"].array[0].number, median);
        EXPECT_GE(element["median_ci95_ns"].array[1].number, median);
        // --quick takes every figure in three passes; their medians widen the spread.
        ASSERT_EQ(element["spread_ns"].array.size(), 2u);
        EXPECT_LE(element["spread_ns"].array[0].number, element["median_ci95_ns"].array[0].number);
        EXPECT_GE(element["spread_ns"].array[1].number, element["median_ci95_ns"].array[1].number);
        EXPECT_EQ(element["pass_medians_ns"].array.size(), 3u);
        const double samples = element["samples"].number;
        EXPECT_GE(samples, 1);
        EXPECT_LE(samples, 200);
        EXPECT_EQ(samples, std::floor(samples));
        if (element["measure"].string == "throughput") {
            const double expected = element["bytes"].number * 1e9 / median;
            EXPECT_NEAR(element["bytes_per_s"].number, expected, expected * 0.01);
            // A sample holds more than the kernel can buffer between the two sides, so the
            // sender's cost is in it (a socket holds up to its send buffer, and more is queued
            // when the reader's is counted too).
            const double sample_bytes = element["messages_per_sample"].number * element["bytes"].number;
            EXPECT_GE(element["messages_per_sample"].number, 8);
            if (element["mechanism"].string == "unix_socket") {
                EXPECT_GT(sample_bytes, 2 * socket_buffer);
            } else if (element["mechanism"].string == "msgqueue") {
                EXPECT_GE(sample_bytes, 2 * queue_bytes_limit());
            } else {
                EXPECT_GE(sample_bytes, 2 * 65536);  // a pipe's default size, 16 pages of 4 KiB or more
            }
        } else {
            EXPECT_FALSE(element.has("bytes_per_s"));
        }
    }
    // A figure is either measured or skipped with a reason; only a queue message above the
    // system's limit may be skipped.
    for (const Json& element : report["skipped"].array) {
        const FigureKey key = key_of(element);
        EXPECT_TRUE(seen.insert(key).second) << describe_key(key);
        EXPECT_EQ(std::get<0>(key), "msgqueue");
        EXPECT_GT(std::get<4>(key), queue_message_limit()) << describe_key(key);
        EXPECT_NE(element["reason"].string.find("msgmax"), std::string::npos);
        EXPECT_FALSE(element["failed"].boolean);
    }
    EXPECT_EQ(seen, promised_figures());
    EXPECT_EQ(entries(dir), std::vector<std::string>{}) << "the private directory was left";
}

// --- The table ------------------------------------------------------------------------------

struct TableCase {
    const char* name;
    const char* locale;
    bool utf8;
};

class CostsTable : public Costs, public ::testing::WithParamInterface<TableCase> {};

TEST_P(CostsTable, FitsEightyColumnsWithEveryFigureSortedByCostInItsSection)
{
    Options options = quick({}, 100);
    options.env.emplace_back("LC_ALL", GetParam().locale);
    const Result result = run("ipc_costs", options, 120s);
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    const auto all_lines = lines(result.out);
    for (const auto& line : all_lines)
        EXPECT_LE(columns(line), 80u) << line;
    // A busy machine's run starts with a sentence that says so; the table follows.
    const auto printed = after_any_busy_warning(all_lines);
    ASSERT_GT(printed.size(), 8u) << result.out;
    EXPECT_EQ(printed[0], "ipc_costs: what each facility costs on this machine");
    const auto pinning = std::find_if(printed.begin(), printed.end(), [](const std::string& line) { return line.rfind("pinning:  ", 0) == 0; });
    ASSERT_NE(pinning, printed.end()) << result.out;
    EXPECT_TRUE(std::regex_match(*pinning, std::regex("pinning:  (measuring side on CPU [0-9]+, partner on CPU [0-9]+ "
                                                      "\\((the same CPU|different CPUs)\\)|none, the scheduler places both sides)")))
        << *pinning;
    EXPECT_TRUE(std::regex_match(pinning[1], std::regex("          (the least busy of|the only|every allowed CPU was busy).*")))
        << pinning[1];
    EXPECT_NE(result.out.find("\nload:     "), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("\nmachine:  "), std::string::npos) << result.out;

    std::map<std::string, std::vector<std::vector<double>>> medians;  // by section, by rank
    std::string section;
    std::vector<std::pair<double, int>> bars;  // median, length of its bar in eighths
    std::size_t rows = 0, skipped = 0;
    for (const auto& line : printed) {
        EXPECT_LE(columns(line), 80u) << line;
        if (!GetParam().utf8) {
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) { return (c & 0x80) == 0; })) << line;
        }
        // A figure's row is indented by two, or starts with a bracket's mark down the rows of
        // one rank (their intervals overlap), the first of them marking its start.
        std::string mark;
        for (const char* m : GetParam().utf8 ? std::vector<const char*>{"┌ ", "│ ", "└ "} : std::vector<const char*>{", ", "| ", "' "})
            if (line.rfind(m, 0) == 0)
                mark = m;
        if (!line.empty() && line[0] != ' ' && mark.empty() && line.find(':') == std::string::npos)
            section = line;
        if ((line.rfind("  ", 0) != 0 && mark.empty()) || line[mark.empty() ? 2 : mark.size()] == ' ')
            continue;
        if (line.find("not measured: ") != std::string::npos) {
            ++skipped;
            continue;
        }
        // Label, then the median in 9 columns, its interval in 7 (±1.2%), p99 and minimum in 9
        // each, the bar.
        ASSERT_GE(columns(line), 30u + 34u + 2u) << line;
        const double median = duration_ns(columns_of(line, 30, 9));
        const std::string spread = columns_of(line, 39, 7);
        EXPECT_TRUE(std::regex_match(spread, std::regex(GetParam().utf8 ? " *±>?[0-9.]+%" : " *\\+->?[0-9.]+%"))) << line;
        const double p99 = duration_ns(columns_of(line, 46, 9));
        const double min = duration_ns(columns_of(line, 55, 9));
        EXPECT_LE(min, median) << line;
        EXPECT_LE(median, p99) << line;
        const int bar = bar_eighths(columns_of(line, 65, 80));
        EXPECT_GT(bar, 0) << "no bar: " << line;
        const bool new_rank = mark.empty() || mark == ", " || mark == "┌ ";
        if (new_rank || medians[section].empty())
            medians[section].emplace_back();
        medians[section].back().push_back(median);
        bars.emplace_back(median, bar);
        ++rows;
    }
    EXPECT_EQ(rows + skipped, promised_figures().size()) << result.out;
    const std::set<std::string> sections = {"Round trips between two processes", "Round trips between two threads",
                                            "Throughput, one way       rate  (times per message)", "Single operations"};
    for (const auto& name : sections)
        EXPECT_TRUE(medians.count(name)) << name << " missing:\n" << result.out;
    // Ranks follow one another by median: every median of a rank lies at or above every median
    // of the rank before (figures are rounded to three digits, so equal-looking rows may be in
    // either). Within a rank the rows are in the order measured.
    for (const auto& [name, ranks] : medians)
        for (std::size_t i = 1; i < ranks.size(); ++i) {
            EXPECT_LE(*std::max_element(ranks[i - 1].begin(), ranks[i - 1].end()),
                      *std::min_element(ranks[i].begin(), ranks[i].end()))
                << name << "\n"
                << result.out;
        }
    // All bars share one scale: a larger median never has a shorter bar.
    std::sort(bars.begin(), bars.end());
    for (std::size_t i = 1; i < bars.size(); ++i) {
        if (bars[i - 1].first < bars[i].first) {
            EXPECT_LE(bars[i - 1].second, bars[i].second) << bars[i - 1].first << " and " << bars[i].first << " ns";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Locales, CostsTable,
                         ::testing::Values(TableCase{"Utf8Blocks", "C.UTF-8", true}, TableCase{"AsciiBars", "C", false}),
                         case_name);

// --- Options ----------------------------------------------------------------------------------

TEST_F(Costs, CpusOptionPinsTheTwoSidesAndSaysSo)
{
    const auto [first, second] = two_cpus();
    for (const auto& [a, b] : {std::pair{first, first}, std::pair{first, second}}) {
        const std::string cpus = std::to_string(a) + "," + std::to_string(b);
        SCOPED_TRACE(cpus);
        const Result json = run("ipc_costs", quick({"--json", "--cpus", cpus}, 20), 120s);
        ASSERT_EQ(json.exit, exited(0)) << json.err;
        const Json pinning = parse_json(json.out)["pinning"];
        EXPECT_EQ(pinning["measuring_cpu"].number, a);
        EXPECT_EQ(pinning["partner_cpu"].number, b);
        EXPECT_EQ(pinning["same_cpu"].boolean, a == b);

        const Result table = run("ipc_costs", quick({"--cpus", cpus}, 20), 120s);
        ASSERT_EQ(table.exit, exited(0)) << table.err;
        EXPECT_NE(table.out.find("\npinning:  measuring side on CPU " + std::to_string(a) + ", partner on CPU " +
                                 std::to_string(b) + (a == b ? " (the same CPU)\n" : " (different CPUs)\n")),
                  std::string::npos)
            << table.out;
    }
    const Result json = run("ipc_costs", quick({"--json", "--cpus", "none"}, 20), 120s);
    ASSERT_EQ(json.exit, exited(0)) << json.err;
    EXPECT_EQ(parse_json(json.out)["pinning"].type, Json::Type::null);
    const Result table = run("ipc_costs", quick({"--cpus", "none"}, 20), 120s);
    ASSERT_EQ(table.exit, exited(0)) << table.err;
    EXPECT_NE(table.out.find("\npinning:  none, the scheduler places both sides\n"), std::string::npos) << table.out;
}

// Options that run ipc_costs bound to one CPU, through taskset.
Options on_cpu(int cpu, Options options)
{
    std::vector<std::string> args{"-c", std::to_string(cpu)};
    const auto command = emulated(program_path("ipc_costs"));
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    return options;
}

// A CPU kept busy by a shell looping on it is never one ipc_costs measures on: with other
// CPUs allowed it takes those, or none; with that CPU alone it measures unpinned and says, on
// the first line of its table and in its JSON, that the figures were taken on a busy machine.
TEST_F(Costs, NeverMeasuresOnABusyCpuAndSaysWhenAllAreBusy)
{
    const int busy = allowed_cpus().front();
    Options spin;
    spin.args = {"-c", std::to_string(busy), "/bin/sh", "-c", "echo spinning; while :; do :; done"};
    spin.in = Io::null;
    Process spinner = Process::start("/usr/bin/taskset", spin);
    ASSERT_TRUE(spinner.wait_for_out("spinning")) << spinner.err();

    const Result json = run("ipc_costs", quick({"--json"}, 20), 120s);
    ASSERT_EQ(json.exit, exited(0)) << json.err;
    const Json report = parse_json(json.out);
    expect_a_sound_choice(report);
    for (const Json& cpu : report["cpu_choice"]["idle_before_run"].array)
        if (cpu["cpu"].number == busy) {
            EXPECT_LT(cpu["idle"].number, idle_enough) << "the spinner's CPU";
        }
    if (report["pinning"].type != Json::Type::null) {
        EXPECT_NE(report["pinning"]["measuring_cpu"].number, busy);
        EXPECT_NE(report["pinning"]["partner_cpu"].number, busy);
    }

    const Result alone = run("/usr/bin/taskset", on_cpu(busy, quick({"--json"}, 20)), 120s);
    ASSERT_EQ(alone.exit, exited(0)) << alone.err;
    const Json unpinned = parse_json(alone.out);
    EXPECT_EQ(unpinned["cpu_choice"]["how"].string, "all_busy");
    EXPECT_EQ(unpinned["pinning"].type, Json::Type::null);
    EXPECT_FALSE(unpinned["trusted"].boolean);
    EXPECT_EQ(unpinned["distrust"].string.rfind("every allowed CPU was busy before the run (the idlest, CPU " +
                                                    std::to_string(busy) + ", ", 0),
              0u)
        << unpinned["distrust"].string;

    Options table = on_cpu(busy, quick({}, 20));
    table.env.emplace_back("LC_ALL", "C");
    const Result busy_table = run("/usr/bin/taskset", table, 120s);
    ASSERT_EQ(busy_table.exit, exited(0)) << busy_table.err;
    const auto printed = lines(busy_table.out);
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed[0].rfind("The figures below were taken on a busy machine and may lie far above what it", 0), 0u)
        << busy_table.out;
    EXPECT_NE(busy_table.out.find("every allowed CPU was busy before the run"), std::string::npos) << busy_table.out;
    EXPECT_NE(busy_table.out.find("\npinning:  none, the scheduler places both sides\n          the only CPU allowed "
                                  "was busy (CPU " + std::to_string(busy) + ", "),
              std::string::npos)
        << busy_table.out;
    EXPECT_TRUE(shows_rows(busy_table.out, "Round trips between two processes")) << "the figures are still shown";
}

// A pause between samples, for comparing with tools that pace their hand-offs, is said in the
// header and the JSON.
TEST_F(Costs, PauseOptionIsShownWithTheFigures)
{
    SKIP_UNDER_EMULATOR(execs_a_program_of_the_build);
    const Result json = run("ipc_costs", quick({"--json", "--pause", "200"}, 20), 120s);
    ASSERT_EQ(json.exit, exited(0)) << json.err;
    EXPECT_EQ(parse_json(json.out)["pause_us"].number, 200);
    Options options = quick({"--pause", "200"}, 20);
    options.env.emplace_back("LC_ALL", "C");
    const Result table = run("ipc_costs", options, 120s);
    ASSERT_EQ(table.exit, exited(0)) << table.err;
    EXPECT_NE(table.out.find("\npause:    200 us asleep after every sample (--pause)"), std::string::npos) << table.out;
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;
    std::string message;
};

class CostsRefused : public Costs, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(CostsRefused, ArgumentIsRefusedWithUsageBeforeAnythingIsMade)
{
    Options options = quick();
    options.args = GetParam().args;
    for (auto& arg : options.args)
        if (const auto at = arg.find("ALLOWED"); at != std::string::npos)
            arg.replace(at, 7, std::to_string(allowed_cpus().front()));
    const Result result = run("ipc_costs", options);
    EXPECT_EQ(result.exit, exited(2));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("ipc_costs: " + GetParam().message + "\nusage: ipc_costs ", 0), 0u) << result.err;
    EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Arguments, CostsRefused,
    ::testing::Values(RefusedCase{"UnknownOption", {"--fast"}, "unknown argument '--fast'"},
                      RefusedCase{"CpusWithoutComma", {"--cpus", "0"}, "--cpus takes two CPU numbers, A,B, or none"},
                      RefusedCase{"CpusNotNumbers", {"--cpus", "a,b"}, "--cpus takes two CPU numbers, A,B, or none"},
                      RefusedCase{"CpusMissing", {"--cpus"}, "--cpus needs a value"},
                      // The first CPU is one the test may use (CPU 0 need not be), the second none.
                      RefusedCase{"CpuNotAllowed", {"--cpus", "ALLOWED,99999"},
                                  "CPU 99999 is not one this process may run on (taskset -p shows which)"},
                      RefusedCase{"NoSamples", {"--samples", "0"}, "--samples takes a number from 1 to 1000000"},
                      // More than memory may hold: refused before anything is allocated or made.
                      RefusedCase{"AbsurdSamples", {"--samples", "999999999"}, "--samples takes a number from 1 to 1000000"},
                      RefusedCase{"TooManySamples", {"--samples", "1000001"}, "--samples takes a number from 1 to 1000000"},
                      RefusedCase{"NoPause", {"--pause", "0"}, "--pause takes a number of microseconds from 1 to 100000"},
                      RefusedCase{"PauseTooLong", {"--pause", "100001"},
                                  "--pause takes a number of microseconds from 1 to 100000"}),
    case_name);

TEST_F(Costs, HelpSaysWhatEachOptionDoes)
{
    Options options;
    options.args = {"--help"};
    options.in = Io::null;
    const Result result = run("ipc_costs", options);
    EXPECT_EQ(result.exit, exited(0));
    for (const char* option : {"--quick", "--json", "--cpus A,B", "--cpus none", "--samples N", "for tests", "--pause US"})
        EXPECT_NE(result.out.find(option), std::string::npos) << option << "\n" << result.out;
}

// --- Nothing left behind ----------------------------------------------------------------------

// Queues and semaphore sets whose creator is the user, from /proc/sysvipc: "msg ID" or "sem ID".
std::vector<std::string> ipc_objects_of(uid_t user)
{
    std::vector<std::string> found;
    for (const char* kind : {"msg", "sem"}) {
        std::ifstream file(std::string("/proc/sysvipc/") + kind);
        std::string header;
        std::getline(file, header);
        std::istringstream names(header);
        const std::vector<std::string> columns{std::istream_iterator<std::string>(names), {}};
        const auto column = [&](const char* name) {
            return static_cast<std::size_t>(std::find(columns.begin(), columns.end(), name) - columns.begin());
        };
        const std::size_t id = column(kind == std::string("msg") ? "msqid" : "semid"), cuid = column("cuid");
        for (std::string line; std::getline(file, line);) {
            std::istringstream fields(line);
            const std::vector<std::string> values{std::istream_iterator<std::string>(fields), {}};
            if (std::max(id, cuid) < values.size() && values[cuid] == std::to_string(user))
                found.push_back(std::string(kind) + " " + values[id]);
        }
    }
    return found;
}

// Removes what ipc_objects_of lists, so that a failing test leaves nothing either.
void remove_ipc_objects_of(uid_t user)
{
    for (const auto& object : ipc_objects_of(user)) {
        const int id = std::stoi(object.substr(4));
        if (object.rfind("msg", 0) == 0)
            msgctl(id, IPC_RMID, nullptr);
        else
            semctl(id, 0, IPC_RMID);
    }
}

// Processes that run as the user.
std::vector<pid_t> processes_of(uid_t user)
{
    std::vector<pid_t> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        struct stat info {};
        if (stat(entry.path().c_str(), &info) == 0 && info.st_uid == user)
            found.push_back(std::stoi(name));
    }
    return found;
}

// The partner processes of a run (ipc_costs names them so) that run as the user.
std::vector<pid_t> partners_of(uid_t user)
{
    std::vector<pid_t> found;
    for (pid_t pid : processes_of(user))
        if (read_file("/proc/" + std::to_string(pid) + "/comm") == "ipc_costs-peer\n")
            found.push_back(pid);
    return found;
}

// A fresh folder of the user's own, under a root that every user may pass through (the
// sticky, world-writable /tmp, else /dev/shm): the test's directory lies under $TMPDIR, which
// may be private (0700, as mktemp -d makes it), so another user cannot reach into it. The
// folder goes, with whatever it holds, when the test ends.
class FolderOfUser {
public:
    explicit FolderOfUser(uid_t user)
    {
        constexpr mode_t open_to_all = S_ISVTX | S_IWOTH | S_IXOTH;
        for (const char* root : {"/tmp", "/dev/shm"}) {
            struct stat info {};
            if (lstat(root, &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & open_to_all) != open_to_all)
                continue;
            std::string made = std::string(root) + "/syswalk-costs-XXXXXX";
            if (mkdtemp(made.data()) == nullptr)
                continue;
            if (chown(made.c_str(), user, user) == 0) {
                path = made;
                return;
            }
            rmdir(made.c_str());
        }
    }
    ~FolderOfUser()
    {
        std::error_code ignored;
        if (!path.empty())
            fs::remove_all(path, ignored);
    }
    FolderOfUser(const FolderOfUser&) = delete;
    FolderOfUser& operator=(const FolderOfUser&) = delete;

    fs::path path;  // empty when none could be made
};

struct EndCase {
    const char* name;
    enum {
        runs_out,
        key,                 // sig is what Ctrl-C or Ctrl-\ (backslash), typed on its terminal, raises
        signal,              // sig is sent to ipc_costs alone
        signal_to_a_thread,  // sig is sent to its other threads (tgkill) until it ends
        sighup_under_nohup,
        partners_killed,
        partner_stopped
    } end;
    enum {
        nothing,
        queue_or_set,
        fifo,
        signal_wait,  // the main thread waits in sigwaitinfo or sigsuspend: a signal figure
    } wait_for;       // what exists, or goes on, when the run is ended
    int sig = 0;
};

class CostsEnd : public Costs, public ::testing::WithParamInterface<EndCase> {};

// As a user of its own, so that every queue, set and process of the run can be told from those
// of tests running at the same time.
//
// A signal that lands between the making of a FIFO (or socket file, queue, set, partner) and
// its listing for removal would leave it behind, with the private directory that holds it. The
// test signals the moment it sees the FIFO, so on a loaded machine, where ipc_costs may be
// descheduled right after mkfifo, it hits that moment often: ipc_costs blocks the ending
// signals from before it makes anything until it has listed it.
//
// Every signal that ends a process by default and that one can send (the terminal's, kill's,
// a limit's) ends the run the same way: what it made is removed, then it dies of that
// signal, so that its parent sees the true cause. SIGUSR1 and SIGALRM, which the run uses
// itself, too when they come from outside, also in the middle of its signal figures, and
// when sent to one of its partner threads rather than the process.
TEST_P(CostsEnd, LeavesNoFileQueueSetOrProcess)
{
    SKIP_UNLESS_ROOT();
    const EndCase& c = GetParam();
    if (c.wait_for == EndCase::signal_wait || c.end == EndCase::signal_to_a_thread)
        SKIP_UNDER_EMULATOR(watched_from_outside);
    const uid_t user = private_user();
    const FolderOfUser folder(user);  // ipc_costs's $TMPDIR
    ASSERT_FALSE(folder.path.empty()) << "no folder for user " << user << " under /tmp or /dev/shm";
    const fs::path& scratch = folder.path;
    ASSERT_EQ(ipc_objects_of(user), std::vector<std::string>{});
    // Whatever the outcome, nothing of the user's stays (this goes after the process is killed).
    struct RemoveAtEnd {
        uid_t user;
        ~RemoveAtEnd() { remove_ipc_objects_of(user); }
    } remove_at_end{user};

    Options options;
    options.env = {{"TMPDIR", scratch.string()}};
    options.limits = {{RLIMIT_CORE, 0}};  // SIGQUIT, SIGABRT, SIGXCPU... would dump a core
    if (c.end == EndCase::runs_out || c.end == EndCase::partners_killed || c.end == EndCase::partner_stopped) {
        options.args = {"--quick", "--samples", "200"};
        options.in = Io::null;
    } else {
        options.in = options.out = options.err = Io::terminal;  // a full run: ended long before its end
    }
    if (c.end == EndCase::sighup_under_nohup)
        options.ignored_signals = {SIGHUP};
    Process costs = start(setpriv, as_user(user, "ipc_costs", options));
    // A FIFO in the private directory ipc_costs made (which may go at any moment).
    const auto private_fifo = [&] {
        std::error_code error;
        for (const auto& made : fs::directory_iterator(scratch, error))
            for (const auto& entry : fs::directory_iterator(made.path(), error))
                if (entry.is_fifo(error))
                    return true;
        return false;
    };
    if (c.wait_for == EndCase::queue_or_set) {
        ASSERT_TRUE(eventually(30s, [&] { return !ipc_objects_of(user).empty(); })) << costs.out();
    } else if (c.wait_for == EndCase::fifo) {
        ASSERT_TRUE(eventually(30s, private_fifo)) << costs.out();
    } else if (c.wait_for == EndCase::signal_wait) {
        ASSERT_TRUE(eventually(60s, [&] { return sleeps_in(costs.pid(), {SYS_rt_sigtimedwait, SYS_rt_sigsuspend}); }))
            << costs.out();
    }

    switch (c.end) {
    case EndCase::key:
        // To the terminal's foreground group: ipc_costs and its partner.
        if (c.sig == SIGINT)
            costs.interrupt_key();
        else
            costs.type("\x1c");  // Ctrl-\, which raises SIGQUIT
        EXPECT_EQ(costs.wait(20s), killed_by(c.sig)) << costs.out();
        break;
    case EndCase::signal:
        if (c.wait_for == EndCase::signal_wait) {
            // In a signal figure the run's own SIGUSR1 pings and SIGALRM ticks come and go: one
            // of ours sent while the run's own of that number is pending merges with it and is
            // lost (signals below SIGRTMIN are not queued). Sent again until the run ends.
            EXPECT_TRUE(eventually(60s, [&] {
                if (!costs.running())
                    return true;
                costs.signal(c.sig);
                return false;
            }));
        } else {
            costs.signal(c.sig);  // to ipc_costs alone: its partner is its own to end
        }
        EXPECT_EQ(costs.wait(20s), killed_by(c.sig)) << costs.out();
        break;
    case EndCase::signal_to_a_thread: {
        // A signal sent to a thread stays with it; one that ends just then takes it along,
        // so it is sent again, to whichever other threads there are, until the run ends.
        const auto other_threads = [&] {
            std::vector<pid_t> found;
            std::error_code error;
            for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(costs.pid()) + "/task", error))
                if (const pid_t tid = std::stoi(task.path().filename().string()); tid != costs.pid())
                    found.push_back(tid);
            return found;
        };
        EXPECT_TRUE(eventually(60s, [&] {
            if (!costs.running())
                return true;
            for (pid_t tid : other_threads())
                syscall(SYS_tgkill, costs.pid(), tid, c.sig);
            return false;
        }));
        EXPECT_EQ(costs.wait(20s), killed_by(c.sig)) << costs.out();
        break;
    }
    case EndCase::sighup_under_nohup:
        // The hang-up is ignored as inherited; SIGTERM, sent after it, is what ends the run
        // (a pending SIGHUP would be delivered first, being the lower number).
        costs.signal(SIGHUP);
        costs.signal(SIGTERM);
        EXPECT_EQ(costs.wait(20s), killed_by(SIGTERM)) << costs.out();
        break;
    case EndCase::partners_killed: {
        // Every partner process is killed as soon as it is seen, until the run ends: each
        // figure between processes whose partner was killed while it measured is told on
        // standard error with the partner's end, and the others are still shown.
        EXPECT_TRUE(eventually(120s, [&] {
            for (pid_t partner : partners_of(user))
                kill(partner, SIGKILL);
            return !costs.running();
        }));
        EXPECT_EQ(costs.wait(1s), exited(1)) << costs.err();
        const auto told = lines(costs.err());
        EXPECT_FALSE(told.empty());
        for (const auto& line : told)
            EXPECT_TRUE(std::regex_match(line, std::regex("ipc_costs: [^:]+, (processes|throughput): the partner process "
                                                          "was killed by signal 9 .*")))
                << line;
        EXPECT_TRUE(shows_rows(costs.out(), "Round trips between two threads")) << costs.out();
        EXPECT_TRUE(shows_rows(costs.out(), "Single operations")) << costs.out();
        break;
    }
    case EndCase::partner_stopped: {
        // A partner that lives but never answers (stopped here) is waited for 30 s in one
        // wait, then its figure ends and the run goes on. Partners are stopped until one is
        // told of: a stop that lands after its figure was taken only delays the next.
        const std::string told = "(stopped), sent nothing for 30 s";
        EXPECT_TRUE(eventually(150s, [&] {
            if (costs.err().find(told) != std::string::npos || !costs.running())
                return true;
            for (pid_t partner : partners_of(user))
                kill(partner, SIGSTOP);
            return false;
        }));
        EXPECT_EQ(costs.wait(120s), exited(1)) << costs.err();
        const auto lines_told = lines(costs.err());
        EXPECT_FALSE(lines_told.empty());
        for (const auto& line : lines_told)
            EXPECT_TRUE(std::regex_match(line, std::regex("ipc_costs: [^:]+, (processes|throughput): the partner, "
                                                          "still there \\(stopped\\), sent nothing for 30 s")))
                << line;
        EXPECT_TRUE(shows_rows(costs.out(), "Single operations")) << costs.out();
        break;
    }
    case EndCase::runs_out:
        EXPECT_EQ(costs.wait(120s), exited(0)) << costs.err();
        break;
    }
    EXPECT_EQ(ipc_objects_of(user), std::vector<std::string>{});
    EXPECT_EQ(entries(scratch), std::vector<std::string>{});
    // ipc_costs itself stays a zombie until the test reaps it; nothing of the user may still run.
    const auto running = [&] {
        std::vector<pid_t> left;
        for (pid_t pid : processes_of(user))
            if (pid != costs.pid() && process_state(pid) != 'Z')
                left.push_back(pid);
        return left;
    };
    EXPECT_TRUE(eventually(5s, [&] { return running().empty(); })) << running().size() << " still running";
}

INSTANTIATE_TEST_SUITE_P(
    Ends, CostsEnd,
    ::testing::Values(EndCase{"RunToItsEnd", EndCase::runs_out, EndCase::nothing},
                      EndCase{"CtrlCWhileAQueueOrSetExists", EndCase::key, EndCase::queue_or_set, SIGINT},
                      EndCase{"CtrlCWhileFifosExist", EndCase::key, EndCase::fifo, SIGINT},
                      EndCase{"CtrlBackslashWhileAQueueOrSetExists", EndCase::key, EndCase::queue_or_set, SIGQUIT},
                      EndCase{"CtrlBackslashWhileFifosExist", EndCase::key, EndCase::fifo, SIGQUIT},
                      EndCase{"SigtermWhileAQueueOrSetExists", EndCase::signal, EndCase::queue_or_set, SIGTERM},
                      EndCase{"SigtermWhileFifosExist", EndCase::signal, EndCase::fifo, SIGTERM},
                      EndCase{"SighupWhileFifosExist", EndCase::signal, EndCase::fifo, SIGHUP},
                      EndCase{"SigquitWhileAQueueOrSetExists", EndCase::signal, EndCase::queue_or_set, SIGQUIT},
                      EndCase{"Sigusr1WhileAQueueOrSetExists", EndCase::signal, EndCase::queue_or_set, SIGUSR1},
                      EndCase{"Sigusr1WhileFifosExist", EndCase::signal, EndCase::fifo, SIGUSR1},
                      EndCase{"Sigusr1InASignalFigure", EndCase::signal, EndCase::signal_wait, SIGUSR1},
                      EndCase{"Sigusr1ToAThread", EndCase::signal_to_a_thread, EndCase::nothing, SIGUSR1},
                      EndCase{"Sigusr2WhileAQueueOrSetExists", EndCase::signal, EndCase::queue_or_set, SIGUSR2},
                      EndCase{"Sigusr2WhileFifosExist", EndCase::signal, EndCase::fifo, SIGUSR2},
                      EndCase{"SigalrmWhileAQueueOrSetExists", EndCase::signal, EndCase::queue_or_set, SIGALRM},
                      EndCase{"SigalrmWhileFifosExist", EndCase::signal, EndCase::fifo, SIGALRM},
                      EndCase{"SigalrmInASignalFigure", EndCase::signal, EndCase::signal_wait, SIGALRM},
                      EndCase{"SigalrmToAThread", EndCase::signal_to_a_thread, EndCase::nothing, SIGALRM},
                      // Sent, not the kernel's for a write to a reader that has gone (which
                      // makes that write fail, as the run expects: see OutputWhoseReaderHasGone...).
                      EndCase{"SigpipeWhileAQueueOrSetExists", EndCase::signal, EndCase::queue_or_set, SIGPIPE},
                      EndCase{"SigpipeWhileFifosExist", EndCase::signal, EndCase::fifo, SIGPIPE},
                      EndCase{"SigabrtWhileFifosExist", EndCase::signal, EndCase::fifo, SIGABRT},
                      EndCase{"SigxcpuWhileFifosExist", EndCase::signal, EndCase::fifo, SIGXCPU},
                      EndCase{"SigxfszWhileFifosExist", EndCase::signal, EndCase::fifo, SIGXFSZ},
                      EndCase{"SigvtalrmWhileFifosExist", EndCase::signal, EndCase::fifo, SIGVTALRM},
                      EndCase{"SigprofWhileFifosExist", EndCase::signal, EndCase::fifo, SIGPROF},
                      EndCase{"SigioWhileFifosExist", EndCase::signal, EndCase::fifo, SIGIO},
                      EndCase{"SigpwrWhileFifosExist", EndCase::signal, EndCase::fifo, SIGPWR},
                      EndCase{"RealTimeSignalWhileFifosExist", EndCase::signal, EndCase::fifo, SIGRTMIN + 2},
                      EndCase{"SighupUnderNohupIsIgnored", EndCase::sighup_under_nohup, EndCase::fifo},
                      EndCase{"PartnersKilled", EndCase::partners_killed, EndCase::nothing},
                      EndCase{"PartnerStopped", EndCase::partner_stopped, EndCase::nothing}),
    case_name);

// --- Lost output and partners that cannot start -----------------------------------------------

struct LostOutputCase {
    const char* name;
    Io out;
    const char* out_file;
    const char* message;
};

class CostsLostOutput : public Costs, public ::testing::WithParamInterface<LostOutputCase> {};

TEST_P(CostsLostOutput, EndsWithStatusOneAndSaysSo)
{
    Options options = quick({}, 20);
    options.out = GetParam().out;
    options.out_file = GetParam().out_file;
    const Result result = run("ipc_costs", options, 120s);
    EXPECT_EQ(result.exit, exited(1));
    EXPECT_EQ(result.err, std::string("ipc_costs: ") + GetParam().message + "\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, CostsLostOutput,
    ::testing::Values(LostOutputCase{"FullDevice", Io::file, "/dev/full", "cannot write the output: No space left on device"},
                      LostOutputCase{"ClosedStandardOutput", Io::closed, "",
                                     "standard output is closed: nothing would be shown"}),
    case_name);

// Whoever read the output has gone when the table is written: the kernel's SIGPIPE for that
// write does not end the run, as a SIGPIPE sent to it would; the write fails, and it says so
// and ends with status 1, as on a full device.
TEST_F(Costs, OutputWhoseReaderHasGoneIsToldWithStatusOne)
{
    Options options = quick({}, 20);
    const auto command = emulated(program_path("ipc_costs"));
    std::vector<std::string> args{"-c", "{ \"$0\" \"$@\"; echo \"status $?\" >&2; } | :"};
    args.insert(args.end(), command.begin(), command.end());
    args.insert(args.end(), options.args.begin(), options.args.end());
    options.args = std::move(args);
    const Result result = run("/bin/sh", options, 120s);
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.err, "ipc_costs: cannot write the output: Broken pipe\nstatus 1\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

// With 5 or 6 descriptors a partner thread cannot open its side of the FIFOs (and, with 5,
// not its end of the named socket either): the measuring side, waiting in open or accept, ends
// that figure, says why, and goes on to the others.
struct DescriptorLimitCase {
    const char* name;
    rlim_t descriptors;
    std::vector<int> blocked;  // signals blocked by the parent: SIGALRM bounds the waits
};

class CostsFewDescriptors : public Costs, public ::testing::WithParamInterface<DescriptorLimitCase> {};

TEST_P(CostsFewDescriptors, FiguresWhosePartnerCannotStartEndAndTheRestAreShown)
{
    SKIP_UNDER_EMULATOR(execs_a_program_of_the_build);
    Options options = quick({}, 50);
    options.limits = {{RLIMIT_NOFILE, GetParam().descriptors}};
    options.blocked_signals = GetParam().blocked;
    const Result result = run("ipc_costs", options, 120s);
    EXPECT_EQ(result.exit, exited(1)) << result.err;
    const auto told = lines(result.err);
    for (const auto& line : told)
        EXPECT_TRUE(std::regex_match(line, std::regex("ipc_costs: [^:]+, (processes|threads|throughput): .+"))) << line;
    EXPECT_TRUE(std::any_of(told.begin(), told.end(), [](const std::string& line) {
        return line.rfind("ipc_costs: FIFO 80 B, threads: ", 0) == 0;
    })) << result.err;
    EXPECT_TRUE(shows_rows(result.out, "Single operations")) << result.out;
    EXPECT_EQ(entries(dir), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Limits, CostsFewDescriptors,
                         ::testing::Values(DescriptorLimitCase{"Five", 5, {}}, DescriptorLimitCase{"Six", 6, {}},
                                           DescriptorLimitCase{"SixWithSigalrmBlocked", 6, {SIGALRM}}),
                         case_name);

// --- The tour -----------------------------------------------------------------------------------

TEST_F(Costs, TourCostsShowsTheTable)
{
    SKIP_UNDER_EMULATOR(execs_a_program_of_the_build);
    Options options = quick({}, 20);
    options.args.insert(options.args.begin(), "--costs");
    options.env.emplace_back("SYSWALK_BIN", fs::path(program_path("ipc_costs")).parent_path().string());
    const Result result = run((source_dir() / "tour").string(), options, 120s);
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    EXPECT_EQ(after_any_busy_warning(lines(result.out)).at(0), "ipc_costs: what each facility costs on this machine")
        << result.out;
    EXPECT_NE(result.out.find("\nRound trips between two processes\n"), std::string::npos) << result.out;
}

}  // namespace
