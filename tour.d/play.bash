# shellcheck shell=bash
# --play: the tour runs a lesson with nobody typing. A lesson is the catalogue's field
# "play" of a lone program or of the left one of a pair: steps separated by ";":
#   start P            start P (with its default arguments, or the process ID of the program
#                      its "starts: pid-of" names)
#   await P STATE [within SECONDS]
#                      until P is blocked (asleep in a call), reading (asleep reading its
#                      standard input), stopped, ended, or catches or ignores SIGNAL (await P
#                      catches SIGINT), asleep; 30 seconds unless said
#   type P TEXT        type the line TEXT and Enter for P; enter P: press Enter alone
#   interrupt P        Ctrl-C
#   continue P         fg for the stopped P (where no shell runs P, SIGCONT, which fg sends)
# A program with no lesson is started and left to end. The tour pauses --pace seconds before
# each step that acts, and in the end waits until every program it started has ended. A step
# that cannot be done (a state not reached in time, a program gone) makes the run's status 1.
#
# Outside tmux (the background stage) each program runs on a terminal of the tour's, made by
# pty_relay (a tool of ours beside the programs): in that terminal's foreground, as a learner's
# shell runs it, so it prints as on a learner's screen (a line at a time, its prompt before it
# reads, a handler's line before the handler's _exit) and Ctrl-C is the terminal's key. The
# tour types into the relay's input (a FIFO) and the relay writes the screen to a file.
# util-linux script would do the same but for two things that matter here: when its command
# is stopped (stop_target) it stops itself and stays stopped after the command is continued,
# and with -q it still writes a header into its log.

pace=1
# A played run: where it runs (background, or tmux panes), the scratch directory, the tour's
# own files there (the programs' inputs and outputs, the recordings; hidden from ls -l), and
# per program started: the process its run starts from (the job, or the pane's shell), its
# pane, its input, in the order started.
stage=background
play_failed=0
play_dir='' control=''
declare -A play_root=() play_pane=() play_input=()
played=()

play_script_of() { printf '%s' "${entry[$1:play]:-start $1}"; }

# The tour's own files of the run: inputs, outputs and recordings of the programs. A run
# --again finds the folder of the last run there: the tour writes in it only when it is still
# a folder of the user's own, and no link.
control_dir() {
    control=$play_dir/.tour
    [[ -e $control || -L $control ]] || mkdir -m 0700 -- "$control"
    owned_directory "$control" || refuse "$(quoted "$control") is not the tour's folder (a link, or not yours): remove it"
}

# Everything below that the tour polls while a lesson runs reads /proc with the shell's own
# read and starts no process: on a busy machine each process started takes a while to come,
# and polls that started a dozen fell seconds behind a lesson's five-second window.

# The process ids under ROOT, ROOT first, nearer ones before farther ones, into the array
# named INTO.
descendants() {
    local -n descendants_into=$2
    local next=0 pid children task
    descendants_into=("$1")
    while ((next < ${#descendants_into[@]})); do
        pid=${descendants_into[next++]}
        for task in /proc/"$pid"/task/*/children; do
            # The list ends with no newline: read fills it and says it met the end.
            children=()
            read -r -a children 2>/dev/null <"$task" || true
            descendants_into+=("${children[@]}")
        done
    done
}

# Whether the process ROOT has a child now.
has_children() {
    local task children
    for task in /proc/"$1"/task/*/children; do
        children=()
        read -r -a children 2>/dev/null <"$task" || true
        ((${#children[@]} == 0)) || return 0
    done
    return 1
}

# The process id of the running program P of the run (its first process: the parent of its
# children) into the variable named INTO, or status 1.
find_program() {
    local find_name=$1 find_pid find_comm fields find_tree=()
    local -n find_into=$2
    find_into=
    [[ -n ${play_root[$find_name]-} ]] || return 1
    descendants "${play_root[$find_name]}" find_tree
    for find_pid in "${find_tree[@]}"; do
        read -r find_comm 2>/dev/null </proc/"$find_pid"/comm || continue
        [[ $find_comm == "${find_name:0:15}" ]] && stat_fields "$find_pid" && [[ ${fields[0]} != Z ]] || continue
        find_into=$find_pid
        return 0
    done
    return 1
}

# The same, printed.
program_pid() {
    local found
    find_program "$1" found && printf '%s' "$found"
}

# Whether everything P's run started has ended: its job (which leaves its status in the
# tour's files as it ends), or every child of its pane's shell.
run_ended() {
    local root=${play_root[$1]}
    if [[ $stage == tmux ]]; then
        ! has_children "$root"
    else
        [[ -s $control/$1.status ]] || ! our_job "$root"
    fi
}

# Whether the process ROOT is still a job of the tour's, not ended: on a busy machine a
# process ID comes round again within a minute, and may name another process by then.
our_job() {
    local fields
    stat_fields "$1" && [[ ${fields[0]} != Z && ${fields[1]} == "$BASHPID" ]]
}

# The number of the signal named NAME (SIGINT or INT), into signal_number; asked of the shell
# once per name.
declare -A signal_numbers=()
number_of_signal() {
    local name=${1#SIG}
    [[ -n ${signal_numbers[$name]-} ]] || signal_numbers[$name]=$(kill -l "$name" 2>/dev/null) || return 1
    signal_number=${signal_numbers[$name]}
}

# The masks of /proc/PID/status that say what becomes of a signal (SigBlk, SigIgn, SigCgt),
# in hexadecimal, into signal_masks[MASK]. The file is read to its end: bash's read keeps
# what it read ahead of a line and seeks back before it returns, which fails once the
# process is gone; the lines read ahead would then be what the tour's next read returns,
# whatever file that reads (the load average came back as "CapInh:").
declare -A signal_masks=()
read_signal_masks() {
    local key value
    signal_masks=()
    while read -r key value; do
        case $key in
        SigBlk: | SigIgn: | SigCgt:) signal_masks[${key%:}]=$value ;;
        esac
    done 2>/dev/null </proc/"$1"/status
    ((${#signal_masks[@]} == 3))
}

# Whether signal NUMBER is set in the mask MASK that read_signal_masks read.
signal_in_mask() {
    local mask=${signal_masks[$1]-0} number=$2
    [[ $mask =~ ^[0-9a-fA-F]+$ ]] && (((16#$mask >> (number - 1)) & 1))
}

# Whether P is in STATE now (see the steps above).
in_state() {
    local name=$1 state=$2 signal=${3-} pid fields signal_number
    if [[ $state == ended ]]; then run_ended "$name"; return; fi
    find_program "$name" pid && stat_fields "$pid" || return 1
    case $state in
    blocked) [[ ${fields[0]} == S ]] ;;
    stopped) [[ ${fields[0]} == [Tt] ]] ;;
    reading)
        # Asleep in a call whose first argument is descriptor 0: read(0, ...). Where the
        # kernel does not show the call, asleep is all that can be known.
        [[ ${fields[0]} == S ]] || return 1
        local call
        read -r -a call 2>/dev/null </proc/"$pid"/syscall || return 0
        [[ ${call[1]-} == 0x0 ]]
        ;;
    catches | ignores)
        number_of_signal "$signal" && read_signal_masks "$pid" || return 1
        [[ ${fields[0]} == S ]] && ! signal_in_mask SigBlk "$signal_number" || return 1
        if [[ $state == catches ]]; then
            signal_in_mask SigCgt "$signal_number"
        else
            signal_in_mask SigIgn "$signal_number"
        fi
        ;;
    *) return 1 ;;
    esac
}

# Whether P has been in STATE twice in a row, 20 ms apart (a traced program passes through
# short stops at every call), or has ended without being seen so (then gone is 1).
settled_or_gone() {
    if in_state "$@"; then
        ((++seen >= 2))
        return
    fi
    seen=0
    [[ $2 != ended ]] && run_ended "$1" && gone=1
}

# Microseconds now, from the shell's own clock, into the variable named INTO.
now_us() {
    local now_text=${EPOCHREALTIME/[.,]/}
    printf -v "$1" '%d' "$((10#$now_text))"
}

# Seconds from START (microseconds) to now, to a tenth, into the variable named INTO.
seconds_since() {
    local now tenths
    now_us now
    tenths=$(((now - $1 + 50000) / 100000))
    printf -v "$2" '%d.%d' $((tenths / 10)) $((tenths % 10))
}

# Waits until P is in STATE, at most LIMIT seconds; a failed step otherwise, which says what
# was awaited, for how long, and what ended the wait.
await_state() {
    local name=$1 state=$2 signal=${3-} limit=${4:-30} seen=0 gone=0 start took
    local shown="$state${signal:+ $signal}"
    now_us start
    within "$limit" 0.02 settled_or_gone "$name" "$state" "$signal" && ((gone == 0)) && return 0
    seconds_since "$start" took
    if ((gone)); then
        say "$name ended after $took s, before it was seen in the state '$shown'"
    else
        say "$name did not get to the state '$shown' within $limit s"
    fi
    return 1
}

# Says, after a step that could not be done, where the lesson was and how busy the machine
# is: a lesson's moments (the five seconds in which Ctrl-C is ignored) pass while a machine
# too busy to run its programs keeps them waiting.
missed_step() {
    local number=$1 count=$2 step=$3 load cpus
    read -r load _ 2>/dev/null </proc/loadavg || load=unknown
    cpus=$(nproc 2>/dev/null) || cpus=unknown
    say "  (step $number of $count, \"$step\"; the load average is $load on $cpus CPUs)"
    if [[ $load =~ ^[0-9]+ && $cpus =~ ^[0-9]+$ ]] && ((${load%%.*} >= cpus)); then
        say "  the machine is busier than its CPUs: its programs did not run in time for the"
        say "  lesson's moment; run it again when the machine is quieter"
    fi
    play_failed=1
}

# The pause before a step that acts: at least --pace seconds since the last step that acted,
# the waits for states included, so that a key a state was awaited for follows that state at
# once when the wait took the pace or longer.
last_act=0
pause() {
    [[ $pace != 0 ]] || return 0
    local whole=${pace%%.*} fraction=${pace#*.} now left nap_fd
    [[ $pace == *.* ]] || fraction=0
    fraction=${fraction}000000
    now_us now
    left=$((10#$whole * 1000000 + 10#${fraction:0:6} - (now - last_act)))
    ((left > 0)) || return 0
    open_nap nap_fd
    printf -v left '%d.%06d' $((left / 1000000)) $((left % 1000000))
    nap "$nap_fd" "$left"
    exec {nap_fd}>&-
}

# Whether readline reads the terminal TTY (it turns canonical mode off).
reading_terminal() { [[ $(stty -a <"$1" 2>/dev/null) == *' -icanon '* ]]; }

# Starts program P of a played run, with ARGS, in the background or in its pane.
play_start() {
    local name=$1
    shift
    played+=("$name")
    if [[ $stage == tmux ]]; then
        local pane=${play_pane[$name]} tty
        # The pane's shell is ready for a command once readline reads its terminal.
        tty=$(tmux display-message -p -t "$pane" '#{pane_tty}')
        within 10 0.02 reading_terminal "$tty" || true
        local words=()
        if ((record)); then
            rm -f -- "$control/$name.trace"
            record_command ".tour/$name.trace" 1 words
        fi
        tmux send-keys -t "$pane" -l "$(shell_words "$play_dir" "${words[@]}" "$name" "$@")" \; send-keys -t "$pane" Enter
        return
    fi
    local command=("$bin/$name" "$@") input fd recording=()
    # The relay ends a program left stopped past its limit. The tour's own bounds come first
    # (a lesson continues a stopped program a --pace after it stopped, and finish_played ends
    # what still runs a minute after the last step): the relay's is for a relay the tour no
    # longer watches.
    local stopped_limit=900
    # Recorded, strace runs on the terminal too, as the program's parent (see record_command).
    ((record == 0)) || record_command "$control/$name.trace" 0 recording
    command=("${recording[@]}" "${command[@]}")
    # A run again in the same directory (--again) finds the files of the last one: they go,
    # and the new ones are made afresh (noclobber: never opened through a link).
    rm -f -- "$control/$name.in" "$control/$name.out" "$control/$name.status"
    ((record == 0)) || rm -f -- "$control/$name.trace"
    mkfifo -- "$control/$name.in"
    # The job is a shell that runs the program on its terminal and keeps its status (128 + a
    # signal's number, as the relay gives it) in the tour's files, where the tour finds it
    # however late it asks: the shell forgets a job whose process ID has come round again.
    (
        set -C
        # Only the tour writes the program's input: no other program's job holds it open.
        for fd in "${play_input[@]}"; do exec {fd}>&-; done
        cd -- "$play_dir" || exit
        "$bin/pty_relay" --stopped-limit "$stopped_limit" -- "${command[@]}" <"$control/$name.in" >"$control/$name.out" 2>&1
        echo "$?" >"$control/$name.status"
    ) 2>/dev/null &
    play_root[$name]=$!
    exec {input}>"$control/$name.in"
    play_input[$name]=$input
}

# Sends keys to P: a line (TEXT and Enter), Enter, Ctrl-C or fg.
play_keys() {
    local name=$1 what=$2 text=${3-} pid
    if [[ $stage == tmux ]]; then
        local pane=${play_pane[$name]}
        case $what in
        line) tmux send-keys -t "$pane" -l "$text" \; send-keys -t "$pane" Enter ;;
        enter) tmux send-keys -t "$pane" Enter ;;
        interrupt) tmux send-keys -t "$pane" C-c ;;
        continue) tmux send-keys -t "$pane" -l fg \; send-keys -t "$pane" Enter ;;
        esac
        return
    fi
    case $what in
    line | enter | interrupt)
        # The keys as a keyboard sends them: Enter is a carriage return (the terminal makes it
        # the end of the line), Ctrl-C the byte 3 (the terminal's interrupt key, VINTR).
        local keys=$text$'\r'
        [[ $what != interrupt ]] || keys=$'\003'
        # A relay that has gone leaves SIGPIPE to the writing subshell, not to the tour.
        (printf '%s' "$keys" >&"${play_input[$name]}") 2>/dev/null ||
            { say "$name no longer reads its input"; play_failed=1; }
        ;;
    continue)
        pid=$(program_pid "$name") || { say "$name is not running"; play_failed=1; return 0; }
        kill -s CONT "$pid"
        ;;
    esac
}

# Starts P as a step of the play: with the process ID of the program its pane would take it
# from, or with its default arguments.
play_start_step() {
    local name=$1 starts=${entry[$1:starts]-}
    if [[ $starts == pid-of\ * ]]; then
        local target
        target=$(program_pid "${starts#pid-of }") || { target=0; play_failed=1; }
        say "starts $name $target (the process ID ${starts#pid-of } printed)"
        play_start "$name" "$target"
    else
        local args=()
        read -r -a args <<<"${entry[$name:args]-}"
        say "starts $name${args[*]:+ ${args[*]}}"
        play_start "$name" "${args[@]}"
    fi
}

# Whether P, whose last step was an await, is still in the state it was seen in, now that a
# step is about to act on it; says why not. A moment can pass between the wait and the key
# (the five seconds in which Ctrl-C is ignored end); a key pressed then would play another
# lesson than the one announced. A traced program passes through short stops, so the state
# is given a moment to show again.
still_awaited() {
    local name=$1 awaited=$2 state signal
    [[ -n $awaited ]] || return 0
    if [[ $awaited == missed ]]; then
        say "skips this step: $name was not seen in the state its wait was for"
        return 1
    fi
    read -r state signal <<<"$awaited"
    [[ $state != ended ]] || return 0
    within 0 0.02 in_state "$name" "$state" "$signal" && return 0
    if run_ended "$name"; then
        say "skips this step: $name has ended"
    else
        say "skips this step: the moment has passed, $name is no longer in the state '$state${signal:+ $signal}'"
    fi
    return 1
}

# Runs the steps of a played run. A step that cannot be done says so, with where the lesson
# was and how busy the machine is, and makes the run's status 1; the steps after it that act
# on another program, or on the same one once it is seen in the state awaited, go on.
play_steps() {
    local script=$1 step words name number=0 count=0 signal limit
    local steps
    local -A awaited=()  # per program since its last wait: the state seen, or "missed"
    IFS=';' read -r -a steps <<<"$script"
    for step in "${steps[@]}"; do
        read -r -a words <<<"$step"
        ((${#words[@]} < 2)) || count=$((count + 1))
    done
    now_us last_act
    for step in "${steps[@]}"; do
        read -r -a words <<<"$step"
        ((${#words[@]} >= 2)) || continue
        number=$((number + 1))
        step=${words[*]}
        name=${words[1]}
        if [[ ${words[0]} == await ]]; then
            signal=${words[3]-} limit=30
            if [[ $signal == within ]]; then signal='' limit=${words[4]-30}; fi
            [[ ${words[4]-} != within ]] || limit=${words[5]-30}
            if await_state "$name" "${words[2]}" "$signal" "$limit"; then
                awaited[$name]="${words[2]} $signal"
            else
                awaited[$name]=missed
                missed_step "$number" "$count" "$step"
            fi
            continue
        fi
        pause
        if [[ ${words[0]} != start ]] && ! still_awaited "$name" "${awaited[$name]-}"; then
            [[ ${awaited[$name]} == missed ]] || missed_step "$number" "$count" "$step"
            unset 'awaited[$name]'
            now_us last_act
            continue
        fi
        unset 'awaited[$name]'
        case ${words[0]} in
        start) play_start_step "$name" ;;
        type)
            local text="${words[*]:2}"
            say "types \"$text\" and Enter for $name"
            play_keys "$name" line "$text"
            ;;
        enter) say "presses Enter for $name"; play_keys "$name" enter ;;
        interrupt) say "presses Ctrl-C for $name"; play_keys "$name" interrupt ;;
        continue)
            if [[ $stage == tmux ]]; then say "types fg to continue $name"; else say "sends $name SIGCONT, as fg does"; fi
            play_keys "$name" continue
            ;;
        *) say "no such step: $step"; play_failed=1 ;;
        esac
        now_us last_act
    done
}

# Waits (at most a minute: stop_target sleeps 30 s) until every program of the played run
# has ended, says how each ended and, from the background, prints what its terminal showed,
# each line behind its program's name: what it printed and, as a learner sees it, the echo
# of what the tour typed (once: the terminal echoes, the program does not), ^C for Ctrl-C.
finish_played() {
    local name fd status width=0
    if [[ $stage == background ]]; then
        # The end of the relay's input is Ctrl-D on the terminal: a program that reads on
        # learns there is no more.
        for fd in "${play_input[@]}"; do exec {fd}>&-; done
    fi
    for name in "${played[@]}"; do
        ((${#name} <= width)) || width=${#name}
        if ! within 60 0.05 run_ended "$name"; then
            say "$name still runs after a minute: the tour ends it"
            play_failed=1
            local pid tree=()
            descendants "${play_root[$name]}" tree
            for pid in "${tree[@]:1}"; do kill -KILL "$pid" 2>/dev/null || true; done
            [[ $stage == tmux ]] || kill -KILL "${play_root[$name]}" 2>/dev/null || true
        fi
        [[ $stage == background ]] || continue
        status=0
        if [[ -s $control/$name.status ]]; then
            read -r status <"$control/$name.status"
        else
            wait "${play_root[$name]}" 2>/dev/null || status=$?
        fi
        say "$name $(describe_status "$status")"
    done
    [[ $stage == background ]] || return 0
    echo
    for name in "${played[@]}"; do
        local line
        [[ -s $control/$name.out ]] || say "$name showed nothing on its terminal"
        # A terminal ends its lines with \r\n.
        while IFS= read -r line || [[ -n $line ]]; do
            printf '%-*s | %s\n' "$width" "$name" "${line//$'\r'/}"
        done <"$control/$name.out"
    done
}

# Plays NAME (a lone program, or the left one of a pair) with nobody typing, in DIR; its
# status is 1 when a step could not be done.
run_played() {
    local name=$1 dir=$2 right
    right=$(right_of "$name")
    need_program "$name"
    [[ -z $right ]] || need_program "$right"
    need_program pty_relay
    ((record == 0)) || { need_strace; need_program timeline; }
    [[ -n $dir ]] || { new_scratch "$name"; dir=$scratch; }
    furnish "$name" "$dir"
    play_dir=$dir
    played=()
    play_failed=0
    play_root=() play_pane=() play_input=()
    control_dir
    if [[ -n $right ]] && tmux_usable; then
        run_pair "$name" "" "$dir"
        return "$play_failed"
    fi
    ((record == 0)) || take_start_state
    stage=background
    say "plays $name${right:+ and $right} in the scratch directory $dir, the tour typing;"
    say "their outputs follow when they have ended"
    play_steps "$(play_script_of "$name")"
    finish_played
    report_leftovers "$dir"
    ((record == 0)) || draw_timeline "$name"
    return "$play_failed"
}
