# shellcheck shell=bash
# A lone program in the tour's own terminal (plain, under --trace, or recorded for the
# timeline), and a subsystem's programs one after another.

# Sets the array named ARRAY to strace's command line for --trace of NAME run in DIR. -DD runs
# the tracer in a process group of its own, so that the terminal's keys (Ctrl-C, Ctrl-Z) reach
# the program and not the tracer, and the program stays the shell's own child, a job to stop
# and continue; -q leaves out strace's notes on attaching; -f follows forks, -y names the file
# behind each descriptor, -T gives the time spent in each call. strace writes each line
# straight to the terminal as the call happens: a call that waits shows while it waits.
trace_command() {
    local name=$1 dir=$2 item items options=() quiet=(-q)
    local -n trace_into=$3
    read -r -a items <<<"${entry[$name:strace]-}"
    for item in "${items[@]}"; do
        case $item in
        execs) options+=(-b execve) ;;
        # Written as to a file, every line starts with its process id, also once only one
        # process is left (appended, so a file on standard error keeps what it holds).
        pids) options+=(-A -o /dev/stderr) ;;
        # Only the calls on the FIFO, by the name the program gives and by the full name a
        # descriptor has: not the dynamic loader opening the C library; and no note on
        # resolving the name.
        fifo:*)
            quiet=(-e quiet=attach,personality,path-resolution)
            options+=(-P "${item#fifo:}" -P "$dir/${item#fifo:}")
            ;;
        -yy) options+=(-yy) ;;
        esac
    done
    trace_into=(strace -DD -f -y -T "${quiet[@]}" "${options[@]}" -e "trace=${entry[$name:calls]}")
}

# Says which System V key a program forms in DIR, as ipcs shows it and as the program prints it.
say_key() {
    local name=$1 dir=$2 id key
    id=$(project_id_of "$name")
    [[ -n $id ]] || return 0
    key=$(ipc_key "$dir" "$id")
    say "its System V key, from this directory and project identifier $id:"
    if prints_key "$name"; then
        say "  $key as ipcs shows it, $(key_decimal "$key") as the program prints it"
    else
        say "  $key as ipcs shows it (the program does not print it)"
    fi
}

# Runs a command in the foreground with the tour's standard streams; the tour says how it
# ended, so the shell's own note on a death by signal ("Alarm clock", and its line number)
# goes to /dev/null from a subshell, while the command keeps the real standard error and no
# further descriptor.
run_quietly() {
    ("$@" 2>&3 3>&- || exit) 3>&2 2>/dev/null
}

# Runs one program in the current terminal, in DIR; sets status.
status=0
run_here() {
    local name=$1 dir=$2 trace=$3
    shift 3
    need_program "$name"
    local command=("$bin/$name" "$@") path=$PATH
    say "$name: ${entry[$name:shows]}"
    say "$(hint_of "$name")"
    say_key "$name" "$dir"
    cd -- "$dir" || exit
    if ((record)); then
        local recording
        rm -f -- "$control/$name.trace"
        record_command "$control/$name.trace" 1 recording
        command=("${recording[@]}" "${command[@]}")
        played+=("$name")
    elif ((trace)); then
        local strace utilities
        trace_command "$name" "$dir" strace
        command=("${strace[@]}" "${command[@]}")
        say "strace shows the calls it is about as they happen; <seconds> spent in each"
        if [[ " ${entry[$name:strace]-} " == *' execs '* ]] && utilities=$(type -P ls) && utilities=${utilities%/*}; then
            # execlp tries each directory of PATH in turn, a failed execve each: here the
            # first one holds the utilities.
            path=$utilities:$PATH
            say "PATH starts with $utilities here, so execlp finds ls, grep and wc at its first try"
        fi
    fi
    printf '$ %s\n' "${command[*]}"
    status=0
    # Ctrl-C is for the program: the tour goes on to say how it ended.
    trap : INT
    PATH=$path run_quietly "${command[@]}" || status=$?
    trap - INT
    ((trace == 0 && record == 0)) || await_tracer
    ((status != 128 + 2)) || echo  # after the ^C the terminal shows
    say "$name $(describe_status "$status")"
}

run_lone() {
    local name=$1 trace=$2 dir=$3 args=()
    shift 3
    (($#)) || read -r -a args <<<"${entry[$name:args]-}"
    (($#)) || set -- "${args[@]}"
    need_program "$name"
    ((trace == 0)) || need_strace
    [[ -n $dir ]] || { new_scratch "$name"; dir=$scratch; }
    furnish "$name" "$dir"
    say "scratch directory: $dir"
    start_recording "$dir"
    run_here "$name" "$dir" "$trace" "$@"
    report_leftovers "$dir"
    ((record == 0)) || draw_timeline "$name"
    return "$status"
}

run_in_turn() {
    local folder=$1 trace=$2 dir=$3 name
    ((trace == 0)) || need_strace
    [[ -n $dir ]] || { new_scratch "$folder"; dir=$scratch; }
    say "${entry[$folder:title]}: each program in turn, in the scratch directory $dir"
    local failed=0 names
    # The programs read the terminal: the list is no loop's standard input.
    mapfile -t names < <(programs_of "$folder")
    for name in "${names[@]}"; do
        furnish "$name" "$dir"
        echo
        if ((play)); then
            run_played "$name" "$dir" || failed=1
            continue
        fi
        start_recording "$dir"
        local args=()
        read -r -a args <<<"${entry[$name:args]-}"
        run_here "$name" "$dir" "$trace" "${args[@]}"
        ((record == 0)) || draw_timeline "$name"
    done
    echo
    report_leftovers "$dir"
    return "$failed"
}
