#!/usr/bin/env bash
# Checks ipc_costs against Debian's rt-tests (svsematest, sigwaittest, hackbench) and the
# plain-C ping-pong, with every side on one CPU, side by side on this machine:
#
#   costs/bench/rt_compare.sh [--quick] [--rounds N] [--cpu C] [--bin DIR]
#
# Needs the package rt-tests (apt-get install rt-tests); it is not part of the tests.
# Units are converted before comparing:
# - svsematest -f and sigwaittest -f give the mean one-way latency of a forked pair, from the
#   sender's call to the receiver's return, in whole microseconds; ipc_costs gives round trips,
#   two hand-offs, so its mean round trip (mean_ns, not the median: like with like) is halved.
# - Both rt-tests sleep before every round trip (-i, in µs). Even -i 0 sleeps, for the timer
#   slack (50 µs unless changed): they cannot hand off back to back. With the slack taken away
#   (/proc/self/timerslack_ns, or -p for a real-time priority, which has none), svsematest's
#   own figures break (means of milliseconds) and sigwaittest's hand-offs overlap differently,
#   so ipc_costs's back-to-back figures are set against -i 0, the nearest they come.
# - The paced rows give ipc_costs the same pause (--pause 100, a sleep after every sample)
#   against -i 100. They show what the pause does and are not held to the others' agreement:
#   rt-tests time one hand-off of each round trip and ipc_costs both, and a pause that slows
#   ipc_costs's round trips by 7-37% moves rt-tests' figures little (-i 100 against -i 0),
#   so the hand-off they time is not the one a sleep slows.
# - The sigwaitinfo row has not always come within 10%: 0.87-0.95 over a day of runs, always
#   below sigwaittest, whose round trips start about 75 µs apart on a CPU that was idle or ran
#   something else meanwhile. No setting of sigwaittest removes that pause and measures the
#   same hand-off (see above), so the difference stays, and is shown as it is.
# - hackbench -P -g 1 -f 1 gives the time one sender takes to pass LOOPS messages to one
#   receiver; divided by LOOPS it is the time per message, as ipc_costs's throughput rows.
# - pingpong gives the mean round trip of blocks of 2000, the median of 21 blocks.
# The ratio printed is ipc_costs over the other tool; each figure is the median over rounds.
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd)
bin=$here/../../build/default/bin
rounds=3
quick=()
cpu=
while (($#)); do
    case $1 in
    --quick) quick=(--quick) ;;
    --rounds) rounds=$2; shift ;;
    --cpu) cpu=$2; shift ;;
    --bin) bin=$2; shift ;;
    *) printf 'usage: %s [--quick] [--rounds N] [--cpu C] [--bin DIR]\n' "$0" >&2; exit 2 ;;
    esac
    shift
done
[[ -x $bin/ipc_costs ]] || { printf 'no ipc_costs in %s: build it first\n' "$bin" >&2; exit 1; }
for tool in svsematest sigwaittest hackbench; do
    command -v "$tool" >/dev/null || { printf '%s is missing: apt-get install rt-tests\n' "$tool" >&2; exit 1; }
done
# The first CPU this process may use.
[[ -n $cpu ]] || cpu=$(awk '/^Cpus_allowed_list/ { split($2, r, "[-,]"); print r[1] }' /proc/self/status)

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cc -O2 -o "$work/pingpong" "$here/pingpong.c"

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# One figure's median_ns (or the field given seventh, as mean_ns) out of ipc_costs's JSON:
# mechanism, variant (quoted, or null), measure, between (quoted, or null), bytes (or null).
figure() {
    grep -F "{\"mechanism\": \"$2\", \"variant\": $3, \"measure\": \"$4\", \"between\": $5, \"bytes\": $6," "$1" |
        sed "s/.*\"${7:-median_ns}\": \\([0-9.]*\\).*/\\1/"
}

# Half of a round trip's mean, in ns, out of ipc_costs's JSON: the file and the figure's
# mechanism and variant.
half_mean() { awk -v v="$(figure "$1" "$2" "$3" round_trip '"processes"' null mean_ns)" 'BEGIN { print v / 2 }'; }

# The mean one-way latency in ns of svsematest or sigwaittest, forked, every side on the CPU,
# sleeping the interval given (µs) before each round trip.
rt_latency() {
    rm -f "$work/rt.json"
    # sigwaittest -f has been seen to hang, one of its processes gone: a run gets 60 s.
    timeout 60 "$1" -f -a "$cpu" -i "$2" -l 20000 -q --json="$work/rt.json" >/dev/null 2>&1 || true
    [[ -s $work/rt.json ]] && mean_latency "$work/rt.json"
}

# The receiver's mean latency in ns from an rt-tests JSON file.
mean_latency() { sed -n 's/.*"avg": *\([0-9.]*\).*/\1/p' "$1" | head -n 1 | awk '{ print $1 * 1000 }'; }

# hackbench's time per message in ns: -p (pipes) or -P again (socket pairs), message size,
# messages.
hackbench_ns() {
    timeout 60 taskset -c "$cpu" hackbench -P -g 1 -f 1 "$1" -s "$2" -l "$3" 2>/dev/null |
        awk -v n="$3" '/^Time:/ { print $2 * 1e9 / n }'
}

rows=(sem sig pipe80 sock80 sock4k pipe4k pingpong sem_paced sig_paced)
for ((round = 0; round < rounds; round++)); do
    "$bin/ipc_costs" "${quick[@]}" --json --cpus "$cpu,$cpu" >"$work/run.json"
    half_mean "$work/run.json" semaphore null >>"$work/ours-sem"
    half_mean "$work/run.json" signal '"sigwaitinfo"' >>"$work/ours-sig"
    figure "$work/run.json" pipe null throughput '"processes"' 80 >>"$work/ours-pipe80"
    figure "$work/run.json" unix_socket '"socketpair"' throughput '"processes"' 80 >>"$work/ours-sock80"
    figure "$work/run.json" unix_socket '"socketpair"' throughput '"processes"' 4096 >>"$work/ours-sock4k"
    figure "$work/run.json" pipe null throughput '"processes"' 4096 >>"$work/ours-pipe4k"
    figure "$work/run.json" pipe null round_trip '"processes"' 80 >>"$work/ours-pingpong"

    rt_latency svsematest 0 >>"$work/their-sem"
    rt_latency sigwaittest 0 >>"$work/their-sig"
    hackbench_ns -p 80 200000 >>"$work/their-pipe80"
    hackbench_ns -P 80 200000 >>"$work/their-sock80"
    hackbench_ns -P 4096 50000 >>"$work/their-sock4k"
    hackbench_ns -p 4096 50000 >>"$work/their-pipe4k"
    "$work/pingpong" pipe 2000 21 "$cpu" "$cpu" | awk '{ print $1 }' >>"$work/their-pingpong"

    "$bin/ipc_costs" "${quick[@]}" --json --cpus "$cpu,$cpu" --pause 100 >"$work/paced.json"
    half_mean "$work/paced.json" semaphore null >>"$work/ours-sem_paced"
    half_mean "$work/paced.json" signal '"sigwaitinfo"' >>"$work/ours-sig_paced"
    rt_latency svsematest 100 >>"$work/their-sem_paced"
    rt_latency sigwaittest 100 >>"$work/their-sig_paced"
done

printf 'ipc_costs against rt-tests and plain C on %s, kernel %s\n' \
    "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)" "$(uname -r)"
printf 'every side on CPU %s; medians of %d rounds; load average now %s\n' "$cpu" "$rounds" "$(cut -d' ' -f1 /proc/loadavg)"
printf '%-44s %10s %10s %6s\n' "figure (ipc_costs / the other tool)" "ipc_costs" "other" "ratio"
label() {
    case $1 in
    sem) echo "semaphore one-way mean / svsematest -i 0" ;;
    sig) echo "sigwaitinfo one-way mean / sigwaittest -i 0" ;;
    pipe80) echo "pipe 80 B per message / hackbench -p" ;;
    sock80) echo "socket pair 80 B per message / hackbench" ;;
    sock4k) echo "socket pair 4 KiB per message / hackbench" ;;
    pipe4k) echo "pipe 4 KiB per message / hackbench -p" ;;
    pingpong) echo "pipe 80 B round trip / pingpong.c" ;;
    sem_paced) echo "paced, not compared: semaphore / -i 100" ;;
    sig_paced) echo "paced, not compared: sigwaitinfo / -i 100" ;;
    esac
}
for row in "${rows[@]}"; do
    [[ -s $work/their-$row ]] || { printf '%-44s %10s\n' "$(label "$row")" "no run ended"; continue; }
    ours=$(median <"$work/ours-$row")
    theirs=$(median <"$work/their-$row")
    printf '%-44s %7.0f ns %7.0f ns %6.2f\n' "$(label "$row")" "$ours" "$theirs" "$(awk -v a="$ours" -v b="$theirs" 'BEGIN { print a / b }')"
done
