# shellcheck shell=bash
# The start-up file of a tour pane's interactive shell (bash --rcfile): it sets up the shell,
# prints the pane's heading, waits until the tour has laid out every pane (a pane resized
# later would send its program SIGWINCH), and types the pane's program on its first command
# line, where job control is on (a stopped program becomes a job to fg). After each program
# of the suite it says how the program ended.
#
# The tour passes what the pane needs in the environment, and it is removed once read:
# SYSWALK_PANE_MODULES (the tour's folder), _BIN (the programs), _PATH (put before PATH),
# _DIR (the scratch directory), _VOICE (tour or syswalk), _HEADING, _COMMAND (what to type;
# "-" when the tour types itself), _GATE (the tmux channel that says go), and how to start:
# _WAIT_FOR (a FIFO the partner makes), _PREFILL (leave Enter to the learner), _PID_FROM
# (the partner's pane, whose "Process ID:" line completes the command).

voice=${SYSWALK_PANE_VOICE:-tour}
# shellcheck source=common.bash
source "$SYSWALK_PANE_MODULES/common.bash" || return
PS1='\$ '
HISTFILE=
PATH=$SYSWALK_PANE_PATH:$PATH
syswalk_bin=$SYSWALK_PANE_BIN
syswalk_program=
cd -- "$SYSWALK_PANE_DIR" || return
printf '\e[1m%s\e[m\n' "$SYSWALK_PANE_HEADING"

# The program of the suite a command line ran, or nothing: its first word, or the program
# strace ran, or (for fg) the one that ran last. `which ipc_costs` runs which, not ipc_costs.
syswalk_program_of() {
    local words word
    read -ra words <<<"$1"
    ((${#words[@]})) || return 0
    case ${words[0]} in
    fg) printf '%s' "$syswalk_program"; return ;;
    strace)
        for word in "${words[@]:1}"; do
            word=${word##*/}
            if [[ -n $word && -f $syswalk_bin/$word && -x $syswalk_bin/$word ]]; then printf '%s' "$word"; return; fi
        done
        ;;
    *)
        word=${words[0]##*/}
        [[ ! -f $syswalk_bin/$word || ! -x $syswalk_bin/$word ]] || printf '%s' "$word"
        ;;
    esac
}

# Says how a command ended when it ran a program of the suite (or fg continued one).
syswalk_report() {
    local status=$1 command=$2 name
    name=$(syswalk_program_of "$command")
    [[ -n $name ]] || return 0
    syswalk_program=$name
    if ((status > 128)) && [[ $(kill -l $((status - 128)) 2>/dev/null) == @(STOP|TSTP|TTIN|TTOU) ]] &&
        [[ -n $(jobs -s) ]]; then
        printf '\e[1m%s: %s is stopped (SIG%s): type fg to continue it\e[m\n' "$voice" "$name" "$(kill -l $((status - 128)))"
        return 0
    fi
    [[ $command != strace* ]] || await_tracer
    printf '\e[1m%s: %s %s\e[m\n' "$voice" "$name" "$(describe_status "$status")"
}
# The last simple command the user ran; the prompt reports on it.
syswalk_command=
trap '[[ $BASH_COMMAND == syswalk_* ]] || syswalk_command=$BASH_COMMAND' DEBUG
syswalk_after() {
    local status=$? command=$syswalk_command
    syswalk_command=
    [[ -z $command ]] || syswalk_report "$status" "$command"
    return "$status"
}

# The process id the partner pane printed on its "Process ID:" line, or status 1.
syswalk_partner_pid() {
    pid=$(tmux capture-pane -p -J -t "$1" | sed -n 's/^Process ID: \([0-9][0-9]*\).*/\1/p' | head -n 1)
    [[ -n $pid ]]
}
# Whether readline reads the terminal (it turns canonical mode off).
syswalk_reading() { [[ $(stty -a <"$1") == *' -icanon '* ]]; }

syswalk_pane_start() {
    PROMPT_COMMAND=syswalk_after
    local command=$SYSWALK_PANE_COMMAND wait_for=${SYSWALK_PANE_WAIT_FOR-} prefill=${SYSWALK_PANE_PREFILL-}
    local gate=${SYSWALK_PANE_GATE-} pid_from=${SYSWALK_PANE_PID_FROM-}
    unset SYSWALK_PANE_COMMAND SYSWALK_PANE_WAIT_FOR SYSWALK_PANE_PREFILL SYSWALK_PANE_HEADING SYSWALK_PANE_VOICE \
        SYSWALK_PANE_DIR SYSWALK_PANE_BIN SYSWALK_PANE_PATH SYSWALK_PANE_GATE SYSWALK_PANE_PID_FROM SYSWALK_PANE_MODULES
    unset -f syswalk_pane_start
    [[ -z $gate ]] || timeout 60 tmux wait-for "$gate" || printf 'the tour gave no start signal\n'
    [[ $command != - ]] || return 0  # a played pane: the tour types its commands
    if [[ -n $wait_for && ! -p $wait_for ]]; then
        # The partner makes this FIFO; opening it before it exists would fail.
        printf 'waiting for the partner to create the FIFO %s ...\n' "$wait_for"
        within 60 0.1 test -p "$wait_for" || { printf 'no FIFO %s after a minute: start the program by hand\n' "$wait_for"; return; }
    fi
    if [[ -n $pid_from ]]; then
        # The partner pane prints the process id this command takes.
        local pid=
        within 60 0.1 syswalk_partner_pid "$pid_from" || { printf 'no process id in the partner pane: give it by hand\n'; return; }
        command+=" $pid"
        printf '\e[1mthe command line ends with the process ID %s from the partner pane\e[m\n' "$pid"
    fi
    # Typed on the command line as the user would type it, once readline reads the
    # terminal: the program then runs as the shell's own command, so $? and the report
    # after it tell how it ended. Where the partner must do its part first, Enter is left
    # to the user.
    local tty
    tty=$(tty)
    set +m  # no job notices for the typist
    {
        within 30 0.02 syswalk_reading "$tty" || true
        tmux send-keys -t "$TMUX_PANE" -l "$command"
        [[ -n $prefill ]] || tmux send-keys -t "$TMUX_PANE" Enter
    } &
    disown
    set -m
}
PROMPT_COMMAND=syswalk_pane_start
