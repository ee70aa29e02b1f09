# shellcheck shell=bash
# The catalogue: the facts about every program and subsystem, read once from the file
# `catalogue` beside this one (SYSWALK_CATALOGUE names another, for a test or a lesson of
# one's own). Every other part of the tour asks here, never keeps a list of its own.

programs=()    # in the catalogue's order
subsystems=()
declare -A entry=()  # [NAME:FIELD] the value; a field given twice holds both, a line each

# Reads the catalogue FILE, checking every value against what its field may hold (see the
# catalogue's head comment) and every name a record gives against the records there: the
# values become words of strace's and the programs' command lines, names of files made in a
# scratch directory and keys typed into a terminal, so a catalogue holds data, never a command
# or a path out of the scratch directory. A bad catalogue stops the tour (status 1), naming the
# line, record, field and value.
read_catalogue() {
    local file=$1 line field value name='' number=0 fault
    [[ -f $file && -r $file ]] || refuse "no catalogue of the programs at $(quoted "$file")"
    while IFS= read -r line || [[ -n $line ]]; do
        number=$((number + 1))
        [[ -n $line ]] || { name=''; continue; }
        [[ $line != '#'* ]] || continue
        [[ $line == *': '* ]] || refuse "$file, line $number: not a 'field: value' line: $(shown_value "$line")"
        field=${line%%: *}
        value=${line#*: }
        if [[ -z $name ]]; then
            [[ $field == @(program|subsystem) ]] ||
                refuse "$file, line $number: a record starts with 'program' or 'subsystem', not $(shown_value "$field")"
            [[ -z ${entry[$value:program]+set}${entry[$value:subsystem]+set} ]] ||
                refuse "$file, line $number: a second record named $(shown_value "$value")"
            name=$value
        elif [[ $field == program ]]; then
            refuse "$file, line $number, record $(shown_value "$name"): 'program' only starts a record"
        fi
        catalogue_value_fault fault "$field" "$value"
        [[ -z $fault ]] ||
            refuse "$file, line $number, record $(shown_value "$name"), field $(shown_value "$field"): $(shown_value "$value") $fault"
        case $field in
        program) programs+=("$name") ;;
        subsystem) [[ $value != "$name" || -n ${entry[$name:program]-} ]] || subsystems+=("$name") ;;
        esac
        entry[$name:$field]=${entry[$name:$field]:+${entry[$name:$field]}$'\n'}$value
    done <"$file"
    check_catalogue_names "$file"
}

# A value as a message shows it: quoted, with control characters escaped, at most 60 characters.
shown_value() {
    local value=$1
    ((${#value} <= 60)) || value="${value:0:60}..."
    if [[ $value == *[[:cntrl:]]* ]]; then printf '%q' "$value"; else printf "'%s'" "$value"; fi
}

# What the catalogue's values may be: a program's or subsystem's name, a file name in a scratch
# directory, a list of system calls, a default argument, a line the tour types.
catalogue_name='[a-z][a-z0-9_]*'
catalogue_file='[A-Za-z0-9_][A-Za-z0-9_.-]*'
catalogue_calls="^[?]?$catalogue_name(,[?]?$catalogue_name)*\$"
catalogue_args='^[A-Za-z0-9_.,:=+-]+( [A-Za-z0-9_.,:=+-]+)*$'
catalogue_key='^([1-9][0-9]?[0-9]?)( printed)?$'
catalogue_socket='^(\\x[0-9a-fA-F][0-9a-fA-F]|[A-Za-z0-9_.-])+$'
catalogue_steps=(
    "^ *(start|enter|interrupt|continue) +$catalogue_name *\$"
    "^ *await +$catalogue_name +(blocked|reading|stopped|ended|(catches|ignores) +SIG[A-Z0-9]+)( +within +[0-9]+)? *\$"
    "^ *type +$catalogue_name +[-A-Za-z0-9 .,:']+\$"
)

# Whether NAME is a plain file name of a scratch directory: one name, no folder, not . or ..
plain_file_name() { [[ $1 =~ ^$catalogue_file$ && $1 != @(.|..) ]]; }

# Sets the variable FAULT to why VALUE cannot be FIELD's (words after the value: "is not
# ..."), or to nothing when it can. No subshell: it runs for every line of the catalogue.
catalogue_value_fault() {
    local -n fault_of=$1
    local field=$2 value=$3 word words
    fault_of=
    case $field in
    program | subsystem | partner | pair | role)
        [[ $value =~ ^$catalogue_name$ ]] || fault_of="is not a name (a-z, then a-z, 0-9 and _)"
        ;;
    title | shows | hint | hint@* | border)
        if [[ $field == hint@* && ! ${field#hint@} =~ ^[a-z0-9_]+$ ]]; then
            fault_of="is the hint of no machine (a name as uname -m prints it)"
        elif [[ $value == *[[:cntrl:]]* ]]; then
            fault_of="is not a line of text"
        fi
        ;;
    calls) [[ $value =~ $catalogue_calls ]] || fault_of="is not a list of system calls (NAME,?NAME,...)" ;;
    strace)
        read -r -a words <<<"$value"
        for word in "${words[@]}"; do
            [[ $word == @(-yy|execs|pids) ]] || { [[ $word == fifo:* ]] && plain_file_name "${word#fifo:}"; } ||
                fault_of="is not a list of -yy, execs, pids and fifo:NAME"
        done
        ;;
    key)
        [[ $value =~ $catalogue_key ]] && ((BASH_REMATCH[1] <= 255)) ||
            fault_of="is not a project identifier (1 to 255), then 'printed' or nothing"
        ;;
    makes)
        case $value in
        queue | semaphores) ;;
        fifo\ *) plain_file_name "${value#fifo }" || fault_of="is not 'fifo NAME', NAME a file name" ;;
        socket\ *)
            local bytes=${value#socket }
            [[ $bytes =~ $catalogue_socket && $bytes != *\\x00* ]] && printf -v bytes '%b' "$bytes" &&
                [[ $bytes != */* && $bytes != @(.|..) ]] ||
                fault_of="is not 'socket BYTES', BYTES a file name (\\xHH one byte)"
            ;;
        *) fault_of="is not fifo NAME, socket BYTES, queue or semaphores" ;;
        esac
        ;;
    furnish)
        read -r -a words <<<"$value"
        for word in "${words[@]}"; do
            plain_file_name "${word%/}" || fault_of="is not a list of file names in the scratch directory (NAME/ a folder)"
        done
        ;;
    args) [[ $value =~ $catalogue_args ]] || fault_of="is not a list of plain words" ;;
    side) [[ $value == @(left|right) ]] || fault_of="is not left or right" ;;
    starts)
        [[ $value == on-enter || $value =~ ^pid-of\ $catalogue_name$ ]] ||
            { [[ $value == after\ * ]] && plain_file_name "${value#after }"; } ||
            fault_of="is not on-enter, after FIFO or pid-of PROGRAM"
        ;;
    first) [[ $value == yes ]] || fault_of="is not yes" ;;
    play)
        local step steps pattern
        IFS=';' read -r -a steps <<<"$value"
        for step in "${steps[@]}"; do
            for pattern in "${catalogue_steps[@]}" ''; do
                [[ -n $pattern ]] || { fault_of="is not a list of steps (start P; await P STATE; type P TEXT...)"; return; }
                [[ ! $step =~ $pattern ]] || break
            done
        done
        ;;
    *) fault_of="cannot be given: the catalogue has no such field" ;;
    esac
}

# Refuses (status 1) a record that names a program or subsystem the catalogue lacks.
check_catalogue_names() {
    local file=$1 name target step words steps starts
    for name in "${programs[@]}"; do
        starts=${entry[$name:starts]-}
        [[ $starts == pid-of\ * ]] && starts=${starts#pid-of } || starts=
        for target in "${entry[$name:partner]-}" "$starts"; do
            [[ -z $target || -n ${entry[$target:program]-} ]] ||
                refuse "$file, record $(shown_value "$name"): no program $(shown_value "$target") in the catalogue"
        done
        target=${entry[$name:subsystem]-}
        [[ -n $target && -n ${entry[$target:title]-} ]] ||
            refuse "$file, record $(shown_value "$name"): no subsystem $(shown_value "$target") in the catalogue"
        [[ -z ${entry[$name:partner]-} || -n ${entry[$name:side]-} ]] ||
            refuse "$file, record $(shown_value "$name"): a partner and no side"
        IFS=';' read -r -a steps <<<"${entry[$name:play]-}"
        for step in "${steps[@]}"; do
            read -r -a words <<<"$step"
            target=${words[1]}
            [[ $target == "$name" || $target == "${entry[$name:partner]-}" ]] ||
                refuse "$file, record $(shown_value "$name"): its lesson plays $(shown_value "$target"), neither it nor its partner"
        done
    done
    for name in "${subsystems[@]}"; do
        target=${entry[$name:pair]-}
        [[ -z $target || -n ${entry[$target:program]-} ]] ||
            refuse "$file, record $(shown_value "$name"): no program $(shown_value "$target") in the catalogue"
    done
}

# FIELD of NAME, or nothing.
field() { printf '%s' "${entry[$1:$2]-}"; }

is_program() { [[ -n $1 && -n ${entry[$1:program]-} ]]; }
is_subsystem() { [[ -n $1 && -n ${entry[$1:title]-} ]]; }

# The left program of NAME's pair, and the right one; nothing for a lone program.
left_of() {
    local side=${entry[$1:side]-}
    case $side in
    left) printf '%s' "$1" ;;
    right) printf '%s' "${entry[$1:partner]}" ;;
    esac
}
right_of() {
    local left
    left=$(left_of "$1")
    [[ -z $left ]] || printf '%s' "${entry[$left:partner]}"
}

# What to type while NAME runs, with what holds on this machine.
hint_of() {
    local name=$1 machine
    machine=$(uname -m)
    printf '%s' "${entry[$name:hint]-}"
    if [[ -n ${entry[$name:hint@$machine]-} ]]; then
        printf ': %s' "${entry[$name:hint@$machine]}"
    elif [[ -n ${entry[$name:hint@other]-} ]]; then
        printf ': %s' "${entry[$name:hint@other]}"
    fi
}

# The project identifier of the key NAME forms, or nothing; and whether it prints its key.
project_id_of() { local key=${entry[$1:key]-}; printf '%s' "${key%% *}"; }
prints_key() { [[ ${entry[$1:key]-} == *' printed' ]]; }

# The programs of a subsystem, a line each.
programs_of() {
    local name
    for name in "${programs[@]}"; do
        [[ ${entry[$name:subsystem]} != "$1" ]] || printf '%s\n' "$name"
    done
}

# --- Did you mean ---------------------------------------------------------------------

# The edit distance between two words (insertions, deletions, substitutions), or LIMIT + 1
# when it is more than LIMIT: words whose lengths differ by more are not compared at all,
# so a mistyped name of any length costs no more than the suite's longest name.
distance() {
    local a=$1 b=$2 limit=$3 i j cost best
    local gap=$((${#a} - ${#b}))
    if ((gap > limit || -gap > limit)); then printf '%d' $((limit + 1)); return; fi
    local -a previous current
    for ((j = 0; j <= ${#b}; j++)); do previous[j]=$j; done
    for ((i = 1; i <= ${#a}; i++)); do
        current=("$i")
        for ((j = 1; j <= ${#b}; j++)); do
            [[ ${a:i-1:1} == "${b:j-1:1}" ]] && cost=0 || cost=1
            best=$((previous[j - 1] + cost))
            ((previous[j] + 1 >= best)) || best=$((previous[j] + 1))
            ((current[j - 1] + 1 >= best)) || best=$((current[j - 1] + 1))
            current[j]=$best
        done
        previous=("${current[@]}")
    done
    printf '%d' "${previous[${#b}]}"
}

# The names nearest a mistyped one, as the words "NAME" or "one of A, B, C"; nothing when
# none is near: first a name two edits away at most; else the one program whose name holds
# what was typed ("writer", "sem_rem"); else the programs of the same first part, when they
# are four at most ("sem_create": the sem_ programs).
did_you_mean() {
    local typed=$1 candidate best='' best_distance=3 d longest=0
    for candidate in "${programs[@]}" "${subsystems[@]}"; do
        ((${#candidate} <= longest)) || longest=${#candidate}
    done
    ((${#typed} > 0 && ${#typed} <= longest + 2)) || return 0
    for candidate in "${programs[@]}" "${subsystems[@]}"; do
        d=$(distance "$typed" "$candidate" 2)
        if ((d < best_distance)); then best=$candidate best_distance=$d; fi
    done
    if [[ -z $best && ${#typed} -ge 4 ]]; then
        local found=()
        for candidate in "${programs[@]}"; do [[ $candidate != *"$typed"* ]] || found+=("$candidate"); done
        ((${#found[@]} != 1)) || best=${found[0]}
    fi
    if [[ -z $best && $typed == ?*_* ]]; then
        local first=${typed%%_*} found=()
        for candidate in "${programs[@]}"; do [[ $candidate != "${first}_"* ]] || found+=("$candidate"); done
        if ((${#found[@]} == 1)); then
            best=${found[0]}
        elif ((${#found[@]} > 1 && ${#found[@]} <= 4)); then
            local IFS=,
            best="one of ${found[*]}"
            best=${best//,/, }
        fi
    fi
    printf '%s' "$best"
}
