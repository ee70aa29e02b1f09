// System limits and timing: sysconf and pathconf reports, and the time-stamp-counter span
// of 100 getpid calls.
#include "harness.hpp"
#include "emulator.hpp"

#include <algorithm>
#include <fstream>
#include <regex>
#include <set>
#include <vector>
#include <unistd.h>

using namespace harness;

namespace {

class Sysinfo : public SuiteTest {};


// The value at the end of a line "text VALUE" (sysconf_report) or "text VALUE: " (limits_report).
long value_of(const std::string& line)
{
    static const std::regex trailing_value{R"( (-?[0-9]+)(: )?$)"};
    std::smatch match;
    if (!std::regex_search(line, match, trailing_value))
        throw std::runtime_error("no value in: " + line);
    return std::stol(match[1]);
}

// The child inherits the test's resource limits, so it sees what the test sees; only the
// available pages change from moment to moment.
TEST_F(Sysinfo, SysconfReportPrintsSevenValuesEachFollowedByAnEmptyLine)
{
    const Result result = run("sysconf_report");
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.err, "");
    const auto printed = lines(result.out);
    ASSERT_EQ(printed.size(), 14u) << result.out;
    const std::vector<std::string> expected{
        "Maximum length of the arguments to the exec family of functions " + std::to_string(sysconf(_SC_ARG_MAX)),
        "Maximum number of simultaneous process per user id is " + std::to_string(sysconf(_SC_CHILD_MAX)),
        "Number of clock ticks (jiffy) per second " + std::to_string(sysconf(_SC_CLK_TCK)),
        "Maximum number of open files " + std::to_string(sysconf(_SC_OPEN_MAX)),
        "Size of a page " + std::to_string(sysconf(_SC_PAGESIZE)),
        "Total number of pages in the physical memory " + std::to_string(sysconf(_SC_PHYS_PAGES)),
    };
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(printed[2 * i], expected[i]);
    const std::string available = "Number of  currently available pages in the physical memory ";
    ASSERT_EQ(printed[12].substr(0, available.size()), available);
    EXPECT_GT(value_of(printed[12]), 0);
    EXPECT_LE(value_of(printed[12]), sysconf(_SC_PHYS_PAGES));
    for (std::size_t i = 1; i < printed.size(); i += 2)
        EXPECT_EQ(printed[i], "") << "line " << i + 1;
}

TEST_F(Sysinfo, LimitsReportPrintsTwoLinesEndingInAColonAndABlank)
{
    const Result result = run("limits_report");
    EXPECT_EQ(result.exit, exited(0));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out,
              "maximum number of files can be openend within a process is " + std::to_string(sysconf(_SC_OPEN_MAX)) +
                  ": \n"
                  "maximun amount of data that can be written to the pipe of fifo is " +
                  std::to_string(pathconf(dir.c_str(), _PC_PIPE_BUF)) + ": \n");
}

struct OpenFilesCase {
    const char* name;
    std::optional<rlim_t> limit;  // set before the run; none: the test's own
};

class SysinfoOpenFiles : public SuiteTest, public ::testing::WithParamInterface<OpenFilesCase> {};

TEST_P(SysinfoOpenFiles, BothProgramsPrintTheLimitTheyRunWith)
{
    const OpenFilesCase& c = GetParam();
    Options options;
    if (c.limit)
        options.limits = {{RLIMIT_NOFILE, *c.limit}};
    const long expected = c.limit ? static_cast<long>(*c.limit) : sysconf(_SC_OPEN_MAX);

    const Result sysconf_report = run("sysconf_report", options);
    ASSERT_EQ(sysconf_report.exit, exited(0));
    const auto report = lines(sysconf_report.out);
    ASSERT_EQ(report.size(), 14u) << sysconf_report.out;
    EXPECT_EQ(report[6], "Maximum number of open files " + std::to_string(expected));

    const Result limits_report = run("limits_report", options);
    ASSERT_EQ(limits_report.exit, exited(0));
    const auto limits = lines(limits_report.out);
    ASSERT_EQ(limits.size(), 2u) << limits_report.out;
    EXPECT_EQ(limits[0], "maximum number of files can be openend within a process is " + std::to_string(expected) + ": ");
}

INSTANTIATE_TEST_SUITE_P(Limits, SysinfoOpenFiles,
    ::testing::Values(OpenFilesCase{"inherited", std::nullopt}, OpenFilesCase{"lowered_to_17", 17},
                      OpenFilesCase{"lowered_to_300", 300}),
    case_name);

// --- getpid_timing ------------------------------------------------------------------------

const std::regex span_line{"Time taken : (-?[0-9]+) ns "};

// 100 system calls take some microseconds, far below 2^31 ticks, which would print as a
// negative number. The time-stamp counter of x86 ticks at a gigahertz or more: thousands of
// ticks. The counters of arm64 and riscv64 may tick at only some megahertz, and a coarse
// counter can give the same span twice, so the runs go on until two differ.
#if defined(__x86_64__) || defined(__i386__)
constexpr long least_span = 1000;
#else
constexpr long least_span = 1;
#endif

TEST_F(Sysinfo, GetpidTimingPrintsItsPidAndAPositiveSpanMeasuredAnew)
{
    std::set<long> spans;
    for (int round = 0; round < 20 && (round < 5 || spans.size() < 2); ++round) {
        Process program = start("getpid_timing");
        ASSERT_EQ(program.wait(), exited(0));
        ASSERT_TRUE(program.wait_out_closed());
        EXPECT_EQ(program.err(), "");
        const auto printed = lines(program.out());
        ASSERT_EQ(printed.size(), 2u) << program.out();
        EXPECT_EQ(printed[0], "Pid of the process is: " + std::to_string(program.pid()));
        std::smatch match;
        ASSERT_TRUE(std::regex_match(printed[1], match, span_line)) << printed[1];
        const long span = std::stol(match[1]);
        EXPECT_GE(span, least_span);
        spans.insert(span);
    }
    EXPECT_GT(spans.size(), 1u) << "the same span on every run";
}

// The 100 calls are all made, one after another with no other system call between them:
// none merged with another, none moved out of the loop.
TEST_F(Sysinfo, GetpidTimingMakesExactly100GetpidCallsInARow)
{
    SKIP_UNDER_EMULATOR(watched_from_outside);
    SKIP_UNLESS_STRACE();
    Options options;
    options.args = {"-f", "-o", (dir / "trace").string(), program_path("getpid_timing")};
    const Result result = run(strace, options);
    ASSERT_EQ(result.exit, exited(0)) << result.err;
    ASSERT_EQ(lines(result.out).size(), 2u) << result.out;

    // Each line of the trace: process id, blanks, the call's name and arguments, its result.
    std::vector<int> runs;  // lengths of the stretches of consecutive getpid calls
    int total = 0;
    bool in_run = false;
    for (const std::string& line : lines(read_file(dir / "trace"))) {
        const auto name = line.find_first_not_of("0123456789 ");
        const bool getpid = line.compare(name, 9, "getpid() ") == 0;
        if (getpid) {
            ++total;
            if (!in_run)
                runs.push_back(0);
            ++runs.back();
        }
        in_run = getpid;
    }
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(*std::max_element(runs.begin(), runs.end()), 100);
    EXPECT_EQ(std::count_if(runs.begin(), runs.end(), [](int length) { return length > 1; }), 1);
#ifndef SYSWALK_SANITIZED
    // The sanitizers' run-time asks for the process id on its own; without it, these are all.
    EXPECT_EQ(total, 100);
#endif
}

// --- hostile start-up ----------------------------------------------------------------------

// The reports are written when the program returns from main. A full device loses them, and
// that is reported with status 1; a closed standard output is /dev/null to the program,
// which then ends as usual.
struct HostileReportCase {
    std::string name;
    const char* program;
    Io out;
    int status;
    std::string report;  // on standard error
};

std::vector<HostileReportCase> hostile_report_cases()
{
    std::vector<HostileReportCase> cases;
    for (const char* program : {"sysconf_report", "limits_report", "getpid_timing"}) {
        cases.push_back({std::string(program) + "_output_full", program, Io::file, 1,
                         "Error while writing output!: No space left on device\n"});
        cases.push_back({std::string(program) + "_output_closed", program, Io::closed, 0, ""});
    }
    return cases;
}

class SysinfoHostileStart : public SuiteTest, public ::testing::WithParamInterface<HostileReportCase> {};

TEST_P(SysinfoHostileStart, OnlyALostReportIsReported)
{
    const HostileReportCase& c = GetParam();
    Options options;
    options.out = c.out;
    options.out_file = "/dev/full";
    const Result result = run(c.program, options);
    EXPECT_EQ(result.exit, exited(c.status));
    EXPECT_EQ(result.err, c.report);
}

INSTANTIATE_TEST_SUITE_P(Programs, SysinfoHostileStart, ::testing::ValuesIn(hostile_report_cases()), case_name);

}  // namespace
