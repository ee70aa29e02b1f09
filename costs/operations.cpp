// Single operations, each timed alone (the null system call in runs of 100, as getpid_timing
// makes them).
#include "fd.hpp"
#include "measure.hpp"
#include "scratch.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int calls_per_sample = 100;

std::string null_system_call(Context& context, const Plan& plan)
{
    // The constant is both the loop's length and the number of calls told to take_samples, so the
    // two cannot drift apart.
    const bool ok = take_samples(context.samples, plan, calls_per_sample, [] {
        for (int i = 0; i < calls_per_sample; ++i)
            getpid();  // not cached by the C library: each one enters the kernel
        return true;
    });
    return ok ? std::string() : failure("getpid");
}

bool reaped_cleanly(pid_t pid)
{
    int status = 0;
    // A signal handled during the wait makes waitpid fail with EINTR while the child still has to
    // be reaped, so the call is repeated; any other error ends it.
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return true;
    // waitpid succeeded here, so errno may hold anything left from before; a definite value is set
    // because the callers build their message from it through failure().
    errno = ECHILD;
    return false;
}

std::string fork_and_wait(Context& context, const Plan& plan)
{
    const bool ok = take_samples(context.samples, plan, 1, [] {
        // The child leaves by _exit, which runs no exit handlers and does not flush its copy of
        // the parent's stdio buffers; with exit, pending output could appear twice. The parent
        // reaps each child within the sample, so no zombies pile up.
        const pid_t pid = fork();
        if (pid == 0)
            _exit(0);
        return pid > 0 && reaped_cleanly(pid);
    });
    return ok ? std::string() : failure("fork");
}

std::string fork_exec_and_wait(Context& context, const Plan& plan)
{
    // The argument and environment arrays are built once, outside the timed part. The program gets
    // an empty environment.
    const char* target = context.exec_target.c_str();
    char* const argv[] = {const_cast<char*>(target), nullptr};
    char* const envp[] = {nullptr};
    const bool ok = take_samples(context.samples, plan, 1, [&] {
        const pid_t pid = fork();
        if (pid == 0) {
            execve(target, argv, envp);
            // Reached only when execve fails. The status 127 makes reaped_cleanly return false, so
            // a failed exec is not counted as a sample.
            _exit(127);
        }
        return pid > 0 && reaped_cleanly(pid);
    });
    return ok ? std::string() : failure("fork and exec");
}

std::string thread_create_and_join(Context& context, const Plan& plan)
{
    int error = 0;
    const bool ok = take_samples(context.samples, plan, 1, [&] {
        pthread_t thread;
        error = pthread_create(&thread, nullptr, [](void*) -> void* { return nullptr; }, nullptr);
        return error == 0 && pthread_join(thread, nullptr) == 0;
    });
    // pthread_create returns its error number and need not set errno, so the number is carried out
    // of the lambda and put where failure() looks for it.
    errno = error;
    return ok ? std::string() : failure("pthread_create");
}

// Opening both ends of a FIFO in one process: the read end without waiting for a writer, then
// the write end, which finds the reader.
std::string fifo_open_pair(Context& context, const Plan& plan)
{
    const std::string file = scratch::new_fifo("opened");
    if (file.empty())
        return failure("mkfifo");
    const char* name = file.c_str();
    int reader = -1, writer = -1;
    const bool ok = take_samples(
        context.samples, plan, 1,
        [&] {
            // The order matters: a non-blocking open for writing fails with ENXIO while no reader
            // has the FIFO open, and a blocking open for reading would wait for a writer that this
            // same thread has yet to open.
            reader = open(name, O_RDONLY | O_NONBLOCK);
            writer = open(name, O_WRONLY | O_NONBLOCK);
            return reader >= 0 && writer >= 0;
        },
        [&] {
            close(reader);
            close(writer);
        });
    // The message is made before the cleanup, because forget_file may change the errno that
    // failure() reads.
    const std::string error = ok ? std::string() : failure("open");
    scratch::forget_file(file);
    return error;
}

// A queue created and removed, again and again, under one key of the private directory.
std::string queue_create_remove(Context& context, const Plan& plan)
{
    key_t key = 0;
    const int first = scratch::new_queue(key);
    if (first < 0)
        return failure("msgget");
    // The first queue serves only to obtain a key. It must be gone before the sampling starts, or
    // the first msgget with IPC_EXCL would fail with EEXIST.
    msgctl(first, IPC_RMID, nullptr);
    const bool ok = take_samples(context.samples, plan, 1, [key] {
        // IPC_EXCL makes sure that a queue is really created, not an existing one found. Removing
        // it inside the sample frees the key for the next one.
        const int id = msgget(key, IPC_CREAT | IPC_EXCL | 0600);
        return id >= 0 && msgctl(id, IPC_RMID, nullptr) == 0;
    });
    const std::string error = ok ? std::string() : failure("msgget");
    scratch::forget_queue(key);
    return error;
}

// A one-semaphore set created; its removal is not timed.
std::string semaphore_create(Context& context, const Plan& plan)
{
    key_t key = 0;
    const int first = scratch::new_semaphores(1, key);
    if (first < 0)
        return failure("semget");
    semctl(first, 0, IPC_RMID);
    // Shared by the two lambdas: the first stores the new set's id, the second removes that set.
    // Without the removal the next semget under the same key would fail with EEXIST.
    int id = -1;
    const bool ok = take_samples(
        context.samples, plan, 1,
        [&] {
            id = semget(key, 1, IPC_CREAT | IPC_EXCL | 0600);
            return id >= 0;
        },
        [&] { semctl(id, 0, IPC_RMID); });
    const std::string error = ok ? std::string() : failure("semget");
    scratch::forget_semaphores(key);
    return error;
}

}  // namespace

void pin_to(int cpu)
{
    if (cpu < 0)
        return;
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<std::size_t>(cpu), &set);
    sched_setaffinity(0, sizeof set, &set);  // the calling thread only
}

// Reads errno, so it has to be called before anything else can change it. With errno at EMFILE,
// "open" gives "open failed: Too many open files".
std::string failure(const char* call) { return std::string(call) + " failed: " + std::strerror(errno); }

namespace {

// Why the tiny program cannot be run here (not built beside ipc_costs, or of another
// architecture, under an emulator that does not follow exec), or nothing when one trial run
// ends with status 0.
std::string why_not_runnable(const std::string& target)
{
    if (access(target.c_str(), X_OK) != 0)
        return "cannot run " + target + ": " + std::strerror(errno);
    // The trial uses the same bare arguments and empty environment as fork_exec_and_wait, so it
    // tests what will be timed.
    char* const argv[] = {const_cast<char*>(target.c_str()), nullptr};
    char* const envp[] = {nullptr};
    const pid_t pid = fork();
    if (pid < 0)
        return failure("fork");
    if (pid == 0) {
        execve(target.c_str(), argv, envp);
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
        return {};
    return "cannot run " + target + " here (it ended with status " + std::to_string(WEXITSTATUS(status)) + ")";
}

}  // namespace

// Building the list already starts one process: the trial run that decides whether fork_exec gets
// a function or a reason.
void add_operation_jobs(std::vector<Job>& jobs, const std::string& exec_target)
{
    jobs.push_back({describe("syscall", "getpid", Measure::operation), null_system_call});
    jobs.push_back({describe("fork", "fork+wait", Measure::operation), fork_and_wait});
    Figure fork_exec = describe("fork_exec", "fork+exec+wait", Measure::operation);
    // A figure with a reason carries an empty run, and calling that would throw
    // std::bad_function_call; whoever goes through the jobs has to look at figure.skipped first.
    if (const std::string reason = why_not_runnable(exec_target); !reason.empty())
        jobs.push_back({with_reason(std::move(fork_exec), reason), nullptr});
    else
        jobs.push_back({std::move(fork_exec), fork_exec_and_wait});
    jobs.push_back({describe("thread", "pthread_create+join", Measure::operation), thread_create_and_join});
    jobs.push_back({describe("fifo_open", "open pair", Measure::operation), fifo_open_pair});
    jobs.push_back({describe("ipc_create", "msgget+IPC_RMID", Measure::operation), queue_create_remove});
    jobs.push_back({describe("ipc_create", "semget", Measure::operation), semaphore_create});
}
