#!/usr/bin/env bash
# How steady ipc_costs's figures are from one run to the next on this machine: runs it N times
# in a row (the default run unless options are given after --) and compares the runs.
#
#   costs/bench/stability.sh [--runs N] [--limit PCT] [--bin DIR] [-- IPC_COSTS_OPTIONS...]
#
# For every row it gives how far its median moved: (largest - smallest) / smallest over the
# runs, in per cent. For every pair of rows of one section (as the table groups them) it looks
# at the runs in which their spreads (spread_ns: the 95% interval of the median, widened to the
# medians of the run's passes) do not overlap, where the run says which is smaller; a pair
# whose order differs between two such runs is a swap the spreads did not warn of. Pairs that
# swap only in runs where they overlap are counted apart: the table brackets them.
# Ends with status 0 when every median stayed within the limit (5% unless given) and no such
# pair swapped, 1 otherwise. Not part of the tests: the figures depend on the machine and on
# what else it is doing, so the load average is printed beside each run.
set -euo pipefail
here=$(cd -- "$(dirname -- "$0")" && pwd)
bin=$here/../../build/default/bin
runs=5
limit=5
options=()
while (($#)); do
    case $1 in
    --runs) runs=$2; shift ;;
    --limit) limit=$2; shift ;;
    --bin) bin=$2; shift ;;
    --) shift; options=("$@"); break ;;
    *) printf 'usage: %s [--runs N] [--limit PCT] [--bin DIR] [-- IPC_COSTS_OPTIONS...]\n' "$0" >&2; exit 2 ;;
    esac
    shift
done
[[ -x $bin/ipc_costs ]] || { printf 'no ipc_costs in %s: build it first\n' "$bin" >&2; exit 1; }
((runs >= 2)) || { printf 'at least 2 runs are needed to compare\n' >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf -- "$work"' EXIT

# One line per measured figure of a JSON report: run, section, row name, median, the two ends
# of the median's spread (tab-separated).
rows_of() {
    sed -n 's/.*{"mechanism": "\([^"]*\)", "variant": \([^,]*\), "measure": "\([^"]*\)", "between": \([^,]*\), "bytes": \([^,]*\), "median_ns": \([0-9.]*\),.*"spread_ns": \[\([0-9.]*\), \([0-9.]*\)\].*/\3 \4\t\1 \2 \5\t\6\t\7\t\8/p' "$2" |
        tr -d '"' | sed 's/ null//g' | awk -v run="$1" -F'\t' -v OFS='\t' '{ print run, $1, $2, $3, $4, $5 }'
}

# The 1-minute load average at the start and the end of a run, from its report.
load_of() { sed -n 's/.*"load_average": {"start": \([0-9.a-z]*\), "end": \([0-9.a-z]*\)}.*/\1 to \2/p' "$1"; }

printf 'ipc_costs, %d runs in a row%s, on %s\n' "$runs" "${options[*]:+ with ${options[*]}}" \
    "$(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)"
for ((run = 1; run <= runs; run++)); do
    status=0
    "$bin/ipc_costs" --json "${options[@]}" >"$work/run$run.json" || status=$?
    ((status == 0)) || printf 'run %d ended with status %d\n' "$run" "$status" >&2
    printf 'run %d: load %s\n' "$run" "$(load_of "$work/run$run.json")"
    rows_of "$run" "$work/run$run.json" >>"$work/rows"
done

awk -F'\t' -v runs="$runs" -v limit="$limit" '
# Sorts v[1..n] in place (insertion sort: a handful of values).
function asort_numbers(v, n,    i, j, t) {
    for (i = 2; i <= n; i++) {
        t = v[i]
        for (j = i - 1; j >= 1 && v[j] > t; j--) v[j + 1] = v[j]
        v[j + 1] = t
    }
}
{
    run = $1; key = $2 "\t" $3
    median[key, run] = $4; low[key, run] = $5; high[key, run] = $6
    if (!(key in seen)) { seen[key] = 1; keys[++count] = key; section[key] = $2; name[key] = $3 }
}
END {
    worst = -1; over = 0
    for (i = 1; i <= count; i++) {
        key = keys[i]; smallest = ""; largest = ""; present = 0
        for (r = 1; r <= runs; r++) {
            if (!((key, r) in median)) continue
            present++; m = median[key, r]
            if (smallest == "" || m < smallest) smallest = m
            if (largest == "" || m > largest) largest = m
        }
        if (present < 2 || smallest <= 0) continue
        moved[key] = (largest - smallest) / smallest * 100
        if (moved[key] > worst) { worst = moved[key]; worst_key = key }
        if (moved[key] > limit) over++
    }
    # How slow each run was as a whole: the middle, over its rows, of its median over the
    # middle median of the row over all runs. Load that slows a whole run moves every row alike.
    printf "\nwhole runs (the middle ratio of each row median to the middle of that row over the runs):"
    for (r = 1; r <= runs; r++) {
        n = 0
        for (i = 1; i <= count; i++) {
            key = keys[i]; m = 0
            for (s = 1; s <= runs; s++) if ((key, s) in median) values[++m] = median[key, s]
            if (!((key, r) in median) || m == 0) continue
            asort_numbers(values, m)
            middle = (m % 2) ? values[(m + 1) / 2] : (values[m / 2] + values[m / 2 + 1]) / 2
            if (middle > 0) ratios[++n] = median[key, r] / middle
        }
        asort_numbers(ratios, n)
        printf " %.2f", n ? ((n % 2) ? ratios[(n + 1) / 2] : (ratios[n / 2] + ratios[n / 2 + 1]) / 2) : 0
    }
    printf "\n"
    printf "medians: %d rows; the worst moved by %.1f%% (%s, %s); %d beyond %s%%\n",
        count, worst, name[worst_key], section[worst_key], over, limit
    for (i = 1; i <= count; i++)
        if (keys[i] in moved && moved[keys[i]] > limit)
            printf "  %-40s %-22s moved %.1f%%\n", name[keys[i]], section[keys[i]], moved[keys[i]]

    pairs = 0; told = 0; swapped = 0; bracketed = 0
    for (i = 1; i <= count; i++)
        for (j = i + 1; j <= count; j++) {
            a = keys[i]; b = keys[j]
            if (section[a] != section[b]) continue
            pairs++; below = 0; above = 0; any_below = 0; any_above = 0
            for (r = 1; r <= runs; r++) {
                if (!((a, r) in median) || !((b, r) in median)) continue
                less = median[a, r] < median[b, r]
                if (less) any_below = 1; else any_above = 1
                if (low[a, r] <= high[b, r] && low[b, r] <= high[a, r]) continue
                if (less) below = 1; else above = 1
            }
            if (below || above) told++
            if (below && above) {
                swapped++
                printf "  swapped though apart: %s and %s (%s)\n", name[a], name[b], section[a]
            } else if (any_below && any_above) {
                bracketed++
            }
        }
    printf "order: %d pairs of rows in one section, %d told apart by some run; %d swapped between runs that told them apart; %d more swapped only where their spreads overlapped\n",
        pairs, told, swapped, bracketed
    exit (over > 0 || swapped > 0) ? 1 : 0
}' "$work/rows"
