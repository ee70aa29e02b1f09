# shellcheck shell=bash
# Partners side by side in tmux: a new session (outside tmux) or window (inside), two panes
# whose shells share the scratch directory and start with pane.bashrc; without tmux or a
# terminal, the two commands to type in two terminals.

# The command line typed in a pane or a terminal of the user's own (its PATH starts with the
# programs' directory, and it runs in the scratch directory DIR).
pane_command() {
    local name=$1 traced=$2 dir=$3 words=()
    if ((play)); then
        printf -- -  # the tour types the commands itself
        return
    elif ((record)); then
        record_command ".tour/$name.trace" 1 words
    elif [[ $name == "$traced" ]]; then
        trace_command "$name" "$dir" words
    fi
    shell_words "$dir" "${words[@]}" "$name"
}

# tmux's prefix key the way a learner types it ("C-b" is Ctrl-b).
prefix_key() {
    local key
    key=$(tmux show-options -gv prefix 2>/dev/null) || key=C-b
    [[ $key != C-* ]] || key=Ctrl-${key#C-}
    printf '%s' "$key"
}

# Opens a pane (a new session or window, or a split of one) running an interactive shell in
# DIR that starts COMMAND once the gate opens; prints the pane's id. The caller's pane_extra
# holds further -e settings for the pane's shell.
open_pane() {
    local how=$1 target=$2 dir=$3 heading=$4 command=$5 gate=$6
    shift 6
    local placement
    case $how in
    session) placement=(new-session -d -s "$target" -n "$3" -x "$1" -y "$2") ;;
    window) placement=(new-window -n "$target") ;;
    split) placement=(split-window "$1" -l "$2" -t "$target") ;;
    esac
    local path=$bin
    [[ $here == "$bin" ]] || path+=:$here  # the tour, for its hints
    tmux "${placement[@]}" -P -F '#{pane_id}' -c "$dir" \
        -e "SYSWALK_PANE_MODULES=$modules" -e "SYSWALK_PANE_VOICE=$voice" \
        -e "SYSWALK_PANE_BIN=$bin" -e "SYSWALK_PANE_PATH=$path" -e "SYSWALK_PANE_DIR=$dir" \
        -e "SYSWALK_PANE_HEADING=$heading" -e "SYSWALK_PANE_COMMAND=$command" -e "SYSWALK_PANE_GATE=$gate" \
        "${pane_extra[@]}" "$BASH" --noprofile --rcfile "$modules/pane.bashrc" -i
}

# Waits (5 s at most) until each pane's terminal has the size tmux gave the pane: tmux hands a
# new size on to the terminal a moment after the layout changes, and a program started before
# that would get SIGWINCH.
await_pane_sizes() {
    local pane tty wanted deadline=$((SECONDS + 5))
    for pane in "$@"; do
        while read -r tty wanted < <(tmux display-message -p -t "$pane" '#{pane_tty} #{pane_height} #{pane_width}') &&
            [[ $(stty -F "$tty" size 2>/dev/null) != "$wanted" ]] && ((SECONDS < deadline)); do
            sleep 0.02
        done
    done
}

# Names a pane's program and what to type there on its border. The hint comes first: a pane is
# known by its title, and once titled it is complete.
label_pane() {
    local pane=$1 name=$2
    tmux set-option -p -t "$pane" @syswalk_hint "${entry[$name:border]-}"
    tmux select-pane -t "$pane" -T "$name"
}

# Without tmux, or with no terminal to show it on: the two commands for two terminals.
print_pair_commands() {
    local left=$1 right=$2 traced=$3 dir=$4 starts=${entry[$2:starts]-}
    say "both in the scratch directory $dir"
    printf '  terminal 1: cd %q && PATH=%q:%s %s\n' "$dir" "$bin" '$PATH' "$(pane_command "$left" "$traced" "$dir")"
    printf '              %s: %s\n' "$left" "$(hint_of "$left")"
    if [[ $starts == pid-of* ]]; then
        printf '  terminal 2: cd %q && PATH=%q:%s %s PID\n' "$dir" "$bin" '$PATH' "$(pane_command "$right" "$traced" "$dir")"
        printf '              with PID the number after "Process ID:" in terminal 1\n'
    else
        printf '  terminal 2: cd %q && PATH=%q:%s %s\n' "$dir" "$bin" '$PATH' "$(pane_command "$right" "$traced" "$dir")"
    fi
    local hint
    hint=$(hint_of "$right")
    printf '              %s: %s\n' "$right" "${hint/press Enter/run it}"
    if ((record)); then
        printf '  then the chart: %q --text %q %q %q\n' "$bin/timeline" "$dir/timeline-$left.txt" \
            "$control/$left.trace" "$control/$right.trace"
    fi
    say "afterwards: $(quoted "$me") --clean $(quoted "$dir")"
}

# Whether tmux can show panes: it is installed, and the tour runs in it or on a terminal.
tmux_usable() {
    command -v tmux >/dev/null && { [[ -n ${TMUX-} ]] || [[ -t 0 && -t 1 ]]; }
}

# The -e settings that tell the right pane how to start its program.
right_pane_settings() {
    local right=$1 left_pane=$2 starts=${entry[$1:starts]-}
    case $starts in
    after\ *) printf '%s\n' -e "SYSWALK_PANE_WAIT_FOR=${starts#after }" ;;
    on-enter) printf '%s\n' -e "SYSWALK_PANE_PREFILL=1" ;;
    pid-of\ *) printf '%s\n' -e "SYSWALK_PANE_PREFILL=1" -e "SYSWALK_PANE_PID_FROM=$left_pane" ;;
    esac
}

# Runs a pair in tmux panes (or prints the commands for two terminals); sets play_failed
# when a played step failed.
run_pair() {
    local left=$1 traced_name=$2 dir=$3 right
    right=$(right_of "$1")
    need_program "$left"
    need_program "$right"
    [[ -z $traced_name ]] || need_strace
    [[ -n $dir ]] || { new_scratch "$left"; dir=$scratch; }

    start_recording "$dir"
    ((record == 0)) || rm -f -- "$control/$left.trace" "$control/$right.trace"
    if ! tmux_usable; then
        if command -v tmux >/dev/null; then
            say "no terminal to show tmux on: run the two programs in two terminals"
        else
            say "tmux is not installed (apt-get install tmux shows the two side by side): run them in two terminals"
        fi
        print_pair_commands "$left" "$right" "$traced_name" "$dir"
        return 0
    fi

    local key session='' columns rows
    key=$(prefix_key)
    if [[ -n ${TMUX-} ]]; then
        columns=$(tmux display-message -p '#{window_width}')
        rows=$(tmux display-message -p '#{window_height}')
    else
        read -r rows columns < <(stty size)
        session=syswalk-$left-$$
        wrap "$voice:" $((${#voice} + 2)) "$left and $right will run in two tmux panes, in the scratch directory $dir.
            Move between the panes with $key o (or click one); exit in both panes, or $key &,
            ends it; $key d leaves it running in the background (tmux attach brings it back)."
        if [[ -t 0 ]] && ((!play)); then read -r -p "$voice: press Enter to open tmux (Ctrl-C to stop here) " _; fi
    fi
    # Side by side when both get room for a whole trace line, one above the other otherwise;
    # a traced program gets the larger part.
    local split=-h share=50%
    if [[ -n $traced_name ]] || ((columns < 120)); then split=-v; fi
    if [[ -n $traced_name ]]; then
        if [[ $traced_name == "$left" ]]; then share=40%; else share=60%; fi
    fi

    local gate=syswalk-$$-$RANDOM left_pane right_pane pane_extra=()
    local left_heading right_heading
    left_heading="$left: $(hint_of "$left")"
    right_heading="$right: $(hint_of "$right")"
    if [[ -n $session ]]; then
        # The status line takes one row of the terminal; the window gets the rest, so that
        # attaching resizes nothing.
        left_pane=$(open_pane session "$session" "$dir" "$left_heading" "$(pane_command "$left" "$traced_name" "$dir")" \
            "$gate-left" "$columns" $((rows - 1)) syswalk)
        tmux set-option -t "$session" status on \; set-option -t "$session" mouse on \; \
            set-option -t "$session" status-left '' \; set-option -t "$session" status-right-length 80 \; \
            set-option -t "$session" status-right \
            "$key o: other pane | exit: close pane | $key d: detach " >/dev/null
    else
        left_pane=$(open_pane window "$left+$right" "$dir" "$left_heading" "$(pane_command "$left" "$traced_name" "$dir")" \
            "$gate-left")
    fi
    tmux set-option -w -t "$left_pane" pane-border-status top \; \
        set-option -w -t "$left_pane" pane-border-format ' #{pane_title}: #{@syswalk_hint} ' >/dev/null
    label_pane "$left_pane" "$left"

    pane_extra=()
    # A played pane waits for nothing: the tour starts the programs in the order of the play.
    ((play)) || mapfile -t pane_extra < <(right_pane_settings "$right" "$left_pane")
    right_pane=$(open_pane split "$left_pane" "$dir" "$right_heading" "$(pane_command "$right" "$traced_name" "$dir")" \
        "$gate-right" "$split" "$share")
    label_pane "$right_pane" "$right"
    if [[ ${entry[$left:first]-} == yes ]]; then tmux select-pane -t "$left_pane"; fi

    # Every pane has its final size: the programs may start.
    await_pane_sizes "$left_pane" "$right_pane"
    tmux wait-for -S "$gate-left" \; wait-for -S "$gate-right"
    if ((play)); then
        stage=tmux
        play_pane=(["$left"]=$left_pane ["$right"]=$right_pane)
        play_root["$left"]=$(tmux display-message -p -t "$left_pane" '#{pane_pid}')
        play_root["$right"]=$(tmux display-message -p -t "$right_pane" '#{pane_pid}')
    fi
    if [[ -n $session ]]; then
        local driver=
        if ((play)); then
            # The tour types while the learner watches; what it says waits in a file, and
            # its status tells whether every step was done.
            rm -f -- "$control/tour.log"
            (
                set -C
                exec >"$control/tour.log" 2>&1 || exit 1
                set +C
                play_steps "$(play_script_of "$left")"
                finish_played
                tmux display-message -t "$session" -d 0 "$voice: played to the end; exit both panes or $key d to go on"
                exit "$play_failed"
            ) &
            driver=$!
        fi
        tmux attach-session -t "$session" || true
        if [[ -n $driver ]]; then
            # Detached, the play goes on to its end; with the panes closed before its end it
            # has nothing left to do. Its status says whether a step failed.
            if tmux has-session -t "$session" 2>/dev/null; then
                say "the play goes on in the panes; the tour waits for its end"
            elif kill -0 "$driver" 2>/dev/null; then
                kill "$driver" 2>/dev/null || true
                say "the panes were closed before the play's end"
            fi
            wait "$driver" || play_failed=1
            cat -- "$control/tour.log"
        fi
        if tmux has-session -t "$session" 2>/dev/null; then
            say "the panes still run: tmux attach -t $(quoted "$session")"
        fi
    else
        say "$left and $right in a new tmux window, in the scratch directory $dir"
        if ((play)); then
            play_steps "$(play_script_of "$left")"
            finish_played
        elif ((record)); then
            say "the chart follows when both have ended"
            await_recordings "$left" "$right"
        fi
    fi
    say "afterwards: $(quoted "$me") --clean $(quoted "$dir")"
    if ((record)); then
        played=("$left" "$right")
        if recording_complete "$control/$left.trace" && recording_complete "$control/$right.trace"; then
            draw_timeline "$left"
        else
            say "the chart, once both have ended: $(quoted "$bin/timeline") $(quoted "$control/$left.trace") $(quoted "$control/$right.trace")"
        fi
    fi
}
