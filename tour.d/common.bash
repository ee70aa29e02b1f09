# shellcheck shell=bash
# What every part of the tour shares, its panes' start-up file included: how it speaks, how
# it bounds a wait, how a status reads.

# The name it speaks with: tour in the source tree, syswalk installed.
voice=${voice:-tour}

say() { printf '%s: %s\n' "$voice" "$*"; }
# A mistake in the command line: status 2.
die() {
    printf '%s: %s\n' "$voice" "$*" >&2
    exit 2
}
# Something the tour cannot do safely or at all here (an unusable TMPDIR, a folder that is
# not its own): status 1.
refuse() {
    printf '%s: %s\n' "$voice" "$*" >&2
    exit 1
}

# A word as the shell reads it back when pasted: printf %q, so that a folder named
# '$(id)' is a name and not a command.
quoted() { printf '%q' "$1"; }

# WORDS as a command line to type in a shell: a word of plain characters as it is, another
# in single quotes (or as printf %q writes it when it holds one), and a path under DIR
# (unless empty) as "$PWD"/NAME, for a shell that runs in DIR.
shell_words() {
    local dir=$1 word line='' text
    shift
    for word; do
        if [[ -n $dir && $word == "$dir"/* ]]; then
            shell_word text "${word#"$dir"/}"
            text=\"\$PWD\"/$text
        else
            shell_word text "$word"
        fi
        line+=${line:+ }$text
    done
    printf '%s' "$line"
}
shell_word() {
    local -n word_text=$1
    if [[ $2 =~ ^[A-Za-z0-9_@%+=:,./-]+$ ]]; then
        word_text=$2
    elif [[ $2 != *\'* && $2 != *[[:cntrl:]]* ]]; then
        word_text="'$2'"
    else
        printf -v word_text '%q' "$2"
    fi
}

# Prints TEXT after INDENT columns of LEAD, wrapped at word boundaries to 80 columns.
wrap() {
    local lead=$1 indent=$2 text=$3 line='' word
    for word in $text; do
        if [[ -n $line ]] && ((indent + ${#line} + 1 + ${#word} > 80)); then
            printf '%-*s%s\n' "$indent" "$lead" "$line"
            lead='' line=$word
        else
            line=${line:+$line }$word
        fi
    done
    printf '%-*s%s\n' "$indent" "$lead" "$line"
}

# How a status the shell reports ($?) came about: an exit status or a signal's number + 128.
describe_status() {
    local status=$1
    if ((status > 128 && status < 128 + 65)); then
        printf 'was ended by signal %s (%d)' "SIG$(kill -l $((status - 128)))" $((status - 128))
    else
        printf 'ended with status %d' "$status"
    fi
}

# Sleeps SECONDS (fractions allowed) on the descriptor NAP: a read that times out on a pipe
# that nobody writes. Unlike sleep it starts no process, and on a busy machine every process
# started is slow to come: a poll that started one at each turn fell behind the moments it
# watched (a lesson's five seconds). open_nap makes the pipe: a pipe of a process
# substitution, opened again for reading and writing, so that a writer is always there.
open_nap() {
    local -n open_nap_into=$1
    exec {open_nap_into}<> <(:)
}
nap() {
    read -r -t "$2" -u "$1" _ || true
}

# Waits are bounded by time, never by a count of tries: until CONDITION (a command and its
# words) succeeds or SECONDS seconds have gone by, checking every STEP seconds. SECONDS
# counts whole seconds, so the bound is one second longer at most, never shorter. The
# condition runs in this shell: one that starts no process keeps the wait prompt however
# busy the machine is.
within() {
    local limit=$1 step=$2 within_nap outcome=1
    shift 2
    local until=$((SECONDS + limit + 1))
    open_nap within_nap
    while :; do
        if "$@"; then outcome=0; break; fi
        ((SECONDS < until)) || break
        nap "$within_nap" "$step"
    done
    exec {within_nap}>&-
    return "$outcome"
}

# The fields of /proc/PID/stat after the command name: state, parent, process group, session...
stat_fields() {
    local line
    read -r line 2>/dev/null </proc/"$1"/stat || return 1
    read -r -a fields <<<"${line##*) }"
}

# Whether an strace of this terminal session still runs: under -DD the tracer is no child of
# the shell, and it writes a traced program's last lines (how it ended) a moment after the
# shell has seen the program end.
tracer_running() {
    local folder comm fields
    for folder in /proc/[0-9]*; do
        read -r comm 2>/dev/null <"$folder/comm" || continue
        [[ $comm == strace ]] || continue
        stat_fields "${folder#/proc/}" || continue
        [[ ${fields[0]} == Z || ${fields[3]} != "$session_id" ]] || return 0
    done
    return 1
}
no_tracer() { ! tracer_running; }
await_tracer() {
    local fields session_id
    stat_fields $$ || return 0
    session_id=${fields[3]}
    within 3 0.05 no_tracer || true
}
