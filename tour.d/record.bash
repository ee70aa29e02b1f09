# shellcheck shell=bash
# --timeline: every process of the run recorded by strace as the timeline program asks for
# it, one recording per program started (in the run's .tour folder), then the chart.

# Prepares the recording of a run in DIR for the timeline (nothing without --timeline).
start_recording() {
    ((record)) || return 0
    need_strace
    need_program timeline
    play_dir=$1
    played=()
    control_dir
    take_start_state
}

# Reads what the System V queues and semaphore sets hold before any program of the run starts
# (into the run's .tour folder), so that a queue an earlier run left full starts from its
# real figures.
take_start_state() {
    start_state=$control/start-state
    rm -f -- "$start_state"
    "$bin/timeline" --snapshot "$start_state" || {
        say "the queues and semaphore sets could not be read: the chart infers where they began"
        start_state=
    }
}

# Sets the array named ARRAY to strace's command line that records PROGRAM's processes for
# the timeline into FILE, as the timeline program asks for it (timeline --strace-options);
# DETACHED 1 adds -DD, where a terminal's keys must reach the program and it must stay the
# shell's job. Played in the background, strace runs on the program's terminal as its parent,
# in its foreground group: with -o FILE it blocks the terminal's signals for itself (strace
# -I3), so Ctrl-C is the program's alone.
record_command() {
    local file=$1 detached=$2 options
    local -n record_into=$3
    mapfile -t options < <("$bin/timeline" --strace-options)
    record_into=(strace)
    ((detached == 0)) || record_into+=(-DD)
    record_into+=("${options[@]}" -o "$file" --)
}

# Whether strace has written the end of the first process of a recording.
recording_complete() {
    local file=$1 first
    [[ -s $file ]] || return 1
    read -r first _ <"$file"
    grep -Eq "^$first .*[+]{3} (exited|killed)" "$file"
}

# Waits until the recordings of the programs have ended (at most an hour, for a learner).
await_recordings() {
    local name
    for name; do
        within 3600 0.1 recording_complete "$control/$name.trace" || true
    done
}

# Draws the timeline of the programs recorded in the run (started, in the order started):
# on the terminal, saved beside them as timeline-NAME.txt, as a page for a browser beside it
# (timeline-NAME.html, or the file of --timeline-html), and as trace events in the file of
# --timeline-json.
draw_timeline() {
    local name=$1 traces=() program
    for program in "${played[@]}"; do
        traces+=("$control/$program.trace")
        # Under -DD the tracer writes a program's end a moment after the program has gone.
        within 5 0.05 recording_complete "$control/$program.trace" || true
    done
    local chart=$play_dir/timeline-$name.txt page=${html:-$play_dir/timeline-$name.html} options=()
    # The chart and the page of an earlier run in the scratch directory (--again) go first:
    # timeline makes them afresh.
    rm -f -- "$chart"
    [[ -n $html ]] || rm -f -- "$page"
    # In a played run the keys and lines came from the tour: the chart says so.
    ((play == 0)) || options+=(--played)
    # The reading belongs to this run alone.
    local start=${start_state:-}
    start_state=
    echo
    "$bin/timeline" "${options[@]}" --text "$chart" --html "$page" ${json:+--json "$json"} ${start:+--start-state "$start"} \
        -- "${traces[@]}" || {
        say "timeline could not draw the run"
        return 1
    }
    say "the chart is saved in $chart"
    say "the run as a page: $page (opens in any browser, from disk)"
    [[ -z $json ]] || say "the run as trace events: $json (the Perfetto UI and chrome://tracing open it)"
}
