// ipc_costs: what each facility of the suite costs on this machine.
//
// Run alone:  ipc_costs [--quick] [--json] [--cpus A,B|none] [--samples N] [--pause US]
// Measures round trips of 80 bytes and 4 KiB between two processes and between two threads
// (pipes, FIFOs, a message queue, a socket pair and a named socket, semaphores, signals),
// one-way throughput, and single operations (a null system call, fork, fork+exec, a thread,
// a FIFO open, System V creation), then prints a table with a bar per figure, or JSON.
// Everything it makes lives in a private temporary directory (or has a key formed from it)
// and is removed at the end, also when a signal ends it (it then dies of that signal). A figure whose partner dies or
// cannot start ends within about a second, is told on standard error, and the run ends with
// status 1 after showing the others; so does a run whose output could not be written.
#include "cpu_choice.hpp"
#include "machine.hpp"
#include "patience.hpp"
#include "measure.hpp"
#include "render.hpp"
#include "scratch.hpp"
#include "trust.hpp"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <ctime>
#include <vector>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <limits.h>
#include <pthread.h>
#include <sched.h>
#include <string_view>
#include <unistd.h>

namespace {

// The longest pause between samples: a tenth of a second.
constexpr long longest_pause_us = 100'000;

// The most samples a figure keeps: 8 MB of them. More would add nothing a learner can see,
// and a huge number would only exhaust memory.
constexpr long most_samples = 1'000'000;

constexpr const char* usage_text =
    "usage: ipc_costs [--quick] [--json] [--cpus A,B|none] [--samples N] [--pause US]\n"
    "Measures what each facility costs on this machine: round trips of 80 bytes and\n"
    "4 KiB between two processes and between two threads, one-way throughput, and\n"
    "single operations; each figure is the median, 99th percentile and minimum of its\n"
    "samples, taken after a warm-up in 4 passes over all figures (--quick: 3), with\n"
    "the clock's own cost taken off, and its spread: the 95% confidence interval of\n"
    "the median, widened to take in the medians of the passes.\n"
    "  --quick       about 3 seconds in all (the default run takes about 13)\n"
    "  --json        print one JSON object instead of the table\n"
    "  --cpus A,B    run the measuring side on CPU A and its partner on CPU B (A may\n"
    "                be B); by default the two least busy CPUs this process may use\n"
    "                (taskset -p shows them), or none when all are busy\n"
    "  --cpus none   leave both sides to the scheduler\n"
    "  --samples N   at most N samples per figure (1 to 1000000), for tests that need\n"
    "                a short run; few samples make the 99th percentile little more\n"
    "                than the maximum\n"
    "  --pause US    sleep US microseconds (1 to 100000) after every sample, as\n"
    "                tools that pace their hand-offs do: for comparing with them\n"
    "  -h, --help    print this text\n";

struct Options {
    bool quick = false;
    bool json = false;
    CpuRequest cpus;
    std::size_t max_samples = 50000;
    long pause_us = 0;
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

cpu_set_t allowed_cpus()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    sched_getaffinity(0, sizeof allowed, &allowed);
    return allowed;
}

// A CPU this process may run on, or a usage error.
int usable_cpu(std::string_view text)
{
    long cpu = 0;
    if (!parse_number(text, cpu))
        usage_error("--cpus takes two CPU numbers, A,B, or none");
    const cpu_set_t allowed = allowed_cpus();
    if (cpu >= CPU_SETSIZE || !CPU_ISSET(static_cast<std::size_t>(cpu), &allowed))
        usage_error("CPU " + std::string(text) + " is not one this process may run on (taskset -p shows which)");
    return static_cast<int>(cpu);
}

// The CPUs this process may run on, in order.
std::vector<int> allowed_cpu_list()
{
    const cpu_set_t allowed = allowed_cpus();
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(static_cast<std::size_t>(cpu), &allowed))
            cpus.push_back(cpu);
    return cpus;
}

// Where the two sides run: /proc/stat read twice, a quarter of a second apart, says how busy
// each allowed CPU is (long enough for a tick-based count of 100 Hz to hold 25 ticks a CPU,
// short against the run). The sleep goes on to its end through any signal that does not end
// the run.
CpuChoice chosen_cpus(const CpuRequest& request)
{
    const std::string before = small_file("/proc/stat");
    const std::int64_t until = now_ns() + 250'000'000;
    for (std::int64_t left; (left = until - now_ns()) > 0;) {
        const timespec pause{static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
        nanosleep(&pause, nullptr);
    }
    return choose_cpus(request, before, small_file("/proc/stat"), allowed_cpu_list());
}

Options parse(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            std::fputs(usage_text, stdout);
            std::exit(std::fflush(stdout) == 0 && std::ferror(stdout) == 0 ? 0 : 1);
        } else if (arg == "--quick") {
            options.quick = true;
        } else if (arg == "--json") {
            options.json = true;
        } else if (arg == "--cpus" || arg == "--samples" || arg == "--pause") {
            if (i + 1 == argc)
                usage_error(std::string(arg) + " needs a value");
            const std::string_view value = argv[++i];
            if (arg == "--samples") {
                long samples = 0;
                if (!parse_number(value, samples) || samples < 1 || samples > most_samples)
                    usage_error("--samples takes a number from 1 to " + std::to_string(most_samples));
                options.max_samples = static_cast<std::size_t>(samples);
            } else if (arg == "--pause") {
                if (!parse_number(value, options.pause_us) || options.pause_us < 1 || options.pause_us > longest_pause_us)
                    usage_error("--pause takes a number of microseconds from 1 to " + std::to_string(longest_pause_us));
            } else if (value == "none") {
                options.cpus.kind = CpuRequest::Kind::none;
            } else {
                const auto comma = value.find(',');
                if (comma == std::string_view::npos)
                    usage_error("--cpus takes two CPU numbers, A,B, or none");
                options.cpus.kind = CpuRequest::Kind::given;
                options.cpus.measuring_cpu = usable_cpu(value.substr(0, comma));
                options.cpus.partner_cpu = usable_cpu(value.substr(comma + 1));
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

// A figure for people: its label and what it is between ("pipe 80 B, processes").
std::string figure_title(const Figure& figure)
{
    std::string what = figure_label(figure);
    if (figure.measure == Measure::round_trip)
        what += figure.threads ? ", threads" : ", processes";
    else if (figure.measure == Measure::throughput)
        what += ", throughput";
    return what;
}

// One line on a terminal's standard error saying what is being measured, rewritten in place.
void show_progress(std::size_t done, std::size_t all, const Figure& figure)
{
    std::fprintf(stderr, "\r\033[Kipc_costs: measuring %zu/%zu: %s", done + 1, all, figure_title(figure).c_str());
}

// Every signal the run uses, set up before anything is made: the clean-up on every signal
// that ends it (scratch.hpp lists them; those inherited ignored stay ignored), SIGUSR1 for the
// signal figures, SIGALRM to bound every wait (unblocked, should it come blocked from the
// parent: it is the run's own); a SIGUSR1 or SIGALRM from outside ends the run too. SIGPIPE is
// one of those that end it, but not the kernel's for the run's own write to a reader that has
// gone: that write fails with EPIPE, and the writer stops.
void set_up_signals()
{
    scratch::handle_ending_signals();
    handle_pings();
    handle_ticks();
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
}

// Takes every figure; failures are told on standard error as they happen.
std::vector<Figure> measure_all(const Options& options, const CpuChoice& cpus, double reading_cost, bool& any_failed)
{
    Context context;
    context.measuring_cpu = cpus.measuring_cpu;
    context.partner_cpu = cpus.partner_cpu;
    context.exec_target = exec_target();
    context.samples.reserve(options.max_samples);

    std::vector<Job> jobs;
    add_exchange_jobs(jobs);
    add_operation_jobs(jobs, context.exec_target);

    // Every figure is taken in passes over all of them (4, --quick 3), and its samples are
    // pooled. Load that comes and goes while the run lasts then falls on every figure alike,
    // not on the few measured while it lasted; and the medians of the passes show how far a
    // figure moves with that load, which its confidence interval, from samples taken within
    // a fraction of a second, cannot: they widen its spread (summarize).
    const std::size_t passes = options.quick ? 3 : 4;
    std::vector<std::size_t> runnable;
    for (std::size_t i = 0; i < jobs.size(); ++i)
        if (jobs[i].run)
            runnable.push_back(i);
    std::vector<std::vector<double>> pooled(jobs.size()), pass_medians(jobs.size());
    std::vector<std::size_t> batches(jobs.size());

    // The time of the whole run is shared out evenly among the shares still to take, so a
    // figure that overran shortens the rest and the run keeps to its bound. Measuring gets 13 s
    // (--quick: 2.2 s), the rest is for start-up and the last figure's overrun. A tenth of each
    // share is warm-up.
    const std::int64_t start = now_ns();
    const std::int64_t budget = options.quick ? 2'200'000'000 : 13'000'000'000;
    const bool progress = isatty(STDERR_FILENO) == 1;
    std::size_t shares_left = passes * runnable.size();
    for (std::size_t pass = 0; pass < passes; ++pass) {
        for (std::size_t k = 0; k < runnable.size(); ++k, --shares_left) {
            const std::size_t i = runnable[k];
            Figure& figure = jobs[i].figure;
            // What is left of --samples, shared among the passes left; a figure that failed
            // is not taken again.
            const std::size_t wanted = (options.max_samples - pooled[i].size() + passes - pass - 1) / (passes - pass);
            if (!figure.skipped.empty() || wanted == 0)
                continue;
            if (progress)
                show_progress(pass * runnable.size() + k, passes * runnable.size(), figure);
            const std::int64_t now = now_ns();
            const std::int64_t share =
                std::max<std::int64_t>((start + budget - now) / static_cast<std::int64_t>(shares_left), 5'000'000);
            Plan plan;
            plan.warmup_end = now + share / 10;
            plan.deadline = now + share;
            plan.hard_stop = now + 2 * share;
            plan.max_samples = wanted;
            plan.min_samples = std::min<std::size_t>(10, wanted);
            plan.reading_cost = reading_cost;
            plan.pause_ns = options.pause_us * 1000;
            context.samples.clear();
            figure.skipped = jobs[i].run(context, plan);
            if (figure.skipped.empty() && context.samples.empty())
                figure.skipped = "no sample was taken";
            if (!figure.skipped.empty()) {
                figure.failed = true;
                any_failed = true;
                std::fprintf(stderr, "%sipc_costs: %s: %s\n", progress ? "\r\033[K" : "", figure_title(figure).c_str(),
                             figure.skipped.c_str());
                continue;
            }
            pooled[i].insert(pooled[i].end(), context.samples.begin(), context.samples.end());
            pass_medians[i].push_back(median_of(context.samples));
            batches[i] = context.batch;
        }
    }

    std::vector<Figure> figures;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        Figure& figure = jobs[i].figure;
        if (jobs[i].run && figure.skipped.empty()) {
            figure.summary = summarize(pooled[i], pass_medians[i].size() > 1 ? pass_medians[i] : std::vector<double>{});
            if (figure.measure == Measure::throughput) {
                figure.bytes_per_s = static_cast<double>(figure.bytes) * 1e9 / figure.summary.median_ns;
                figure.batch = batches[i];
            }
        }
        figures.push_back(figure);
    }
    if (progress)
        std::fputs("\r\033[K", stderr);
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    // A descriptor 1 or 2 left closed would be taken by the first file the run opens, and the
    // table written into it: with standard output closed there is nothing to do, and standard
    // error is kept on /dev/null.
    if (fcntl(STDERR_FILENO, F_GETFD) < 0 && open("/dev/null", O_WRONLY) != STDERR_FILENO)
        return 1;
    const Options options = parse(argc, argv);
    if (fcntl(STDOUT_FILENO, F_GETFD) < 0) {
        std::fprintf(stderr, "ipc_costs: standard output is closed: nothing would be shown\n");
        return 1;
    }
    std::setlocale(LC_CTYPE, "");
    const bool utf8 = std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;

    set_up_signals();
    Report report;
    report.cpus = chosen_cpus(options.cpus);
    if (!scratch::begin()) {
        std::fprintf(stderr, "ipc_costs: cannot make a private temporary directory: %s\n", std::strerror(errno));
        return 1;
    }
    pin_to(report.cpus.measuring_cpu);

    report.load_start = load_average();
    report.reading_cost_ns = measure_reading_cost();
    bool any_failed = false;
    try {
        report.figures = measure_all(options, report.cpus, report.reading_cost_ns, any_failed);
    } catch (const std::bad_alloc&) {
        scratch::finish();
        std::fprintf(stderr, "ipc_costs: out of memory\n");
        return 1;
    }
    scratch::finish();
    report.load_end = load_average();

    report.cpu_model = cpu_model();
    report.machine = machine_type();
    report.kernel = kernel_release();
    report.date = utc_now();
    report.cpus_online = static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
    report.quick = options.quick;
    report.pause_us = options.pause_us;
    report.governor = cpu_governor(report.cpus.measuring_cpu);
    report.virtual_machine = virtual_machine_sign();
    report.trust = judge_trust(report.cpus, report.load_start, report.load_end, report.cpus_online, report.figures);
    if (options.json)
        print_json(report, stdout);
    else
        print_table(report, utf8, stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "ipc_costs: cannot write the output: %s\n", std::strerror(errno));
        return 1;
    }
    return any_failed ? 1 : 0;
}
