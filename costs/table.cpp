#include "render.hpp"

#include <algorithm>
#include <cmath>
#include <string_view>

namespace {

constexpr int label_width = 30;
constexpr int rate_width = 9;  // throughput rows end their label with the rate
constexpr int figure_width = 8;
constexpr int spread_width = 6;  // "±0.4%", "±12%"
// What the other columns leave of 80: 80 - 30 - 3 * 9 - 7 - 1 = 15 columns. Each + 1 is the blank
// before a right-aligned column, and the last 1 is the blank before the bar. Widening any column
// shortens the bars by as much.
constexpr int bar_width = 80 - label_width - 3 * (figure_width + 1) - (spread_width + 1) - 1;

// Printed width of UTF-8 text: every byte but continuation bytes starts a column.
int columns(std::string_view text)
{
    // Sign extension of a negative char does no harm here, since the mask drops the extended bits.
    // "┌└" is six bytes but two columns.
    return static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

// Text already wider than width comes back whole: the max with 0 keeps a negative difference from
// turning into a huge size_t, and nothing is cut.
std::string padded_left(const std::string& text, int width)
{
    return std::string(static_cast<std::size_t>(std::max(0, width - columns(text))), ' ') + text;
}

std::string padded_right(const std::string& text, int width)
{
    return text + std::string(static_cast<std::size_t>(std::max(0, width - columns(text))), ' ');
}

// The pattern must hold exactly one conversion, for a double. Units are appended apart from it, so
// a "%" passed as unit needs no escaping.
std::string format(const char* pattern, double value, const char* unit)
{
    char text[32];
    std::snprintf(text, sizeof text, pattern, value);
    return std::string(text) + unit;
}

// Three significant digits at most, in ns, µs, ms or s.
std::string duration(double ns, bool utf8)
{
    const char* micro = utf8 ? " µs" : " us";
    // Decimals shrink as the value grows, which keeps the text narrow: 4237 ns gives "4.24 µs",
    // 42370 ns "42.4 µs" and 423700 ns "424 µs".
    const auto scaled = [&](double value, const char* unit) {
        return format(value < 10 ? "%.2f" : value < 100 ? "%.1f" : "%.0f", value, unit);
    };
    if (ns < 1e3)
        return format(ns < 10 ? "%.1f" : "%.0f", ns, " ns");
    if (ns < 1e6)
        return scaled(ns / 1e3, micro);
    if (ns < 1e9)
        return scaled(ns / 1e6, " ms");
    return scaled(ns / 1e9, " s");
}

// A power of ten of nanoseconds, short: "100ns", "1µs", "10ms".
std::string decade(double exponent, bool utf8)
{
    const int e = static_cast<int>(exponent);
    const char* units[] = {"ns", utf8 ? "µs" : "us", "ms", "s"};
    // Each unit covers three decades, and seconds take all that lie above. Exponent 7 gives unit 2
    // and 10^(7 - 6), so "10ms"; exponent 12 stays in seconds as "1000s".
    const int unit = std::min(e / 3, 3);
    return std::to_string(static_cast<long>(std::pow(10, e - 3 * unit))) + units[unit];
}

// Units are powers of ten, unlike the KiB of the labels. 2.5e9 gives "2.50 GB/s", which fills
// rate_width exactly.
std::string rate(double bytes_per_s)
{
    if (bytes_per_s >= 1e9)
        return format(bytes_per_s < 1e10 ? "%.2f" : "%.1f", bytes_per_s / 1e9, " GB/s");
    if (bytes_per_s >= 1e6)
        return format(bytes_per_s < 1e7 ? "%.2f" : bytes_per_s < 1e8 ? "%.1f" : "%.0f", bytes_per_s / 1e6, " MB/s");
    return format("%.0f", bytes_per_s / 1e3, " kB/s");
}

// A logarithmic scale over whole decades, from the decade of the smallest minimum to that
// of the largest 99th percentile, drawn in eighths of a column.
struct Scale {
    // These defaults, 10 ns to 1 ms, serve when no figure was measured. The high exponent must
    // stay above the low one, since eighths divides by their difference.
    double low_exponent = 1, high_exponent = 6;
    int eighths(double ns) const
    {
        // Times below 1 ns are raised to 1, as the logarithm of 0 is minus infinity. On a scale of
        // exponents 2 to 5, 10000 ns lies at (4 - 2) / 3 of the width, which is 80 of 120 eighths.
        const double fraction = (std::log10(std::max(ns, 1.0)) - low_exponent) / (high_exponent - low_exponent);
        return std::clamp(static_cast<int>(std::lround(fraction * bar_width * 8)), 0, bar_width * 8);
    }
};

Scale scale_of(const std::vector<Figure>& figures)
{
    // Starting values that any real time replaces; high still at 0 after the loop means that
    // nothing was measured.
    double low = 1e300, high = 0;
    for (const auto& figure : figures)
        if (figure.skipped.empty()) {
            low = std::min(low, figure.summary.min_ns);
            high = std::max(high, figure.summary.p99_ns);
        }
    if (high <= 0)
        return {};
    // A smallest minimum of 350 ns and a largest p99 of 42000 ns give exponents 2 and 5, a scale
    // from 100 ns to 100 µs.
    Scale scale{std::floor(std::log10(std::max(low, 1.0))), std::ceil(std::log10(std::max(high, 1.0)))};
    // Both ends meet when all times equal the same power of ten; one more decade avoids a division
    // by zero in eighths.
    if (scale.high_exponent <= scale.low_exponent)
        scale.high_exponent = scale.low_exponent + 1;
    return scale;
}

// Solid up to the median (the last column partly filled, in eighths), shaded on to the
// 99th percentile.
std::string bar(const Figure& figure, const Scale& scale, bool utf8)
{
    static constexpr const char* partial[] = {"", "▏", "▎", "▍", "▌", "▋", "▊", "▉"};
    // At least one eighth, so that a median at the very left of the scale still shows a mark.
    const int median = std::max(1, scale.eighths(figure.summary.median_ns));
    const int p99 = scale.eighths(figure.summary.p99_ns);
    std::string text;
    // used counts the columns drawn so far. With a median at 60 eighths and a p99 at 105, seven
    // columns are solid, the eighth is half filled (60 % 8 = 4), and shading runs on to column
    // (105 + 7) / 8 = 14.
    int used = median / 8;
    for (int i = 0; i < used; ++i)
        text += utf8 ? "█" : "#";
    if (median % 8 != 0) {
        text += utf8 ? partial[median % 8] : "#";
        ++used;
    }
    // The p99 is rounded up to a whole column. If it ends in the column that the median already
    // fills, no shading is drawn.
    for (; used < (p99 + 7) / 8; ++used)
        text += utf8 ? "░" : "-";
    return text;
}

// threads matters for round trips only; the other measures have one title each.
const char* section_title(Measure measure, bool threads)
{
    switch (measure) {
    case Measure::round_trip: return threads ? "Round trips between two threads" : "Round trips between two processes";
    case Measure::throughput: return "Throughput, one way";
    case Measure::operation: return "Single operations";
    }
    return "";
}

// How far the median's spread reaches from it, in per cent of it.
std::string spread(const Summary& summary, bool utf8)
{
    // The interval need not be symmetric, so the farther end counts: a median of 200 with bounds
    // 190 and 220 reaches 20, shown as "±10%".
    const double reach = std::max(summary.median_ns - summary.spread_low_ns, summary.spread_high_ns - summary.median_ns);
    const double percent = summary.median_ns > 0 ? 100 * reach / summary.median_ns : 0;
    const std::string sign = utf8 ? "±" : "+-";
    // From 99.5 on, "%.0f" would round to 100 or more, and large values would outgrow the column.
    if (percent >= 99.5)  // a handful of samples: the interval is most of their range
        return sign + ">99%";
    return sign + format(percent < 10 ? "%.1f" : "%.0f", percent, "%");
}

// Text broken at spaces into lines of at most width columns (a longer word stands alone).
std::vector<std::string> wrapped(const std::string& text, int width)
{
    std::vector<std::string> result;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the joining space. An empty line takes its word whatever the length, so a word
        // wider than width cannot stall the loop.
        if (!line.empty() && columns(line) + 1 + columns(word) > width) {
            result.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty())
        result.push_back(line);
    return result;
}

std::string load_text(double load) { return load < 0 ? std::string("unknown") : format("%.2f", load, ""); }

// Takes its text by value because it trims it in place.
void print_line(std::FILE* out, std::string text)
{
    // Long CPU names and the like are cut to the 80 columns.
    while (columns(text) > 80) {
        // Continuation bytes go first and the lead byte after them, so each pass removes one whole
        // character. More than 80 columns means lead bytes remain, so the string cannot run empty
        // here.
        while ((text.back() & 0xC0) == 0x80)  // the continuation bytes of the last character
            text.pop_back();
        text.pop_back();
    }
    std::fprintf(out, "%s\n", text.c_str());
}

// The mark before a row's label: a bracket down the rows of one rank (┌ │ └, or , | ' without
// UTF-8), nothing for a rank of one row.
std::string tie_mark(const std::vector<Ranked>& ranked, std::size_t i, bool utf8)
{
    // One blank rather than an empty string, so labels line up with those of bracketed rows.
    if (ranked[i].tied == 1)
        return " ";
    // Compares neighbours only, so rows of one rank must stand next to each other in ranked. A
    // rank of two rows gets just the two corners.
    const bool first = i == 0 || ranked[i - 1].rank != ranked[i].rank;
    const bool last = i + 1 == ranked.size() || ranked[i + 1].rank != ranked[i].rank;
    if (first)
        return utf8 ? "┌" : ",";
    if (last)
        return utf8 ? "└" : "'";
    return utf8 ? "│" : "|";
}

// Under the table, when some rows share a rank: their order is not to be read from this run.
// fewest: the fewest samples of a bracketed row.
void print_tie_note(std::FILE* out, std::size_t tied_rows, std::size_t fewest, bool quick, bool utf8)
{
    std::string note = std::to_string(tied_rows) + " rows are bracketed (" + (utf8 ? "┌└" : ",'") +
                       "): each bracket is one rank, rows whose spreads overlap, so their order is not "
                       "reliable at this sample count and load (" +
                       std::to_string(fewest) + " or more samples a row); they are listed in the order measured, not "
                       "by median.";
    if (quick)
        note += " --quick takes few samples: on this machine it cannot keep the order of these rows from one run to "
                "the next; the default run samples each row about six times as long.";
    std::fprintf(out, "\n");
    for (const auto& line : wrapped(note, 80))
        print_line(out, line);
}

}  // namespace

// The tests on the mechanism come before the one on the measure, so a single operation of a
// mechanism named here keeps that mechanism's wording; other operations show their variant alone.
std::string figure_label(const Figure& figure)
{
    std::string name = figure.mechanism;
    if (figure.mechanism == "fifo")
        name = "FIFO";
    else if (figure.mechanism == "msgqueue")
        name = "msg queue";
    else if (figure.mechanism == "unix_socket")
        name = figure.variant == "named" ? "named socket" : "socket pair";
    else if (figure.mechanism == "signal")
        name = "signal + " + figure.variant;
    else if (figure.mechanism == "syscall")
        name = figure.variant + ", per call";
    else if (figure.measure == Measure::operation)
        name = figure.variant;
    // Zero bytes means that no message size applies. Otherwise 512 is shown as "512 B" and 65536
    // as "64 KiB".
    if (figure.bytes == 0)
        return name;
    return name + (figure.bytes >= 1024 ? " " + std::to_string(figure.bytes / 1024) + " KiB"
                                        : " " + std::to_string(figure.bytes) + " B");
}

void print_table(const Report& report, bool utf8, std::FILE* out)
{
    const char* dot = utf8 ? " · " : ", ";
    if (!report.trust.trusted) {
        // First, so that no one reads the figures without it; everything else follows as usual.
        const std::string warning = "The figures below were taken on a busy machine and may lie far above what it "
                                    "gives when idle: " + report.trust.why() + ".";
        for (const auto& line : wrapped(warning, 80))
            print_line(out, line);
        std::fprintf(out, "\n");
    }
    print_line(out, "ipc_costs: what each facility costs on this machine");
    print_line(out, "CPU:      " + report.cpu_model + dot + std::to_string(report.cpus_online) + " CPUs" + dot +
                        report.machine);
    print_line(out, "kernel:   " + report.kernel + dot + "measured " + report.date);
    const std::string gov = report.governor.empty() ? "none shown" : report.governor;
    if (report.virtual_machine.empty())
        print_line(out, "machine:  no sign of a virtual machine" + std::string(dot) + "CPU governor: " + gov);
    else
        print_line(out, "machine:  virtual (" + report.virtual_machine + ")" + dot + "CPU governor: " + gov);
    print_line(out, "load:     " + load_text(report.load_start) + " at the start, " + load_text(report.load_end) +
                        " at the end (1-minute average)");
    const CpuChoice& cpus = report.cpus;
    std::string pinning = "none, the scheduler places both sides";
    if (cpus.pinned())
        pinning = "measuring side on CPU " + std::to_string(cpus.measuring_cpu) + ", partner on CPU " +
                  std::to_string(cpus.partner_cpu) +
                  (cpus.measuring_cpu == cpus.partner_cpu ? " (the same CPU)" : " (different CPUs)");
    print_line(out, "pinning:  " + pinning);
    // 70 columns of text after an indent of 10 fill the 80 exactly.
    for (const auto& line : wrapped(why_these_cpus(cpus), 70))
        print_line(out, "          " + line);
    print_line(out, "clock:    CLOCK_MONOTONIC, " + duration(report.reading_cost_ns, utf8) +
                        " a reading, taken off every figure");
    if (report.pause_us > 0)
        print_line(out, "pause:    " + std::to_string(report.pause_us) + (utf8 ? " µs" : " us") +
                            " asleep after every sample (--pause), as tools that pace do");
    // Skipped figures do not count towards these. A fewest of 0 stands for "none seen yet", since
    // a plain minimum starting at 0 would never rise.
    std::size_t fewest = 0, most = 0, passes = 1;
    for (const auto& figure : report.figures)
        if (figure.skipped.empty()) {
            fewest = fewest == 0 ? figure.summary.samples : std::min(fewest, figure.summary.samples);
            most = std::max(most, figure.summary.samples);
            passes = std::max(passes, figure.summary.pass_medians_ns.size());
        }
    print_line(out, "figures:  after a warm-up, " + std::to_string(fewest) + " to " + std::to_string(most) +
                        " samples each" + (passes > 1 ? ", in " + std::to_string(passes) + " passes" : "") +
                        (report.quick ? " (--quick)" : ""));
    print_line(out, std::string("          log-scale bars: ") + (utf8 ? "█" : "#") + " median, " + (utf8 ? "░" : "-") +
                        " on to p99");
    // This and the next line print one sentence split over two lines, so both depend on passes in
    // the same way and must be changed together.
    const std::string widened = passes > 1 ? " widened to" : "";
    print_line(out, std::string("          ") + (utf8 ? "±" : "+-") +
                        ": the spread of the median, its 95% confidence interval" + widened);
    print_line(out, std::string("          ") + (passes > 1 ? "take in the medians of the passes; " : "") +
                        (utf8 ? "┌└" : ",'") + " joins rows whose spreads overlap");

    // Taken over every section at once; a scale for each section would make equal bars mean
    // different times.
    const Scale scale = scale_of(report.figures);
    const std::string scale_text = decade(scale.low_exponent, utf8) + ".." + decade(scale.high_exponent, utf8);
    std::fprintf(out, "\n");
    // These widths must match those of the rows printed below, or the headings drift off their
    // columns.
    print_line(out, std::string(label_width, ' ') + padded_left("median", figure_width + 1) +
                        padded_left(utf8 ? "±" : "+-", spread_width + 1) + padded_left("p99", figure_width + 1) +
                        padded_left("min", figure_width + 1) + " " + scale_text);
    std::size_t tied_rows = 0, tied_fewest = 0;  // rows that share a rank, and their fewest samples
    // Fixes the order of the sections. A figure is printed only if its pair of measure and threads
    // is listed here, so a new Measure needs an entry as well as a title in section_title.
    const std::pair<Measure, bool> sections[] = {
        {Measure::round_trip, false}, {Measure::round_trip, true}, {Measure::throughput, false}, {Measure::operation, false}};
    for (const auto& [measure, threads] : sections) {
        // Pointers into report.figures, which stays unchanged throughout the call.
        std::vector<const Figure*> rows, skipped;
        for (const auto& figure : report.figures)
            if (figure.measure == measure && figure.threads == threads)
                (figure.skipped.empty() ? rows : skipped).push_back(&figure);
        if (rows.empty() && skipped.empty())
            continue;
        // Built in the order of rows, so that an index into the summaries also picks the right
        // figure from rows.
        std::vector<Summary> summaries;
        for (const Figure* figure : rows)
            summaries.push_back(figure->summary);
        const std::vector<Ranked> ranked = rank_by_median(summaries);
        std::fprintf(out, "\n");
        // The heading splits the label column as its rows do, 21 columns of name and 9 of rate,
        // which puts "rate" above the rates.
        if (measure == Measure::throughput)
            print_line(out, padded_right(section_title(measure, threads), label_width - rate_width) +
                                padded_left("rate", rate_width) + "  (times per message)");
        else
            print_line(out, section_title(measure, threads));
        for (std::size_t i = 0; i < ranked.size(); ++i) {
            const Figure* figure = rows[ranked[i].index];
            if (ranked[i].tied > 1) {
                ++tied_rows;
                tied_fewest = tied_fewest == 0 ? figure->summary.samples : std::min(tied_fewest, figure->summary.samples);
            }
            std::string label = tie_mark(ranked, i, utf8) + " " + figure_label(*figure);
            if (measure == Measure::throughput)
                label = padded_right(label, label_width - rate_width) + padded_left(rate(figure->bytes_per_s), rate_width);
            print_line(out, padded_right(label, label_width) +
                                padded_left(duration(figure->summary.median_ns, utf8), figure_width + 1) +
                                padded_left(spread(figure->summary, utf8), spread_width + 1) +
                                padded_left(duration(figure->summary.p99_ns, utf8), figure_width + 1) +
                                padded_left(duration(figure->summary.min_ns, utf8), figure_width + 1) + " " +
                                bar(*figure, scale, utf8));
        }
        // Skipped figures follow the ranked rows and carry no rank. Their reason wraps to the 49
        // columns right of the label, and the label stands on the first line only, with two blanks
        // in place of the tie mark and its space.
        for (const Figure* figure : skipped) {
            const auto reason = wrapped("not measured: " + figure->skipped, 80 - label_width - 1);
            for (std::size_t i = 0; i < reason.size(); ++i)
                print_line(out, padded_right(i == 0 ? "  " + figure_label(*figure) : "", label_width) + " " + reason[i]);
        }
    }
    // Printed once for the whole table, with the bracketed rows of all sections added up.
    if (tied_rows > 0)
        print_tie_note(out, tied_rows, tied_fewest, report.quick, utf8);
}
