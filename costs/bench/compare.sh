#!/usr/bin/env bash
# Checks ipc_costs against the smallest possible loops written in plain C, side by side on
# this machine: the 80-byte round trip between two processes through a pipe pair and through
# a socket pair, with both sides on the same CPU and on two different CPUs, and the null
# system call against getpid_timing (whose time-stamp-counter ticks are turned into ns with
# the counter's rate, measured against CLOCK_MONOTONIC; x86 only).
#
#   costs/bench/compare.sh [--quick] [--rounds N] [--bin DIR]
#
# Each round runs ipc_costs once (--quick: the 3-second run) and the plain-C loops right
# after it, with the same pinning; the figures printed are the medians over the rounds. The
# plain-C loop gives the mean round trip of a block of 2000, the median of 21 blocks; beside it
# stands its fastest block. On a quiet machine the two agree; on a busy one every long block
# holds some waiting for the CPU, which the median of single round trips mostly leaves out,
# so there ipc_costs comes nearer the fastest block. Not part of the tests: the figures depend
# on the machine and on what else it is doing.
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd)
bin=$here/../../build/default/bin
rounds=5
quick=()
while (($#)); do
    case $1 in
    --quick) quick=(--quick) ;;
    --rounds) rounds=$2; shift ;;
    --bin) bin=$2; shift ;;
    *) printf 'usage: %s [--quick] [--rounds N] [--bin DIR]\n' "$0" >&2; exit 2 ;;
    esac
    shift
done
[[ -x $bin/ipc_costs ]] || { printf 'no ipc_costs in %s: build it first (cmake --workflow --preset programs)\n' "$bin" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT
cc -O2 -o "$work/pingpong" "$here/pingpong.c"

# The median of the numbers on standard input.
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR) print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }

# How far the first number lies from the second, in per cent.
percent() { awk -v a="$1" -v b="$2" 'BEGIN { print (a - b) / b * 100 }'; }

# One figure's median_ns out of ipc_costs's JSON (one result a line): mechanism, variant
# (quoted, or null), measure, between (quoted, or null), bytes (or null).
figure() {
    grep -F "{\"mechanism\": \"$2\", \"variant\": $3, \"measure\": \"$4\", \"between\": $5, \"bytes\": $6," "$1" |
        sed 's/.*"median_ns": \([0-9.]*\).*/\1/'
}

# The first two CPUs this process may use.
read -r cpu_a cpu_b < <(awk '/^Cpus_allowed_list/ {
    n = split($2, ranges, ","); for (i = 1; i <= n && count < 2; i++) {
        split(ranges[i], r, "-"); last = (r[2] == "" ? r[1] : r[2])
        for (c = r[1]; c <= last && count < 2; c++) cpus[count++] = c }
    print cpus[0], (count > 1 ? cpus[1] : cpus[0]) }' /proc/self/status)

printf 'ipc_costs against plain C on %s, kernel %s; medians of %d rounds\n' \
    "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)" "$(uname -r)" "$rounds"
printf '%-30s %11s %11s %8s %11s %8s\n' "80-byte round trip, processes" "ipc_costs" "plain C" "differs" "C fastest" "differs"
for pinning in "$cpu_a,$cpu_a" "$cpu_a,$cpu_b"; do
    [[ $pinning == "$cpu_a,$cpu_a" ]] && where="same CPU $cpu_a" || where="CPUs $cpu_a and $cpu_b"
    for file in costs-pipe costs-socket c-pipe c-socket costs-getpid best-pipe best-socket; do
        : >"$work/$file"
    done
    for ((round = 0; round < rounds; round++)); do
        "$bin/ipc_costs" "${quick[@]}" --json --cpus "$pinning" >"$work/run.json"
        figure "$work/run.json" pipe null round_trip '"processes"' 80 >>"$work/costs-pipe"
        figure "$work/run.json" unix_socket '"socketpair"' round_trip '"processes"' 80 >>"$work/costs-socket"
        figure "$work/run.json" syscall '"getpid"' operation null null >>"$work/costs-getpid"
        for kind in pipe socket; do
            read -r mean best < <("$work/pingpong" "${kind/socket/socketpair}" 2000 21 "${pinning%,*}" "${pinning#*,}")
            echo "$mean" >>"$work/c-$kind"
            echo "$best" >>"$work/best-$kind"
        done
    done
    for kind in pipe socket; do
        costs=$(median <"$work/costs-$kind")
        plain=$(median <"$work/c-$kind")
        best=$(median <"$work/best-$kind")
        printf '%-30s %8.0f ns %8.0f ns %+7.1f%% %8.0f ns %+7.1f%%\n' "$kind, $where" "$costs" "$plain" \
            "$(percent "$costs" "$plain")" "$best" "$(percent "$costs" "$best")"
    done
done

# The null system call: ipc_costs's getpid figure (the last pinning's rounds) against a plain
# C loop of getpid calls and against getpid_timing, run 201 times (its median).
getpid_costs=$(median <"$work/costs-getpid")
read -r getpid_plain getpid_best < <("$work/pingpong" getpid 10000 21 "$cpu_a")
printf '\n%-30s %11s %11s %8s %11s %8s\n' "getpid, one call" "ipc_costs" "other" "differs" "C fastest" "differs"
printf '%-30s %8.1f ns %8.1f ns %+7.1f%% %8.1f ns %+7.1f%%\n' "against a plain C loop" "$getpid_costs" "$getpid_plain" \
    "$(percent "$getpid_costs" "$getpid_plain")" "$getpid_best" "$(percent "$getpid_costs" "$getpid_best")"
if [[ -x $bin/getpid_timing ]] && tsc=$("$work/pingpong" tsc 2>/dev/null); then
    ticks=$(for ((i = 0; i < 201; i++)); do taskset -c "$cpu_a" "$bin/getpid_timing" | awk '/^Time taken/ { print $4 }'; done | median)
    timing=$(awk -v t="$ticks" -v r="$tsc" 'BEGIN { print t / 100 / r }')
    printf '%-30s %8.1f ns %8.1f ns %+7.1f%%\n' "against getpid_timing" "$getpid_costs" "$timing" \
        "$(percent "$getpid_costs" "$timing")"
    printf '  (getpid_timing: median %s ticks per 100 calls, %.3f ticks a ns)\n' "$ticks" "$tsc"
else
    printf '  (getpid_timing: no time-stamp counter here, or not built)\n'
fi
