/*
 * Writes a report as one JSON object to a stdio stream, in a fixed order. Small helpers turn
 * single values into JSON text, and print_json sets them between hand-written keys, commas and
 * brackets, so a new field must keep that punctuation right. Values that are unknown or do not
 * apply come out as null. The figures are first sorted into two strings, measured and skipped,
 * because their arrays are printed one after the other at the end.
 */
#include "render.hpp"

#include <cmath>

namespace {

// A JSON string: the text with quotes, backslashes and control characters escaped.
std::string quoted(const std::string& text)
{
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Nanoseconds to a tenth: more would be noise.
std::string number(double value)
{
    char text[40];
    // Rounding first sends halves away from zero: 0.25 becomes 2.5, then 3, and prints as 0.3,
    // where "%.1f" alone would print the exact tie as 0.2.
    std::snprintf(text, sizeof text, "%.1f", std::round(value * 10) / 10);
    return text;
}

// Joins the values with commas but adds no brackets, so an empty vector gives an empty text and
// the caller's brackets make it []. An empty text marks the first element, which works because
// number() never returns an empty one.
std::string numbers(const std::vector<double>& values)
{
    std::string text;
    for (double value : values)
        text += (text.empty() ? "" : ", ") + number(value);
    return text;
}

// These names are part of the output format: a program that reads the JSON matches on them, so
// renaming one changes the format.
const char* measure_name(Measure measure)
{
    switch (measure) {
    case Measure::round_trip: return "round_trip";
    case Measure::throughput: return "throughput";
    case Measure::operation: return "operation";
    }
    return "";
}

// A load average to a hundredth, as /proc/loadavg gives it.
std::string number2(double value)
{
    char text[40];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
}

const char* how_name(CpuChoice::How how)
{
    switch (how) {
    case CpuChoice::How::least_busy: return "least_busy";
    case CpuChoice::How::one_idle: return "one_idle";
    case CpuChoice::How::all_busy: return "all_busy";
    case CpuChoice::How::given: return "given";
    case CpuChoice::How::none_asked: return "none_asked";
    case CpuChoice::How::first_allowed: return "first_allowed";
    }
    return "";
}

// CPU 0 is a real CPU and prints as 0; only negative numbers, the mark for "not pinned", become
// null.
std::string optional_cpu(int cpu) { return cpu < 0 ? "null" : std::to_string(cpu); }

}  // namespace

void print_json(const Report& report, std::FILE* out)
{
    // The strings made by quoted() live until the end of the whole call, so their c_str() pointers
    // are still valid while fprintf reads them. The same holds for the calls below.
    std::fprintf(out, "{\n  \"cpu_model\": %s,\n  \"machine\": %s,\n  \"cpus_online\": %d,\n  \"kernel_release\": %s,\n",
                 quoted(report.cpu_model).c_str(), quoted(report.machine).c_str(), report.cpus_online,
                 quoted(report.kernel).c_str());
    std::fprintf(out, "  \"date\": %s,\n  \"quick\": %s,\n  \"pause_us\": %ld,\n", quoted(report.date).c_str(),
                 report.quick ? "true" : "false", report.pause_us);
    const CpuChoice& cpus = report.cpus;
    if (!cpus.pinned())
        std::fprintf(out, "  \"pinning\": null,\n");
    else
        std::fprintf(out, "  \"pinning\": {\"measuring_cpu\": %s, \"partner_cpu\": %s, \"same_cpu\": %s},\n",
                     optional_cpu(cpus.measuring_cpu).c_str(), optional_cpu(cpus.partner_cpu).c_str(),
                     cpus.measuring_cpu == cpus.partner_cpu ? "true" : "false");
    std::string allowed, idle;
    for (int cpu : cpus.allowed)
        allowed += (allowed.empty() ? "" : ", ") + std::to_string(cpu);
    // The std::string around the first choice is needed: without it two character pointers would
    // be added, which does not compile.
    for (const auto& [cpu, share] : cpus.idle)
        idle += std::string(idle.empty() ? "" : ", ") + "{\"cpu\": " + std::to_string(cpu) + ", \"idle\": " + number2(share) + "}";
    // The name from how_name goes in unescaped because it is one of the fixed words above, while
    // the reason is free text and needs quoted(). With no idle shares the field is null, not an
    // empty array.
    std::fprintf(out,
                 "  \"cpu_choice\": {\"how\": \"%s\", \"reason\": %s, \"allowed\": [%s], \"idle_before_run\": %s, "
                 "\"idle_enough\": %s},\n",
                 how_name(cpus.how), quoted(why_these_cpus(cpus)).c_str(), allowed.c_str(),
                 cpus.idle.empty() ? "null" : ("[" + idle + "]").c_str(), number2(idle_enough).c_str());
    std::fprintf(out, "  \"trusted\": %s,\n  \"distrust\": %s,\n", report.trust.trusted ? "true" : "false",
                 report.trust.trusted ? "null" : quoted(report.trust.why()).c_str());
    const auto optional_text = [](const std::string& text) { return text.empty() ? std::string("null") : quoted(text); };
    // A load of 0 is a valid reading and prints as 0.00; a negative one, such as the -1
    // load_average() returns on failure, becomes null.
    const auto optional_load = [](double load) { return load < 0 ? std::string("null") : number2(load); };
    std::fprintf(out, "  \"load_average\": {\"start\": %s, \"end\": %s},\n", optional_load(report.load_start).c_str(),
                 optional_load(report.load_end).c_str());
    std::fprintf(out, "  \"cpu_governor\": %s,\n  \"virtual_machine\": %s,\n", optional_text(report.governor).c_str(),
                 optional_text(report.virtual_machine).c_str());
    std::fprintf(out, "  \"clock\": {\"source\": \"CLOCK_MONOTONIC\", \"reading_ns\": %s, \"subtracted\": true},\n",
                 number(report.reading_cost_ns).c_str());
    std::string results, skipped;
    for (const auto& figure : report.figures) {
        // The fields shared by measured and skipped figures. For a single operation "between" is
        // null whatever the threads flag says, since that test comes first; a size of 0 means the
        // figure has none.
        std::string common = "\"mechanism\": " + quoted(figure.mechanism) +
                             ", \"variant\": " + (figure.variant.empty() ? "null" : quoted(figure.variant)) +
                             ", \"measure\": \"" + measure_name(figure.measure) + "\"" +
                             ", \"between\": " +
                             (figure.measure == Measure::operation ? "null"
                              : figure.threads                     ? "\"threads\""
                                                                   : "\"processes\"") +
                             ", \"bytes\": " + (figure.bytes == 0 ? "null" : std::to_string(figure.bytes));
        // A figure with a reason goes only into the skipped array; the continue keeps its summary,
        // which holds no measurement, out of the results.
        if (!figure.skipped.empty()) {
            skipped += std::string(skipped.empty() ? "" : ",\n") + "    {" + common + ", \"reason\": " +
                       quoted(figure.skipped) + ", \"failed\": " + (figure.failed ? "true" : "false") + "}";
            continue;
        }
        const Summary& s = figure.summary;
        // The element stays without its closing brace until it is added to results, so that a
        // throughput figure can still append its own fields.
        std::string element = "    {" + common + ", \"median_ns\": " + number(s.median_ns) +
                              ", \"mean_ns\": " + number(s.mean_ns) + ", \"p99_ns\": " + number(s.p99_ns) +
                              ", \"min_ns\": " + number(s.min_ns) +
                              ", \"q1_ns\": " + number(s.q1_ns) + ", \"q3_ns\": " + number(s.q3_ns) +
                              ", \"median_ci95_ns\": [" + number(s.median_low_ns) + ", " + number(s.median_high_ns) + "]" +
                              ", \"spread_ns\": [" + number(s.spread_low_ns) + ", " + number(s.spread_high_ns) + "]" +
                              ", \"pass_medians_ns\": [" + numbers(s.pass_medians_ns) + "]" +
                              ", \"samples\": " + std::to_string(s.samples);
        if (figure.measure == Measure::throughput)
            element += ", \"bytes_per_s\": " + std::to_string(std::llround(figure.bytes_per_s)) +
                       ", \"messages_per_sample\": " + std::to_string(figure.batch);
        results += std::string(results.empty() ? "" : ",\n") + element + "}";
    }
    // With nothing skipped, the three inserted texts are empty and the array prints as [] on one
    // line. Otherwise they put the elements on lines of their own. This last field has no comma
    // after it and is followed by the brace that closes the object.
    std::fprintf(out, "  \"results\": [\n%s\n  ],\n  \"skipped\": [%s%s%s]\n}\n", results.c_str(),
                 skipped.empty() ? "" : "\n", skipped.c_str(), skipped.empty() ? "" : "\n  ");
}
