# shellcheck shell=bash
# The catalogue: the facts about every program and subsystem, read once from the file
# `catalogue` beside this one (SYSWALK_CATALOGUE names another, for a test or a lesson of
# one's own). Every other part of the tour asks here, never keeps a list of its own.

programs=()    # in the catalogue's order
subsystems=()
declare -A entry=()  # [NAME:FIELD] the value; a field given twice holds both, a line each

read_catalogue() {
    local file=$1 line field value name=
    [[ -f $file && -r $file ]] || refuse "no catalogue of the programs at $(quoted "$file")"
    while IFS= read -r line || [[ -n $line ]]; do
        [[ -n $line ]] || { name=; continue; }
        [[ $line != '#'* ]] || continue
        [[ $line == *': '* ]] || refuse "$file: not a 'field: value' line: $line"
        field=${line%%: *}
        value=${line#*: }
        case $field in
        program) name=$value; programs+=("$name") ;;
        subsystem) if [[ -z $name ]]; then name=$value; subsystems+=("$name"); fi ;;
        esac
        [[ -n $name ]] || refuse "$file: '$field' outside a record"
        entry[$name:$field]=${entry[$name:$field]:+${entry[$name:$field]}$'\n'}$value
    done <"$file"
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
