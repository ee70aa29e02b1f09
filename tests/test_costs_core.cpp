// ipc_costs's own modules, in this process, on fixed samples and figures: the statistics it
// reads off the samples, the CPUs it chooses from two readings of /proc/stat, its verdict on
// a busy machine, the table it draws and the JSON it prints. What the whole program does when
// it runs is in test_costs.cpp.
#include "cpu_choice.hpp"
#include "harness.hpp"
#include "json_reader.hpp"
#include "measure.hpp"
#include "render.hpp"
#include "stats.hpp"
#include "trust.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

using json_reader::Json;
using json_reader::parse_json;

namespace {

// 1, 2, ..., n in a fixed shuffled order: summarize must sort them.
std::vector<double> one_to(int n)
{
    std::vector<double> samples;
    for (int i = 1; i <= n; ++i)
        samples.push_back(i);
    std::shuffle(samples.begin(), samples.end(), std::mt19937(42));
    return samples;
}

// --- Statistics ------------------------------------------------------------------------------

struct SummaryCase {
    const char* name;
    int n;
    double median, p99, q1, q3, low, high;
};

class Statistics : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(Statistics, ReadsOrderStatisticsOffTheSortedSamples)
{
    const SummaryCase& c = GetParam();
    auto samples = one_to(c.n);
    const Summary s = summarize(samples);
    EXPECT_TRUE(std::is_sorted(samples.begin(), samples.end()));
    EXPECT_EQ(s.samples, static_cast<std::size_t>(c.n));
    EXPECT_EQ(s.min_ns, 1);
    EXPECT_EQ(s.median_ns, c.median);
    EXPECT_EQ(s.p99_ns, c.p99);
    EXPECT_EQ(s.q1_ns, c.q1);
    EXPECT_EQ(s.q3_ns, c.q3);
    EXPECT_EQ(s.median_low_ns, c.low);
    EXPECT_EQ(s.median_high_ns, c.high);
}

// For 100 samples the 95% interval of the median runs from the 40th to the 61st (the
// binomial tables give the same ranks); for a handful it is all of them.
INSTANTIATE_TEST_SUITE_P(
    Samples, Statistics,
    ::testing::Values(SummaryCase{"One", 1, 1, 1, 1, 1, 1, 1}, SummaryCase{"Five", 5, 3, 5, 2, 4, 1, 5},
                      SummaryCase{"Hundred", 100, 50.5, 99, 25, 75, 40, 61},
                      SummaryCase{"TenThousand", 10000, 5000.5, 9900, 2500, 7500, 4902, 5099}),
    harness::case_name);

// The mean is what tools that report one are compared with; unlike the median, it holds the tail.
TEST(Statistics, MeanCountsTheTailThatTheMedianLeavesOut)
{
    std::vector<double> samples{1, 96, 1, 1, 1};
    const Summary s = summarize(samples);
    EXPECT_EQ(s.median_ns, 1);
    EXPECT_EQ(s.mean_ns, 20);
}

// Passes whose medians lie outside the confidence interval widen the spread, on their side
// only; the interval stays what the samples say. Without passes the spread is the interval.
TEST(Statistics, PassMediansOutsideTheIntervalWidenTheSpread)
{
    struct Case {
        std::vector<double> passes;
        double low, high;
    };
    for (const Case& c : {Case{{}, 40, 61}, Case{{45, 55}, 40, 61}, Case{{30, 52}, 30, 61}, Case{{50, 70, 20}, 20, 70}}) {
        auto samples = one_to(100);
        const Summary s = summarize(samples, c.passes);
        SCOPED_TRACE(testing::PrintToString(c.passes));
        EXPECT_EQ(s.median_low_ns, 40);
        EXPECT_EQ(s.median_high_ns, 61);
        EXPECT_EQ(s.spread_low_ns, c.low);
        EXPECT_EQ(s.spread_high_ns, c.high);
        EXPECT_EQ(s.pass_medians_ns, c.passes);
    }
}

TEST(Statistics, MedianOfOddAndEvenCounts)
{
    for (const auto& [values, median] : {std::pair{std::vector<double>{5, 1, 3}, 3.0},
                                         std::pair{std::vector<double>{4, 1, 3, 2}, 2.5},
                                         std::pair{std::vector<double>{7}, 7.0}}) {
        auto copy = values;
        EXPECT_EQ(median_of(copy), median) << testing::PrintToString(values);
    }
}

TEST(Statistics, IntervalsThatShareASampleOverlapAndOthersDoNot)
{
    const auto with_interval = [](double low, double high) {
        Summary s;
        s.median_low_ns = s.spread_low_ns = low;
        s.median_high_ns = s.spread_high_ns = high;
        s.median_ns = (low + high) / 2;
        return s;
    };
    EXPECT_TRUE(medians_overlap(with_interval(10, 12), with_interval(11, 13)));
    EXPECT_TRUE(medians_overlap(with_interval(11, 13), with_interval(10, 12)));
    EXPECT_TRUE(medians_overlap(with_interval(10, 12), with_interval(12, 14)));
    EXPECT_TRUE(medians_overlap(with_interval(10, 20), with_interval(12, 14)));
    EXPECT_FALSE(medians_overlap(with_interval(10, 12), with_interval(12.5, 14)));
    EXPECT_FALSE(medians_overlap(with_interval(12.5, 14), with_interval(10, 12)));
}

// --- Ranks --------------------------------------------------------------------------------------

struct Row {
    const char* name;
    double low, median, high;
};

struct RankCase {
    const char* name;
    std::vector<Row> rows;          // in the order measured
    std::string order;              // the rows' names as listed, a rank's rows joined by '='
};

// The ranking written as the table lists it: "C A=B" is C alone, then A and B sharing a rank.
std::string listed(const std::vector<Row>& rows)
{
    std::vector<Summary> summaries;
    for (const auto& row : rows) {
        Summary s;
        s.median_low_ns = s.spread_low_ns = row.low;
        s.median_ns = row.median;
        s.median_high_ns = s.spread_high_ns = row.high;
        summaries.push_back(s);
    }
    const std::vector<Ranked> ranked = rank_by_median(summaries);
    std::string text;
    for (std::size_t i = 0; i < ranked.size(); ++i) {
        const bool joined = i > 0 && ranked[i].rank == ranked[i - 1].rank;
        text += std::string(i == 0 ? "" : joined ? "=" : " ") + rows[ranked[i].index].name;
        // A rank is numbered by the place of its first row, and every row knows how many share it.
        const auto first = std::find_if(ranked.begin(), ranked.end(), [&](const Ranked& r) { return r.rank == ranked[i].rank; });
        EXPECT_EQ(ranked[i].rank, static_cast<std::size_t>(first - ranked.begin()) + 1) << text;
        EXPECT_EQ(ranked[i].tied, static_cast<std::size_t>(std::count_if(
                                      ranked.begin(), ranked.end(), [&](const Ranked& r) { return r.rank == ranked[i].rank; })))
            << text;
    }
    return text;
}

class Ranks : public ::testing::TestWithParam<RankCase> {};

TEST_P(Ranks, JoinRowsWhoseIntervalsOverlapAndKeepTheirOrderWithinARank)
{
    EXPECT_EQ(listed(GetParam().rows), GetParam().order);
}

INSTANTIATE_TEST_SUITE_P(
    Intervals, Ranks,
    ::testing::Values(
        // Apart: by median, whatever the order measured.
        RankCase{"Apart", {{"A", 10, 11, 12}, {"B", 20, 21, 22}, {"C", 1, 2, 3}}, "C A B"},
        // Touching ends overlap (the shared sample does not say which is smaller).
        RankCase{"TouchingEnds", {{"A", 10, 11, 12}, {"B", 12, 13, 14}}, "A=B"},
        // A overlaps B and B overlaps C, though A and C do not: one rank, listed as measured
        // (C first), not by median.
        RankCase{"Chain", {{"C", 13.5, 15, 16}, {"A", 10, 11, 12.5}, {"B", 12, 13, 14}}, "C=A=B"},
        // Two ranks side by side; the second is numbered 3.
        RankCase{"TwoRanks", {{"A", 10, 11, 12}, {"B", 11.5, 12, 13}, {"C", 13.5, 14, 15}, {"D", 14.5, 15, 16}}, "A=B C=D"},
        // C overlaps A's wide interval but not B, the row just above it: still A's rank.
        RankCase{"WideInterval", {{"A", 10, 11, 30}, {"B", 20, 21, 22}, {"C", 25, 26, 27}, {"D", 31, 32, 33}}, "A=B=C D"},
        RankCase{"Empty", {}, ""}),
    harness::case_name);

// --- The choice of CPUs ----------------------------------------------------------------------------

// A reading of /proc/stat as an 8-CPU virtual machine gives it: the summary line, one line a
// CPU (user nice system idle iowait irq softirq steal guest guest_nice), and the rest.
constexpr const char* stat_before = R"(cpu  325036 80539 124036 236861 433 0 658 0 0 0
cpu0 38928 12583 15154 29387 31 0 109 0 0 0
cpu1 37496 9724 17023 31745 47 0 90 0 0 0
cpu2 41172 10580 14949 29246 39 0 49 0 0 0
cpu3 36970 11605 16190 30983 35 0 84 0 0 0
cpu4 38687 11488 14748 30419 35 0 43 0 0 0
cpu5 42842 9556 13839 29538 18 0 35 0 0 0
cpu6 41743 9271 15069 30008 34 0 30 0 0 0
cpu7 47195 5729 17061 25530 191 0 214 0 0 0
intr 2323448 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0
ctxt 2644000
btime 1797593031
processes 25102
procs_running 9
procs_blocked 0
softirq 1127463 3 147245 2 31402 0 0 121 496306 0 452384
)";

// The same machine a quarter of a second later (25 ticks a CPU at 100 Hz): each CPU's ticks
// went to user, system, idle, iowait or steal as its line after the name says, in that order.
std::string stat_after(const std::vector<std::array<int, 5>>& moved)
{
    std::string text = "cpu  325236 80539 124036 236861 433 0 658 0 0 0\n";
    const auto before = cpu_times(stat_before);
    const std::vector<std::array<std::uint64_t, 8>> base = {
        {38928, 12583, 15154, 29387, 31, 0, 109, 0}, {37496, 9724, 17023, 31745, 47, 0, 90, 0},
        {41172, 10580, 14949, 29246, 39, 0, 49, 0},  {36970, 11605, 16190, 30983, 35, 0, 84, 0},
        {38687, 11488, 14748, 30419, 35, 0, 43, 0},  {42842, 9556, 13839, 29538, 18, 0, 35, 0},
        {41743, 9271, 15069, 30008, 34, 0, 30, 0},   {47195, 5729, 17061, 25530, 191, 0, 214, 0}};
    for (std::size_t cpu = 0; cpu < base.size(); ++cpu) {
        auto fields = base[cpu];
        const auto& [user, system, idle, iowait, steal] = moved[cpu];
        fields[0] += static_cast<std::uint64_t>(user);
        fields[2] += static_cast<std::uint64_t>(system);
        fields[3] += static_cast<std::uint64_t>(idle);
        fields[4] += static_cast<std::uint64_t>(iowait);
        fields[7] += static_cast<std::uint64_t>(steal);
        text += "cpu" + std::to_string(cpu);
        for (auto field : fields)
            text += " " + std::to_string(field);
        text += " 0 0\n";
    }
    return text + "intr 2330000 0 0 0\nctxt 2650000\n";
}

TEST(CpuTimes, ReadsEachCpuLineAndCountsIowaitAsIdle)
{
    const auto times = cpu_times(stat_before);
    ASSERT_EQ(times.size(), 8u);
    EXPECT_EQ(times[0].cpu, 0);
    EXPECT_EQ(times[0].idle, 29387u + 31u);
    EXPECT_EQ(times[0].total, 38928u + 12583u + 15154u + 29387u + 31u + 0u + 109u + 0u);
    EXPECT_EQ(times[7].cpu, 7);
    // Guest time is already in user time: it is not counted twice.
    const auto guest = cpu_times("cpu12 100 0 0 50 0 0 0 10 40 0\n");
    ASSERT_EQ(guest.size(), 1u);
    EXPECT_EQ(guest[0].cpu, 12);
    EXPECT_EQ(guest[0].total, 160u);
    // Old kernels give four fields; a line that does not read as numbers is left out.
    const auto old = cpu_times("cpu0 10 0 5 85\ncpu1 10 x 5 85\ncpux 1 2 3 4\nnot a cpu\n");
    ASSERT_EQ(old.size(), 1u);
    EXPECT_EQ(old[0].idle, 85u);
    EXPECT_EQ(old[0].total, 100u);
    EXPECT_TRUE(cpu_times("").empty());
}

struct ChoiceCase {
    const char* name;
    std::vector<std::array<int, 5>> moved;  // per CPU: user, system, idle, iowait, steal ticks
    std::vector<int> allowed;
    CpuRequest request;
    CpuChoice::How how;
    int measuring, partner;
    std::string why;
};

class CpuChoices : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(CpuChoices, TakeTheLeastBusyAllowedPairOrNoneWhenAllAreBusy)
{
    const ChoiceCase& c = GetParam();
    const CpuChoice choice = choose_cpus(c.request, stat_before, stat_after(c.moved), c.allowed);
    EXPECT_EQ(static_cast<int>(choice.how), static_cast<int>(c.how));
    EXPECT_EQ(choice.measuring_cpu, c.measuring);
    EXPECT_EQ(choice.partner_cpu, c.partner);
    EXPECT_EQ(choice.pinned(), c.measuring >= 0);
    EXPECT_EQ(choice.allowed, c.allowed);
    EXPECT_EQ(why_these_cpus(choice), c.why);
    // The idle shares listed are the allowed CPUs', most idle first.
    for (std::size_t i = 0; i < choice.idle.size(); ++i) {
        EXPECT_NE(std::find(c.allowed.begin(), c.allowed.end(), choice.idle[i].cpu), c.allowed.end());
        if (i > 0) {
            EXPECT_GE(choice.idle[i - 1].idle, choice.idle[i].idle);
        }
    }
}

// busy: 25 ticks of 25 at user; resting: 25 at idle. The rows below each move 25 ticks a CPU.
constexpr std::array<int, 5> busy{25, 0, 0, 0, 0};
constexpr std::array<int, 5> resting{0, 0, 25, 0, 0};
const std::vector<int> all8{0, 1, 2, 3, 4, 5, 6, 7};
const CpuRequest least_busy{};

INSTANTIATE_TEST_SUITE_P(
    Readings, CpuChoices,
    ::testing::Values(
        // CPUs 5 and 7 are resting, the others busy: 5 and 7, the idlest first.
        ChoiceCase{"LeastBusyPair",
                   {busy, busy, busy, {10, 5, 10, 0, 0}, busy, resting, busy, {1, 0, 24, 0, 0}},
                   all8, least_busy, CpuChoice::How::least_busy, 5, 7,
                   "the least busy of the 8 allowed (idle 100% and 96%)"},
        // The idlest CPU is not one this process may use: the pair comes from those it may.
        ChoiceCase{"OnlyAllowedCpusCount",
                   {resting, resting, {2, 0, 23, 0, 0}, {5, 0, 20, 0, 0}, busy, busy, busy, busy},
                   {2, 3, 4}, least_busy, CpuChoice::How::least_busy, 2, 3,
                   "the least busy of the 3 allowed (idle 92% and 80%)"},
        // Waiting for a disk is idle; time stolen by the hypervisor is not.
        ChoiceCase{"IowaitIdleStealBusy",
                   {{0, 0, 5, 20, 0}, {0, 0, 5, 0, 20}, {0, 0, 25, 0, 0}, busy, busy, busy, busy, busy},
                   all8, least_busy, CpuChoice::How::least_busy, 0, 2,
                   "the least busy of the 8 allowed (idle 100% and 100%)"},
        // Shares a tick apart (4%) are alike: of those, the lower numbers, so that runs on an
        // idle machine keep to one pair. CPU 7 is idlest, 1 and 3 a tick behind, 5 two.
        ChoiceCase{"AlikeSharesGoToTheLowerNumbers",
                   {busy, {1, 0, 24, 0, 0}, busy, {0, 1, 24, 0, 0}, busy, {2, 0, 23, 0, 0}, busy, resting},
                   all8, least_busy, CpuChoice::How::least_busy, 1, 3,
                   "the least busy of the 8 allowed (idle 96% and 96%)"},
        ChoiceCase{"TwoTicksAreNotAlike",
                   {{2, 0, 23, 0, 0}, busy, busy, {2, 0, 23, 0, 0}, busy, busy, busy, resting},
                   all8, least_busy, CpuChoice::How::least_busy, 7, 0,
                   "the least busy of the 8 allowed (idle 100% and 92%)"},
        // Of two alike, the lower number.
        ChoiceCase{"TieGoesToTheLowerNumber", {busy, resting, busy, resting, busy, resting, busy, busy}, all8, least_busy,
                   CpuChoice::How::least_busy, 1, 3, "the least busy of the 8 allowed (idle 100% and 100%)"},
        // 75% idle is idle enough; 70% is not (busy for more than a quarter).
        ChoiceCase{"ThresholdIsInclusive",
                   {{5, 0, 15, 0, 0}, {6, 0, 14, 0, 0}, busy, busy, busy, busy, {5, 0, 15, 0, 0}, busy},
                   all8, least_busy, CpuChoice::How::least_busy, 0, 6,
                   "the least busy of the 8 allowed (idle 75% and 75%)"},
        ChoiceCase{"BelowTheThreshold",
                   {{6, 0, 14, 0, 0}, {6, 0, 14, 0, 0}, busy, busy, busy, busy, {5, 0, 15, 0, 0}, busy},
                   all8, least_busy, CpuChoice::How::one_idle, 6, 6,
                   "the only one of the 8 allowed idle enough (idle 75%, the next 70%)"},
        // One CPU idle enough: both sides on it, rather than one beside a busy program.
        ChoiceCase{"OneIdleCpuTakesBothSides",
                   {busy, busy, busy, busy, {10, 0, 15, 0, 0}, busy, resting, busy},
                   all8, least_busy, CpuChoice::How::one_idle, 6, 6,
                   "the only one of the 8 allowed idle enough (idle 100%, the next 60%)"},
        ChoiceCase{"TheOnlyCpuAllowed", {busy, busy, busy, busy, busy, busy, busy, {2, 0, 23, 0, 0}}, {7},
                   least_busy, CpuChoice::How::one_idle, 7, 7, "the only CPU allowed (idle 92%)"},
        // Every allowed CPU busy: left to the scheduler, which finds whichever is free.
        ChoiceCase{"AllBusyIsNotPinned",
                   {busy, busy, busy, {22, 0, 3, 0, 0}, busy, busy, {18, 0, 7, 0, 0}, busy},
                   all8, least_busy, CpuChoice::How::all_busy, -1, -1,
                   "every allowed CPU was busy (the idlest of the 8, CPU 6, 28% idle)"},
        ChoiceCase{"BusyOnlyCpuIsNotPinned", {resting, busy, resting, resting, resting, resting, resting, resting}, {1}, least_busy,
                   CpuChoice::How::all_busy, -1, -1, "the only CPU allowed was busy (CPU 1, 0% idle)"},
        // --cpus A,B and --cpus none are kept as asked; the idle shares are still read.
        ChoiceCase{"GivenCpusAreKept", {busy, busy, busy, {0, 5, 20, 0, 0}, busy, resting, busy, resting}, all8,
                   CpuRequest{CpuRequest::Kind::given, 3, 0}, CpuChoice::How::given, 3, 0,
                   "as --cpus asked (idle 80% and 0%)"},
        ChoiceCase{"NoneAskedIsNotPinned", {resting, resting, resting, resting, resting, resting, resting, resting}, all8,
                   CpuRequest{CpuRequest::Kind::none}, CpuChoice::How::none_asked, -1, -1, "as --cpus none asked"}),
    harness::case_name);

// Without readings (no /proc/stat), the first two allowed CPUs, as before there was a choice,
// and the header says why.
TEST(CpuChoices, WithoutReadingsTheFirstTwoAllowed)
{
    const CpuChoice choice = choose_cpus({}, "", "", {3, 5, 6});
    EXPECT_EQ(static_cast<int>(choice.how), static_cast<int>(CpuChoice::How::first_allowed));
    EXPECT_EQ(choice.measuring_cpu, 3);
    EXPECT_EQ(choice.partner_cpu, 5);
    EXPECT_TRUE(choice.idle.empty());
    EXPECT_EQ(why_these_cpus(choice), "the first two of the 3 allowed: /proc/stat did not say which are busy");
    // Counters that did not move say nothing either.
    const CpuChoice still = choose_cpus({}, stat_before, stat_before, {3, 5, 6});
    EXPECT_EQ(static_cast<int>(still.how), static_cast<int>(CpuChoice::How::first_allowed));
}

// --- Whether the figures can be trusted -----------------------------------------------------------

// A figure whose passes had these medians.
Figure with_passes(std::vector<double> medians)
{
    Figure figure = describe("pipe", "", Measure::round_trip, 80);
    figure.summary.median_ns = medians.front();
    figure.summary.pass_medians_ns = std::move(medians);
    return figure;
}

CpuChoice choice_of(CpuChoice::How how, int measuring, int partner, std::vector<CpuIdle> idle)
{
    CpuChoice choice;
    choice.how = how;
    choice.measuring_cpu = measuring;
    choice.partner_cpu = partner;
    choice.allowed = {0, 1, 2, 3};
    choice.idle = std::move(idle);
    return choice;
}

struct TrustCase {
    const char* name;
    CpuChoice cpus;
    double load_start, load_end;
    std::vector<Figure> figures;
    std::string why;  // empty: trusted
};

class Verdicts : public ::testing::TestWithParam<TrustCase> {};

TEST_P(Verdicts, SayWhyABusyMachinesFiguresAreNotTrusted)
{
    const TrustCase& c = GetParam();
    const Trust trust = judge_trust(c.cpus, c.load_start, c.load_end, 4, c.figures);
    EXPECT_EQ(trust.trusted, c.why.empty());
    EXPECT_EQ(trust.why(), c.why);
}

const CpuChoice quiet_pair = choice_of(CpuChoice::How::least_busy, 2, 3, {{2, 0.99}, {3, 0.9}, {0, 0.2}, {1, 0.1}});
// Passes within a few per cent of one another, as on an idle machine.
const std::vector<Figure> steady{with_passes({10, 10.2, 9.9}), with_passes({20, 21, 20}), with_passes({5, 5, 5.1}),
                                 with_passes({7, 7.1, 7})};

INSTANTIATE_TEST_SUITE_P(
    Runs, Verdicts,
    ::testing::Values(
        TrustCase{"QuietPairSteadyPasses", quiet_pair, 0.5, 1.2, steady, ""},
        // Unknown loads (-1) and a figure taken in one pass say nothing against the run.
        TrustCase{"UnknownLoadOnePass", quiet_pair, -1, -1, {with_passes({10})}, ""},
        TrustCase{"EveryCpuBusy", choice_of(CpuChoice::How::all_busy, -1, -1, {{1, 0.12}, {0, 0.05}, {2, 0}, {3, 0}}),
                  0.5, 1.2, steady, "every allowed CPU was busy before the run (the idlest, CPU 1, 12% idle)"},
        TrustCase{"NoneAskedAndEveryCpuBusy",
                  choice_of(CpuChoice::How::none_asked, -1, -1, {{1, 0.5}, {0, 0.05}, {2, 0}, {3, 0}}), 0.5, 1.2,
                  steady, "every allowed CPU was busy before the run (the idlest, CPU 1, 50% idle)"},
        TrustCase{"NoneAskedWithAnIdleCpu",
                  choice_of(CpuChoice::How::none_asked, -1, -1, {{1, 0.9}, {0, 0.05}, {2, 0}, {3, 0}}), 0.5, 1.2,
                  steady, ""},
        TrustCase{"GivenCpuBusy", choice_of(CpuChoice::How::given, 0, 1, {{1, 0.95}, {2, 0.9}, {0, 0.03}, {3, 0}}),
                  0.5, 1.2, steady, "CPU 0 (--cpus) was 3% idle before the run"},
        TrustCase{"GivenCpusBothBusy", choice_of(CpuChoice::How::given, 3, 0, {{1, 0.95}, {2, 0.9}, {0, 0.03}, {3, 0.5}}),
                  0.5, 1.2, steady, "CPUs 3 and 0 (--cpus) were 50% and 3% idle before the run"},
        TrustCase{"GivenCpusIdle", choice_of(CpuChoice::How::given, 1, 1, {{1, 0.95}, {2, 0.9}, {0, 0.03}, {3, 0.5}}),
                  0.5, 1.2, steady, ""},
        // More programs ready to run than the 4 CPUs, at the start or the end.
        TrustCase{"LoadAboveTheCpusAtTheStart", quiet_pair, 25.1, 3, steady, "the load average reached 25.10, above the 4 CPUs"},
        TrustCase{"LoadAboveTheCpusAtTheEnd", quiet_pair, 1, 4.5, steady, "the load average reached 4.50, above the 4 CPUs"},
        TrustCase{"LoadAtTheCpus", quiet_pair, 4, 4, steady, ""},
        // Half the figures' passes more than 50% apart; fewer than half is not enough.
        TrustCase{"HalfThePassesApart", quiet_pair, 0.5, 1.2,
                  {with_passes({10, 16, 9}), with_passes({20, 21, 20}), with_passes({5, 12, 5}), with_passes({7, 7.1, 7})},
                  "half the figures moved by 77% or more from one pass to another"},
        TrustCase{"FewerThanHalfApart", quiet_pair, 0.5, 1.2,
                  {with_passes({10, 30, 9}), with_passes({20, 21, 20}), with_passes({5, 5, 5}), with_passes({7, 7.1, 7}),
                   with_passes({3, 3, 3})},
                  ""},
        // Every reason is given, in this order.
        TrustCase{"EveryReason", choice_of(CpuChoice::How::all_busy, -1, -1, {{1, 0.12}, {0, 0.05}, {2, 0}, {3, 0}}),
                  48.2, 40, {with_passes({10, 100, 9}), with_passes({5, 12, 5})},
                  "every allowed CPU was busy before the run (the idlest, CPU 1, 12% idle); the load average "
                  "reached 48.20, above the 4 CPUs; half the figures moved by 1011% or more from one pass to another"}),
    harness::case_name);

// --- A fixed report ---------------------------------------------------------------------------

Figure measured(Figure figure, double median, double low, double high)
{
    figure.summary.median_ns = median;
    figure.summary.median_low_ns = figure.summary.spread_low_ns = low;
    figure.summary.median_high_ns = figure.summary.spread_high_ns = high;
    figure.summary.q1_ns = low * 0.9;
    figure.summary.q3_ns = high * 1.1;
    figure.summary.min_ns = low * 0.8;
    figure.summary.p99_ns = high * 3;
    figure.summary.samples = 1000;
    if (figure.measure == Measure::throughput) {
        figure.bytes_per_s = static_cast<double>(figure.bytes) * 1e9 / median;
        figure.batch = 100;
    }
    return figure;
}

Report fixed_report()
{
    Report report;
    report.cpu_model = "Test CPU";
    report.machine = "x86_64";
    report.kernel = "6.1.0";
    report.date = "2026-01-02 03:04 UTC";
    report.cpus_online = 4;
    report.cpus.how = CpuChoice::How::least_busy;
    report.cpus.measuring_cpu = 2;
    report.cpus.partner_cpu = 3;
    report.cpus.allowed = {0, 1, 2, 3};
    report.cpus.idle = {{2, 0.97}, {3, 0.95}, {0, 0.4}, {1, 0.1}};
    report.reading_cost_ns = 25;
    report.load_start = 0.5;
    report.load_end = 1.25;
    report.virtual_machine = "the CPU's hypervisor flag";
    // Processes: the pipe and FIFO intervals overlap, the semaphore's lies apart from both.
    report.figures.push_back(measured(describe("fifo", "", Measure::round_trip, 80), 10'100, 10'000, 10'300));
    report.figures.push_back(measured(describe("pipe", "", Measure::round_trip, 80), 10'000, 9'900, 10'200));
    report.figures.push_back(measured(describe("semaphore", "", Measure::round_trip), 12'000, 11'900, 12'100));
    // Its three passes moved it more than its interval says: the spread takes them in.
    report.figures.back().summary.pass_medians_ns = {11'000, 12'000, 13'200};
    report.figures.back().summary.spread_low_ns = 11'000;
    report.figures.back().summary.spread_high_ns = 13'200;
    report.figures.push_back(measured(describe("pipe", "", Measure::throughput, 4096), 2'000, 1'990, 2'010));
    Figure failed = with_reason(describe("unix_socket", "named", Measure::round_trip, 4096, true),
                                "the partner thread ended before the measurement did, which says that it could "
                                "not open its side");
    failed.failed = true;
    report.figures.push_back(failed);
    report.figures.push_back(with_reason(describe("msgqueue", "", Measure::throughput, 65536), "msgmax is 8192 bytes"));
    report.figures.push_back(measured(describe("syscall", "getpid", Measure::operation), 300, 299, 301));
    // Two samples: the interval is their whole range, far wider than the median.
    report.figures.push_back(measured(describe("fork", "fork+wait", Measure::operation), 400'000, 300'000, 1'650'000));
    return report;
}

std::string printed(void (*print)(const Report&, std::FILE*), const Report& report)
{
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* out = open_memstream(&text, &size);
    print(report, out);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    return result;
}

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

std::size_t columns(const std::string& line)
{
    return static_cast<std::size_t>(
        std::count_if(line.begin(), line.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The line that starts with the text; empty when none does.
std::string line_starting(const std::vector<std::string>& lines, const std::string& start)
{
    for (const auto& line : lines)
        if (line.rfind(start, 0) == 0)
            return line;
    return {};
}

// The lines after the last empty one, joined by spaces.
std::string last_paragraph(const std::vector<std::string>& lines)
{
    std::string text;
    for (auto line = std::find(lines.rbegin(), lines.rend(), std::string()).base(); line != lines.end(); ++line)
        text += (text.empty() ? "" : " ") + *line;
    return text;
}

// --- The table --------------------------------------------------------------------------------

struct TableCase {
    const char* name;
    bool utf8;
    const char* first_of_rank;  // the bracket's marks down the rows of one rank
    const char* last_of_rank;
    const char* plus_minus;
};

class Table : public ::testing::TestWithParam<TableCase> {};

TEST_P(Table, MarksOverlappingNeighboursAndSaysWhatTheHeaderPromises)
{
    const TableCase& c = GetParam();
    const std::string text = printed(
        [](const Report& r, std::FILE* out) { print_table(r, GetParam().utf8, out); }, fixed_report());
    const auto lines = lines_of(text);
    for (const auto& line : lines) {
        EXPECT_LE(columns(line), 80u) << line;
        if (!c.utf8) {
            EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char ch) { return (ch & 0x80) == 0; })) << line;
        }
    }
    EXPECT_EQ(line_starting(lines, "load:"), "load:     0.50 at the start, 1.25 at the end (1-minute average)");
    EXPECT_EQ(lines[0], "ipc_costs: what each facility costs on this machine") << "a quiet run says nothing of business";
    EXPECT_EQ(line_starting(lines, "pinning:"), "pinning:  measuring side on CPU 2, partner on CPU 3 (different CPUs)");
    EXPECT_EQ(line_starting(lines, "          the least busy"), "          the least busy of the 4 allowed (idle 97% and 95%)");
    EXPECT_NE(line_starting(lines, "machine:").find("virtual (the CPU's hypervisor flag)"), std::string::npos) << text;
    EXPECT_NE(line_starting(lines, "machine:").find("governor: none shown"), std::string::npos) << text;

    // The pipe and FIFO intervals overlap: one rank, bracketed, in the order measured (the FIFO
    // first, though its median is higher); the semaphore's lies above both, alone.
    const std::string fifo = line_starting(lines, std::string(c.first_of_rank) + " FIFO 80 B ");
    const std::string pipe = line_starting(lines, std::string(c.last_of_rank) + " pipe 80 B ");
    const std::string semaphore = line_starting(lines, "  semaphore ");
    ASSERT_FALSE(pipe.empty()) << text;
    ASSERT_FALSE(fifo.empty()) << text;
    ASSERT_FALSE(semaphore.empty()) << text;
    const auto position = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line); };
    EXPECT_LT(position(fifo), position(pipe));
    EXPECT_LT(position(pipe), position(semaphore));
    // Under the table, the note on the bracketed rows (the report is not --quick).
    const std::string note = last_paragraph(lines);
    EXPECT_EQ(note.rfind("2 rows are bracketed (", 0), 0u) << note;
    EXPECT_NE(note.find("not reliable at this sample count and load (1000 or more samples a row)"), std::string::npos) << note;
    EXPECT_EQ(note.find("--quick"), std::string::npos) << note;
    // ±: the spread's farther end, in per cent of the median (200 of 10,100: 2.0%; the
    // semaphore's passes reach 1,200 of 12,000: 10%).
    EXPECT_NE(fifo.find(std::string(c.plus_minus) + "2.0%"), std::string::npos) << fifo;
    EXPECT_NE(semaphore.find(std::string(c.plus_minus) + "10%"), std::string::npos) << semaphore;
    EXPECT_EQ(line_starting(lines, "figures:"), "figures:  after a warm-up, 1000 to 1000 samples each, in 3 passes");

    // The rate column has a heading; getpid says per call.
    const std::string throughput = line_starting(lines, "Throughput, one way");
    EXPECT_EQ(throughput.find("rate"), 26u) << throughput;
    EXPECT_NE(line_starting(lines, "  pipe 4 KiB").find("2.05 GB/s"), std::string::npos) << text;
    EXPECT_FALSE(line_starting(lines, "  getpid, per call ").empty()) << text;
    const std::string fork = line_starting(lines, "  fork+wait ");
    EXPECT_NE(fork.find(" " + std::string(c.plus_minus) + ">99% "), std::string::npos) << fork;
    EXPECT_LE(columns(fork), 80u) << fork;

    // A long reason goes on under its own column, broken between words.
    const auto named = std::find_if(lines.begin(), lines.end(),
                                    [](const std::string& line) { return line.rfind("  named socket 4 KiB", 0) == 0; });
    ASSERT_NE(named, lines.end()) << text;
    std::string reason = named->substr(31);
    for (auto next = named + 1; next != lines.end() && next->rfind(std::string(31, ' '), 0) == 0; ++next) {
        EXPECT_NE(next->at(31), ' ') << *next;
        reason += " " + next->substr(31);
    }
    EXPECT_GT(named[1].size(), 31u) << "the reason was not continued";
    EXPECT_EQ(reason, "not measured: " + fixed_report().figures[4].skipped);
}

INSTANTIATE_TEST_SUITE_P(Characters, Table,
                         ::testing::Values(TableCase{"Utf8", true, "┌", "└", "±"}, TableCase{"Ascii", false, ",", "'", "+-"}),
                         harness::case_name);

// A run on a busy machine says so before anything else, with every reason, in 80 columns; the
// rest of the table follows as on a quiet one. Without UTF-8 too.
TEST(Table, BusyRunSaysSoOnItsFirstLine)
{
    Report report = fixed_report();
    report.cpus.how = CpuChoice::How::all_busy;
    report.cpus.measuring_cpu = report.cpus.partner_cpu = -1;
    report.cpus.idle = {{3, 0.12}, {0, 0.05}, {1, 0}, {2, 0}};
    report.trust.trusted = false;
    report.trust.reasons = {"every allowed CPU was busy before the run (the idlest, CPU 3, 12% idle)",
                            "the load average reached 48.20, above the 4 CPUs"};
    for (bool utf8 : {true, false}) {
        const auto lines = lines_of(utf8 ? printed([](const Report& r, std::FILE* out) { print_table(r, true, out); }, report)
                                         : printed([](const Report& r, std::FILE* out) { print_table(r, false, out); }, report));
        ASSERT_GT(lines.size(), 5u);
        EXPECT_EQ(lines[0].rfind("The figures below were taken on a busy machine", 0), 0u) << lines[0];
        const auto blank = std::find(lines.begin(), lines.end(), std::string());
        ASSERT_NE(blank, lines.end());
        std::string warning;
        for (auto line = lines.begin(); line != blank; ++line) {
            EXPECT_LE(columns(*line), 80u) << *line;
            warning += (warning.empty() ? "" : " ") + *line;
        }
        EXPECT_EQ(warning, "The figures below were taken on a busy machine and may lie far above what it gives when "
                           "idle: every allowed CPU was busy before the run (the idlest, CPU 3, 12% idle); the load "
                           "average reached 48.20, above the 4 CPUs.");
        EXPECT_EQ(blank[1], "ipc_costs: what each facility costs on this machine");
        EXPECT_EQ(line_starting(lines, "pinning:"), "pinning:  none, the scheduler places both sides");
        const auto pinning = std::find(lines.begin(), lines.end(), line_starting(lines, "pinning:"));
        EXPECT_EQ(pinning[1], "          every allowed CPU was busy (the idlest of the 4, CPU 3, 12% idle)");
        EXPECT_FALSE(line_starting(lines, "  semaphore ").empty()) << "the figures are still shown";
    }
}

// --- Runs on fixed samples ------------------------------------------------------------------------

// 2 * half + 1 samples spread evenly around the median, step apart.
std::vector<double> around(double median, double step, int half)
{
    std::vector<double> samples;
    for (int i = -half; i <= half; ++i)
        samples.push_back(median + step * i);
    return samples;
}

// A --quick run's report of three round trips, each summarised from its samples.
Report quick_run(std::vector<double> pipe, std::vector<double> fifo, std::vector<double> semaphore)
{
    Report report = fixed_report();
    report.quick = true;
    report.figures.clear();
    for (auto [figure, samples] : {std::pair{describe("pipe", "", Measure::round_trip, 80), &pipe},
                                   std::pair{describe("fifo", "", Measure::round_trip, 80), &fifo},
                                   std::pair{describe("semaphore", "", Measure::round_trip), &semaphore}}) {
        figure.summary = summarize(*samples);
        report.figures.push_back(figure);
    }
    return report;
}

// The rows' labels as the table lists them, with their marks.
std::vector<std::string> rows_of(const Report& report)
{
    std::vector<std::string> rows;
    for (const auto& line : lines_of(printed([](const Report& r, std::FILE* out) { print_table(r, false, out); }, report)))
        if (line.find(" us ") != std::string::npos && line.rfind("figures:", 0) != 0 && line.rfind("clock:", 0) != 0)
            rows.push_back(line.substr(0, 20));
    return rows;
}

// Two --quick runs in which the pipe and the FIFO, 101 samples each spread over ±1 µs, trade
// places by 50 ns: their intervals overlap, so both runs list them alike, bracketed, in the
// order measured, and say that --quick cannot keep their order here. The semaphore, 1 µs
// above, is ranked by its median in both.
TEST(QuickRuns, ListTiedRowsAlikeWhenTheirMediansTradePlaces)
{
    const Report first = quick_run(around(10'000, 20, 50), around(10'050, 20, 50), around(11'000, 20, 50));
    const Report second = quick_run(around(10'050, 20, 50), around(10'000, 20, 50), around(11'000, 20, 50));
    const std::vector<std::string> expected{", pipe 80 B         ", "' FIFO 80 B         ", "  semaphore         "};
    EXPECT_EQ(rows_of(first), expected);
    EXPECT_EQ(rows_of(second), expected);
    const auto note = last_paragraph(
        lines_of(printed([](const Report& r, std::FILE* out) { print_table(r, false, out); }, second)));
    EXPECT_EQ(note.rfind("2 rows are bracketed", 0), 0u) << note;
    EXPECT_NE(note.find("(101 or more samples a row)"), std::string::npos) << note;
    EXPECT_NE(note.find("--quick takes few samples: on this machine it cannot keep the order of these rows"),
              std::string::npos)
        << note;
}

// A hundred times the samples over the same ±1 µs tell the same 50 ns apart: rows by median,
// no bracket, no note.
TEST(QuickRuns, RankByMedianWhenTheSamplesTellTheRowsApart)
{
    const Report run = quick_run(around(10'050, 0.2, 5000), around(10'000, 0.2, 5000), around(11'000, 0.2, 5000));
    const std::vector<std::string> expected{"  FIFO 80 B         ", "  pipe 80 B         ", "  semaphore         "};
    EXPECT_EQ(rows_of(run), expected);
    const std::string text = printed([](const Report& r, std::FILE* out) { print_table(r, false, out); }, run);
    EXPECT_EQ(text.find("bracketed"), std::string::npos) << text;
}

// --- The JSON ---------------------------------------------------------------------------------

TEST(Json, CarriesSpreadLoadMachineAndWhyFiguresWereNotTaken)
{
    const Json report = parse_json(printed(print_json, fixed_report()));
    EXPECT_EQ(report["load_average"]["start"].number, 0.5);
    EXPECT_EQ(report["load_average"]["end"].number, 1.25);
    EXPECT_EQ(report["cpu_governor"].type, Json::Type::null);
    EXPECT_EQ(report["virtual_machine"].string, "the CPU's hypervisor flag");
    EXPECT_EQ(report["pinning"]["measuring_cpu"].number, 2);
    EXPECT_EQ(report["pinning"]["partner_cpu"].number, 3);
    EXPECT_FALSE(report["pinning"]["same_cpu"].boolean);

    // Where the two sides ran and why; a quiet run is trusted.
    EXPECT_EQ(report["cpu_choice"]["how"].string, "least_busy");
    EXPECT_EQ(report["cpu_choice"]["reason"].string, "the least busy of the 4 allowed (idle 97% and 95%)");
    ASSERT_EQ(report["cpu_choice"]["allowed"].array.size(), 4u);
    EXPECT_EQ(report["cpu_choice"]["allowed"].array[3].number, 3);
    ASSERT_EQ(report["cpu_choice"]["idle_before_run"].array.size(), 4u);
    EXPECT_EQ(report["cpu_choice"]["idle_before_run"].array[0]["cpu"].number, 2);
    EXPECT_EQ(report["cpu_choice"]["idle_before_run"].array[0]["idle"].number, 0.97);
    EXPECT_EQ(report["cpu_choice"]["idle_enough"].number, 0.75);
    EXPECT_TRUE(report["trusted"].boolean);
    EXPECT_EQ(report["distrust"].type, Json::Type::null);

    ASSERT_EQ(report["results"].array.size(), 6u);
    const Json& fifo = report["results"].array[0];
    EXPECT_EQ(fifo["mechanism"].string, "fifo");
    EXPECT_EQ(fifo["median_ns"].number, 10'100);
    ASSERT_EQ(fifo["median_ci95_ns"].array.size(), 2u);
    EXPECT_EQ(fifo["median_ci95_ns"].array[0].number, 10'000);
    EXPECT_EQ(fifo["median_ci95_ns"].array[1].number, 10'300);
    EXPECT_EQ(fifo["q1_ns"].number, 9'000);
    EXPECT_EQ(fifo["q3_ns"].number, 11'330);
    ASSERT_EQ(fifo["spread_ns"].array.size(), 2u);
    EXPECT_EQ(fifo["spread_ns"].array[0].number, 10'000);
    EXPECT_TRUE(fifo["pass_medians_ns"].array.empty());
    const Json& semaphore = report["results"].array[2];
    EXPECT_EQ(semaphore["spread_ns"].array[0].number, 11'000);
    EXPECT_EQ(semaphore["spread_ns"].array[1].number, 13'200);
    ASSERT_EQ(semaphore["pass_medians_ns"].array.size(), 3u);
    EXPECT_EQ(semaphore["pass_medians_ns"].array[2].number, 13'200);
    EXPECT_FALSE(fifo.has("messages_per_sample"));
    const Json& throughput = report["results"].array[3];
    EXPECT_EQ(throughput["measure"].string, "throughput");
    EXPECT_EQ(throughput["messages_per_sample"].number, 100);
    EXPECT_EQ(throughput["bytes_per_s"].number, 2'048'000'000);

    ASSERT_EQ(report["skipped"].array.size(), 2u);
    EXPECT_EQ(report["skipped"].array[0]["between"].string, "threads");
    EXPECT_TRUE(report["skipped"].array[0]["failed"].boolean);
    EXPECT_EQ(report["skipped"].array[1]["reason"].string, "msgmax is 8192 bytes");
    EXPECT_FALSE(report["skipped"].array[1]["failed"].boolean);

    Report unpinned = fixed_report();
    unpinned.cpus.measuring_cpu = unpinned.cpus.partner_cpu = -1;
    unpinned.load_start = -1;
    unpinned.governor = "performance";
    const Json other = parse_json(printed(print_json, unpinned));
    EXPECT_EQ(other["pinning"].type, Json::Type::null);
    EXPECT_EQ(other["load_average"]["start"].type, Json::Type::null);
    EXPECT_EQ(other["cpu_governor"].string, "performance");

    // Not trusted: said, with why; unknown idle shares are null.
    Report busy_run = fixed_report();
    busy_run.cpus.how = CpuChoice::How::first_allowed;
    busy_run.cpus.idle.clear();
    busy_run.trust.trusted = false;
    busy_run.trust.reasons = {"the load average reached 48.20, above the 4 CPUs", "half the figures moved"};
    const Json distrusted = parse_json(printed(print_json, busy_run));
    EXPECT_FALSE(distrusted["trusted"].boolean);
    EXPECT_EQ(distrusted["distrust"].string, "the load average reached 48.20, above the 4 CPUs; half the figures moved");
    EXPECT_EQ(distrusted["cpu_choice"]["how"].string, "first_allowed");
    EXPECT_EQ(distrusted["cpu_choice"]["idle_before_run"].type, Json::Type::null);
}

}  // namespace
