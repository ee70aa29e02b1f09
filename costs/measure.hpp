// The figures ipc_costs measures: what each one is, and how it is taken.
#pragma once

#include "clock.hpp"
#include "stats.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class Measure { round_trip, throughput, operation };

struct Figure {
    std::string mechanism;  // pipe, fifo, msgqueue, semaphore, unix_socket, signal, syscall, ...
    std::string variant;    // what tells two figures of one mechanism apart ("named", "sigwaitinfo"); may be empty
    Measure measure = Measure::operation;
    std::size_t bytes = 0;  // the message size; 0 when the figure has none
    bool threads = false;   // a round trip between two threads of one process, not two processes
    Summary summary;        // per round trip, per message (throughput) or per operation
    double bytes_per_s = 0; // throughput only: bytes / median
    std::size_t batch = 0;  // throughput only: messages received per sample
    std::string skipped;    // why it was not measured; empty when it was
    bool failed = false;    // skipped because something went wrong, not because it cannot be had here
};

inline Figure describe(std::string mechanism, std::string variant, Measure measure, std::size_t bytes = 0,
                       bool threads = false)
{
    Figure figure;
    figure.mechanism = std::move(mechanism);
    figure.variant = std::move(variant);
    figure.measure = measure;
    figure.bytes = bytes;
    figure.threads = threads;
    return figure;
}

// A figure this system cannot give (a queue message above its msgmax), with the reason.
inline Figure with_reason(Figure figure, std::string reason)
{
    figure.skipped = std::move(reason);
    return figure;
}

// What every measurement shares.
struct Context {
    int measuring_cpu = -1;     // where the measuring side runs; -1: not pinned
    int partner_cpu = -1;       // where the partner process or thread runs
    std::string exec_target;    // the tiny program fork_exec runs
    std::vector<double> samples;
    std::size_t batch = 0;      // set by a throughput figure: messages per sample
};

// One figure and how to take it. run() leaves the samples in the context's vector and
// returns the empty string, or says why the figure could not be taken. A figure that this
// system cannot give has no run() and says why in figure.skipped.
struct Job {
    Figure figure;
    std::function<std::string(Context&, const Plan&)> run;
};

// Round trips between two processes and two threads, one-way throughput between two processes.
void add_exchange_jobs(std::vector<Job>& jobs);
// Single operations: null system call, fork, fork+exec (of exec_target, when it can be run
// here), thread, FIFO open, System V creation.
void add_operation_jobs(std::vector<Job>& jobs, const std::string& exec_target);
// The handler of SIGUSR1, by which the signal figures ping; while one of those figures runs,
// SIGUSR1 is blocked in its threads but inside their waits. A SIGUSR1 from outside the run
// ends it. Set up by main, after scratch::handle_ending_signals.
void handle_pings();

// Binds the calling thread to one CPU (nothing when cpu is -1).
void pin_to(int cpu);
// The reason errno gives, for a figure that could not be taken.
std::string failure(const char* call);
