/* pingpong: the smallest ping-pong loop, in plain C, to check ipc_costs against.
 *
 *   pingpong pipe|socketpair ROUNDS BLOCKS [CPU_A CPU_B]
 *       two processes; the parent writes 80 bytes and reads them back, the child reads and
 *       writes them back; clock_gettime around ROUNDS round trips, BLOCKS times; prints the
 *       median of the blocks' mean round trip and the fastest block's mean, in ns
 *   pingpong getpid CALLS BLOCKS [CPU_A]
 *       the same for CALLS getpid calls
 *   pingpong tsc
 *       x86 only: time-stamp-counter ticks per ns, against CLOCK_MONOTONIC over 200 ms
 *
 * A CPU of -1 leaves that side to the scheduler. One warm-up block runs first. */
#define _GNU_SOURCE
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#if defined(__x86_64__) || defined(__i386__)
#include <x86intrin.h>
#endif

static double now(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e9 + ts.tv_nsec;
}

static void pin(int cpu)
{
    cpu_set_t set;
    if (cpu < 0)
        return;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0) {
        perror("sched_setaffinity");
        exit(1);
    }
}

static int by_value(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

/* The median and the smallest of the blocks' means. */
static void print_blocks(double* values, int n)
{
    qsort(values, (size_t)n, sizeof *values, by_value);
    printf("%.1f %.1f\n", n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values[0]);
}

int main(int argc, char** argv)
{
    char buf[80] = "ping";
    if (argc >= 2 && strcmp(argv[1], "tsc") == 0) {
#if defined(__x86_64__) || defined(__i386__)
        double t0 = now();
        unsigned long long c0 = __rdtsc();
        while (now() - t0 < 2e8) {
        }
        printf("%.4f\n", (double)(__rdtsc() - c0) / (now() - t0));
        return 0;
#else
        fprintf(stderr, "pingpong: no time-stamp counter on this machine\n");
        return 1;
#endif
    }
    if (argc < 4) {
        fprintf(stderr, "usage: pingpong pipe|socketpair ROUNDS BLOCKS [CPU_A CPU_B] | getpid CALLS BLOCKS [CPU] | tsc\n");
        return 2;
    }
    int rounds = atoi(argv[2]), blocks = atoi(argv[3]);
    int cpu_a = argc > 4 ? atoi(argv[4]) : -1, cpu_b = argc > 5 ? atoi(argv[5]) : -1;
    double* means = calloc((size_t)blocks, sizeof *means);
    pin(cpu_a);

    if (strcmp(argv[1], "getpid") == 0) {
        for (int b = -1; b < blocks; b++) {
            double t0 = now();
            for (int i = 0; i < rounds; i++)
                getpid();
            double t1 = now();
            if (b >= 0)
                means[b] = (t1 - t0) / rounds;
        }
        print_blocks(means, blocks);
        return 0;
    }

    int there[2], back[2];
    if (strcmp(argv[1], "pipe") == 0) {
        if (pipe(there) || pipe(back))
            return perror("pipe"), 1;
    } else if (strcmp(argv[1], "socketpair") == 0) {
        int ends[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends))
            return perror("socketpair"), 1;
        there[1] = back[0] = ends[0];
        there[0] = back[1] = ends[1];
    } else {
        fprintf(stderr, "pingpong: unknown mode %s\n", argv[1]);
        return 2;
    }
    pid_t child = fork();
    if (child == 0) {
        pin(cpu_b);
        while (read(there[0], buf, sizeof buf) == sizeof buf && write(back[1], buf, sizeof buf) == sizeof buf) {
        }
        _exit(0);
    }
    for (int b = -1; b < blocks; b++) {
        double t0 = now();
        for (int i = 0; i < rounds; i++) {
            if (write(there[1], buf, sizeof buf) != sizeof buf || read(back[0], buf, sizeof buf) != sizeof buf)
                return perror("ping"), 1;
        }
        double t1 = now();
        if (b >= 0)
            means[b] = (t1 - t0) / rounds;
    }
    print_blocks(means, blocks);
    kill(child, SIGKILL);
    waitpid(child, NULL, 0);
    return 0;
}
