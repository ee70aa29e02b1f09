// timeline: draws who blocked and who woke whom, from strace recordings of the suite's
// programs. See usage() for the command line and the recording it expects.
#include "chart.hpp"
#include "chart_objects.hpp"
#include "output_file.hpp"
#include "page_html.hpp"
#include "recording.hpp"
#include "start_state.hpp"
#include "timeline.hpp"
#include "trace_json.hpp"
#include "trace_parser.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <exception>
#include <new>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

// Kept apart from the longer help because usage_error prints it alone, on standard error.
constexpr std::string_view usage_line =
    "usage: timeline [--width N] [--ascii | --unicode] [--json FILE] [--html FILE]\n"
    "                [--text FILE] [--played] [--start-state FILE] TRACE...\n"
    "       timeline --snapshot FILE\n";

// Ends in the middle of the help: parse_options prints the recording command right after the last
// two spaces, which indent it, and then options_text.
constexpr std::string_view description = R"(
Draws one lane per traced process, time running down the page: the calls that
matter to the lesson, a bar beside each call that waited, and arrows from the
call that released a wait to the call it released (write -> read, open <-> open
of a FIFO, msgsnd -> msgrcv, connect -> accept, semop -> semop, the last
writer's close or exit -> read returning 0, a child's exit -> wait), from fork
to the child, and from kill or a timer to the signal delivered. What a call
found already there, without waiting, is drawn dotted (.> or ┄▶): handed over
through the kernel. What came from outside the traced processes says where
from: a line you typed, Ctrl-C, a sender that was not traced.

Record each partner into its own TRACE file (any number of processes per file):
  )";

// The width range is written out by hand here, while parse_options checks min_chart_width and
// max_chart_width, so a change to those must be repeated in this text.
constexpr std::string_view options_text = R"(

  --width N    columns to fill, 40 to 1000 (default: the terminal's, else 80)
  --ascii      plain ASCII without colour, even on a terminal
  --unicode    box-drawing characters even when the output is not a terminal
  --json FILE  also write the run in the trace-event format (Perfetto UI,
               chrome://tracing)
  --html FILE  also write a page for any browser: lanes of processes and kernel
               objects, hover, zoom and a step control; self-contained, nothing
               fetched
  --text FILE  also save the chart as plain text, without colour
  --played     the tour played the lesson: what was read from a terminal and its
               keys were the tour's ("the tour typed"), not a learner's
  --snapshot FILE  write what the System V queues and semaphore sets hold now
               into a new FILE, and end: take it before recording
  --start-state FILE  start the queues and semaphore sets from the state that
               --snapshot wrote, instead of counting them from their first
               traced use
  --strace-options  print the recording's strace options, one a line, and end
  --help       show this text

On a terminal, with NO_COLOR unset, the chart uses box-drawing characters and
colour. Lines it cannot read are skipped, and counted on standard error with the
first few. The files of --text, --json and --html are written only as regular
files: a symbolic link by that name, a FIFO or a device is refused and left as
it was. Exit status: 0 when the chart was drawn, 1 when a file could not be
read or written or no event could be read from the traces, 2 for a wrong command
line.
)";

// An empty string means that the option was not given, so an empty file name on the command line
// counts as no option at all.
struct Options {
    // Left unset rather than filled with a default, because the default depends on whether the
    // output is a terminal, which main finds out.
    std::optional<int> width;
    bool ascii = false, unicode = false, played = false;
    std::string json, text, html, snapshot, start_state;
    std::vector<std::string> traces;
};

// Never returns, which lets parse_options call it in the middle of a check and go on as if the
// check had passed. Status 2 is kept for a wrong command line; failures caught in main give 1.
[[noreturn]] void usage_error(const std::string& message)
{
    std::cerr << "timeline: " << message << "\n" << usage_line;
    std::exit(2);
}

// Reads the arguments from left to right, and may end the program itself for help or an error. A
// repeated option keeps its last value, while traces add up in the order given. Rules that involve
// several options are checked after the loop, so their order on the command line does not matter.
Options parse_options(int argc, char** argv)
{
    Options options;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        // Moves i on to the value, so the loop does not see it again as an argument. Whatever
        // comes next is taken, even if it starts with a dash: "--json --html" names a file
        // "--html".
        const auto value = [&]() -> std::string {
            if (i + 1 >= args.size())
                usage_error(std::string(arg) + " needs a value");
            return std::string(args[++i]);
        };
        // Acts at once, so what follows it is not checked, but a mistake before it is still
        // reported first.
        if (arg == "--help" || arg == "-h") {
            std::cout << usage_line << description << timeline::recording_command() << options_text;
            std::exit(0);
        } else if (arg == "--strace-options") {
            for (const std::string_view option : timeline::strace_options)
                std::cout << option << "\n";
            std::exit(0);
        } else if (arg == "--width") {
            const std::string text = value();
            int width = 0;
            const auto parsed = std::from_chars(text.data(), text.data() + text.size(), width);
            // from_chars stops at the first character that does not fit, so "80x" would pass as 80
            // without the test that the whole text was used. A number too large for an int is
            // refused through ec.
            if (parsed.ec != std::errc() || parsed.ptr != text.data() + text.size())
                usage_error("--width takes a number of columns, not " + text);
            if (width < timeline::min_chart_width || width > timeline::max_chart_width)
                usage_error("--width takes " + std::to_string(timeline::min_chart_width) + " to " +
                            std::to_string(timeline::max_chart_width) + " columns, not " + text);
            options.width = width;
        } else if (arg == "--ascii") {
            options.ascii = true;
        } else if (arg == "--unicode") {
            options.unicode = true;
        } else if (arg == "--json") {
            options.json = value();
        } else if (arg == "--html") {
            options.html = value();
        } else if (arg == "--text") {
            options.text = value();
        } else if (arg == "--played") {
            options.played = true;
        } else if (arg == "--snapshot") {
            options.snapshot = value();
        } else if (arg == "--start-state") {
            options.start_state = value();
        } else if (arg == "--") {
            // Everything after "--" is a trace, which allows file names that begin with a dash.
            options.traces.insert(options.traces.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
            break;
        } else if (arg.starts_with("-") && arg.size() > 1) {
            // A lone "-" is not an option: the size test lets it through to the traces.
            usage_error("unknown option " + std::string(arg));
        } else {
            options.traces.emplace_back(arg);
        }
    }
    if (!options.snapshot.empty()) {
        // The two arguments must be the option and its file. "--played --snapshot FILE" makes
        // three and is refused, though it names no trace.
        if (!options.traces.empty() || args.size() != 2)
            usage_error("--snapshot takes no other option and no trace");
        return options;
    }
    if (options.traces.empty())
        usage_error("no trace file given");
    if (options.ascii && options.unicode)
        usage_error("--ascii and --unicode exclude each other");
    return options;
}

int terminal_width()
{
    winsize size{};
    // A terminal may report 0 columns when it does not know its size, and then 80 is used. A real
    // width is brought into the chart's range, where the same number given to --width would be
    // refused.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return std::clamp<int>(size.ws_col, timeline::min_chart_width, timeline::max_chart_width);
    return 80;
}

// Says how many lines could not be read, and why for the first few.
void report_skipped(const timeline::Trace& trace, const std::vector<std::string>& paths)
{
    if (trace.skipped == 0)
        return;
    std::cerr << "timeline: skipped " << trace.skipped << " of " << trace.lines
              << " lines it could not read; the first:\n";
    for (const timeline::SkippedLine& line : trace.first_skipped)
        std::cerr << "  " << paths[static_cast<std::size_t>(line.file)] << ":" << line.line << ": " << line.why << "\n";
}

}  // namespace

// Works in a fixed order: options, then the snapshot or the traces, the matching, the opening of
// the output files, the chart on standard output, and last the files. A failure thrown along the
// way ends with status 1, and output already written by then stays written.
int main(int argc, char** argv)
{
    const Options options = parse_options(argc, argv);
    const bool terminal = isatty(STDOUT_FILENO) == 1;
    // Being set is enough, even to an empty value.
    const bool no_colour = std::getenv("NO_COLOR") != nullptr;
    try {
        if (!options.snapshot.empty()) {
            timeline::write_start_state(options.snapshot, timeline::read_system_state());
            return 0;
        }
        // Declared before run, so the state that run is given a pointer to is destroyed after it.
        std::optional<timeline::StartState> start;
        if (!options.start_state.empty())
            start = timeline::read_start_state(options.start_state);
        timeline::Trace trace = timeline::read_traces(options.traces);
        // Comes before the test for no events, so that a trace in which no line could be read
        // still shows why, and before the trace is moved into run.
        report_skipped(trace, options.traces);
        if (trace.events.empty()) {
            std::cerr << "timeline: no event could be read from the trace" << (options.traces.size() > 1 ? "s" : "")
                      << "; record with the options that `timeline --strace-options` prints:\n  "
                      << timeline::recording_command() << "\n";
            return 1;
        }
        const timeline::Timeline run(std::move(trace), start ? &*start : nullptr);
        timeline::ChartOptions chart;
        chart.width = options.width.value_or(terminal ? terminal_width() : 80);
        // --unicode holds even for a pipe or with NO_COLOR set, but it does not bring colour:
        // piped output with --unicode has box-drawing characters and no colour.
        chart.unicode = options.unicode || (terminal && !no_colour && !options.ascii);
        chart.colour = terminal && !no_colour && !options.ascii;
        chart.keyboard = options.played ? timeline::words::Keyboard::tour : timeline::words::Keyboard::learner;
        // Every file is opened before anything is drawn: one that is not to be written (a
        // link planted by its name, a FIFO) ends the run before the chart.
        std::optional<timeline::OutputFile> text, json, html;
        if (!options.text.empty())
            text.emplace(options.text);
        if (!options.json.empty())
            json.emplace(options.json);
        if (!options.html.empty())
            html.emplace(options.html);
        // Rendered once, with the chart's own width and characters, and used again below for the
        // text file.
        const std::string objects = timeline::render_object_lines(run, chart.width, chart.unicode);
        timeline::write_chart(run, chart, std::cout);
        std::cout << objects << std::flush;
        // The flush just before makes this test meaningful: output still in the buffer could fail
        // later, for example on a full disk, with the exit status already decided.
        if (!std::cout)
            throw std::runtime_error("cannot write the chart to standard output");
        if (text) {
            // Only colour is turned off. The characters stay those of the chart, so a text file
            // saved from a run on a terminal can hold box-drawing characters.
            chart.colour = false;
            timeline::write_chart(run, chart, text->stream());
            text->stream() << objects;
            // Reached only when writing has thrown nothing; an exception skips the finish of this
            // file and of those after it.
            text->finish();
        }
        if (json) {
            timeline::write_json(run, json->stream(), chart.keyboard);
            json->finish();
        }
        if (html) {
            html->stream() << timeline::render_page(run, chart.keyboard);
            html->finish();
        }
    } catch (const std::bad_alloc&) {
        // bad_alloc is itself a std::exception, so its handler has to stand before the general one
        // to be chosen.
        std::cerr << "timeline: out of memory\n";
        return 1;
    } catch (const std::exception& error) {
        std::cerr << "timeline: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
