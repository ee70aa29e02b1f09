// sigchld_reap: a child that has ended stays a zombie until its parent, told by SIGCHLD,
// collects its status with waitpid.
//
// Run it alone:  sigchld_reap
// The parent catches SIGCHLD with a handler that only sets a flag, and keeps the signal
// blocked except inside sigsuspend, so that it cannot slip in between a look at the flag
// and the wait. Its child prints its process ID and ends with status 3. The parent,
// woken in sigsuspend by SIGCHLD, shows the child's state from /proc/PID/stat: Z, a zombie,
// ended but still in the process table with its status. waitpid collects that status,
// which the parent prints, and with it the last of the child: /proc/PID is gone. Status
// 0, or 1 after an error report.
#include "conventions.hpp"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

volatile sig_atomic_t child_ended = 0;

void handler(int)
{
    child_ended = 1;  // all a handler need do: main looks at the flag
}

int main()
{
    guard_standard_streams();

    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_NOCLDSTOP;  // told of ends only, not of stops
    if (sigaction(SIGCHLD, &action, nullptr) == -1)
        fail("Error while setting signal handler!");

    // Blocked from now on, SIGCHLD waits as pending until sigsuspend lets it in. The mask
    // sigsuspend waits with is the one inherited, less SIGCHLD: a parent may have left it
    // blocked (a blocked signal stays blocked across exec).
    sigset_t blocked, waiting;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGCHLD);
    if (sigprocmask(SIG_BLOCK, &blocked, &waiting) == -1)
        fail("Error while blocking signal!");
    sigdelset(&waiting, SIGCHLD);

    // The child gets a copy of the output buffer: empty, or it would print the lines again.
    fflush(stdout);
    const pid_t child = fork();
    if (child == -1)
        fail("Error while creating child process!");

    if (child == 0) {
        printf("child: process %d ends with status 3\n", getpid());
        return 3;
    }

    while (!child_ended)
        sigsuspend(&waiting);  // returns once the handler has run
    puts("parent: SIGCHLD came: the child has ended");

    char stat_path[32];
    snprintf(stat_path, sizeof stat_path, "/proc/%d/stat", child);
    FILE* stat = fopen(stat_path, "r");
    if (stat == nullptr)
        fail("Error while opening the child's /proc/PID/stat!");
    // The fields: pid, (command), state.
    char state = '?';
    const int found = fscanf(stat, "%*d (%*[^)]) %c", &state);
    fclose(stat);
    if (found != 1)
        fail("Error while reading the child's state!", "no state field");
    printf("parent: %s shows state %c (Z: a zombie, ended and not yet reaped)\n", stat_path, state);

    int status = 0;
    if (waitpid(child, &status, 0) == -1)
        fail("Error while waiting for child process!");
    if (WIFEXITED(status))
        printf("parent: waitpid reaped child %d: it exited with status %d\n", child, WEXITSTATUS(status));
    else
        printf("parent: waitpid reaped child %d: signal %d ended it\n", child, WTERMSIG(status));

    if (access(stat_path, F_OK) == -1 && errno == ENOENT)
        printf("parent: %s is gone: nothing is left of the child\n", stat_path);
    else
        printf("parent: %s is still there\n", stat_path);
    return 0;
}
