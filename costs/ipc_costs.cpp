// ipc_costs: what each facility of the suite costs on this machine.
//
// Run alone:  ipc_costs [--quick] [--json] [--cpus A,B] [--samples N]
// Measures round trips of 80 bytes and 4 KiB between two processes and between two threads
// (pipes, FIFOs, a message queue, a socket pair and a named socket, semaphores, signals),
// one-way throughput, and single operations (a null system call, fork, fork+exec, a thread,
// a FIFO open, System V creation), then prints a table with a bar per figure, or JSON.
// Everything it makes lives in a private temporary directory (or has a key formed from it)
// and is removed at the end, also when it is interrupted.
#include "machine.hpp"
#include "measure.hpp"
#include "render.hpp"
#include "scratch.hpp"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <limits.h>
#include <sched.h>
#include <string_view>
#include <unistd.h>

namespace {

constexpr const char* usage_text =
    "usage: ipc_costs [--quick] [--json] [--cpus A,B] [--samples N]\n"
    "Measures what each facility costs on this machine: round trips of 80 bytes and 4 KiB\n"
    "between two processes and between two threads, one-way throughput, and single\n"
    "operations; each figure is the median, 99th percentile and minimum of its samples,\n"
    "taken after a warm-up, with the clock's own cost taken off.\n"
    "  --quick       at most about 3 seconds in all (the default run takes about 15)\n"
    "  --json        print one JSON object instead of the table\n"
    "  --cpus A,B    run the measuring side on CPU A and its partner on CPU B (A may be B)\n"
    "  --samples N   at most N samples per figure, for tests that need a short run; few\n"
    "                samples make the 99th percentile little more than the maximum\n"
    "  -h, --help    print this text\n";

struct Options {
    bool quick = false;
    bool json = false;
    int measuring_cpu = -1, partner_cpu = -1;
    std::size_t max_samples = 50000;
};

[[noreturn]] void usage_error(const std::string& message)
{
    std::fprintf(stderr, "ipc_costs: %s\n%s", message.c_str(), usage_text);
    std::exit(2);
}

bool parse_number(std::string_view text, long& value)
{
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return false;
    value = std::strtol(std::string(text).c_str(), nullptr, 10);
    return true;
}

// A CPU this process may run on, or a usage error.
int usable_cpu(std::string_view text)
{
    long cpu = 0;
    if (!parse_number(text, cpu))
        usage_error("--cpus takes two CPU numbers, A,B");
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) != 0 || cpu >= CPU_SETSIZE ||
        !CPU_ISSET(static_cast<std::size_t>(cpu), &allowed))
        usage_error("CPU " + std::string(text) + " is not one this process may run on (taskset -p shows which)");
    return static_cast<int>(cpu);
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            std::exit(0);
        } else if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--cpus" || arg == "--samples") {
            if (i + 1 == argc)
                usage_error(std::string(arg) + " needs a value");
            const std::string_view value = argv[++i];
            if (arg == "--samples") {
                long samples = 0;
                if (!parse_number(value, samples) || samples < 1)
                    usage_error("--samples takes a positive number");
                options.max_samples = static_cast<std::size_t>(samples);
            } else {
                const auto comma = value.find(',');
                if (comma == std::string_view::npos)
                    usage_error("--cpus takes two CPU numbers, A,B");
                options.measuring_cpu = usable_cpu(value.substr(0, comma));
                options.partner_cpu = usable_cpu(value.substr(comma + 1));
            }
        } else {
            usage_error("unknown argument '" + std::string(arg) + "'");
        }
    }
    return options;
}

// The tiny program fork_exec runs lies beside this one.
std::string exec_target()
{
    char self[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "ipc_costs_nop";
    std::string path(self, static_cast<std::size_t>(n));
    return path.substr(0, path.rfind('/') + 1) + "ipc_costs_nop";
}

// One line on a terminal's standard error saying what is being measured, rewritten in place.
void show_progress(std::size_t done, std::size_t all, const Figure& figure)
{
    std::string what = figure_label(figure);
    if (figure.measure == Measure::round_trip)
        what += figure.threads ? ", threads" : ", processes";
    else if (figure.measure == Measure::throughput)
        what += ", throughput";
    std::fprintf(stderr, "\r\033[Kipc_costs: measuring %zu/%zu: %s", done + 1, all, what.c_str());
}

}  // namespace

int main(int argc, char** argv)
{
    const Options options = parse(argc, argv);
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    if (!scratch::begin()) {
        std::fprintf(stderr, "ipc_costs: cannot make a private temporary directory: %s\n", std::strerror(errno));
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);  // a writer whose reader has gone gets EPIPE, and stops
    pin_to(options.measuring_cpu);

    Context context;
    context.measuring_cpu = options.measuring_cpu;
    context.partner_cpu = options.partner_cpu;
    context.exec_target = exec_target();
    context.samples.reserve(options.max_samples);

    std::vector<Job> jobs;
    add_exchange_jobs(jobs);
    add_operation_jobs(jobs);

    // The time of the whole run is shared out evenly among the figures still to take, so a
    // figure that overran shortens the rest and the run keeps to its bound. Measuring gets 13 s
    // (--quick: 2.2 s) of the 15 s (3 s), the rest is for start-up and the last figure's
    // overrun. A tenth of each share is warm-up.
    const std::int64_t start = now_ns();
    const std::int64_t budget = options.quick ? 2'200'000'000 : 13'000'000'000;
    const double reading_cost = measure_reading_cost();
    const bool progress = isatty(STDERR_FILENO) == 1;
    Report report;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Job& job = jobs[i];
        if (progress)
            show_progress(i, jobs.size(), job.figure);
        const std::int64_t now = now_ns();
        const std::int64_t share = std::max<std::int64_t>(
            (start + budget - now) / static_cast<std::int64_t>(jobs.size() - i), 5'000'000);
        Plan plan;
        plan.warmup_end = now + share / 10;
        plan.deadline = now + share;
        plan.hard_stop = now + 2 * share;
        plan.max_samples = options.max_samples;
        plan.min_samples = std::min<std::size_t>(10, options.max_samples);
        plan.reading_cost = reading_cost;
        job.figure.skipped = job.run(context, plan);
        if (job.figure.skipped.empty() && context.samples.empty())
            job.figure.skipped = "no sample was taken";
        if (job.figure.skipped.empty()) {
            job.figure.summary = summarize(context.samples);
            if (job.figure.measure == Measure::throughput)
                job.figure.bytes_per_s = static_cast<double>(job.figure.bytes) * 1e9 / job.figure.summary.median_ns;
        }
        report.figures.push_back(job.figure);
    }
    scratch::finish();
    if (progress)
        std::fputs("\r\033[K", stderr);

    report.cpu_model = cpu_model();
    report.machine = machine_type();
    report.kernel = kernel_release();
    report.date = utc_now();
    report.cpus_online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    report.measuring_cpu = options.measuring_cpu;
    report.partner_cpu = options.partner_cpu;
    report.reading_cost_ns = reading_cost;
    report.quick = options.quick;
    if (options.json)
        print_json(report, stdout);
    else
        print_table(report, utf8, stdout);
    return 0;
}
