# shellcheck shell=bash
# What the programs leave behind, and --clean. A FIFO or socket file is removed only when it
# is one (no link, no regular file of the same name) and the user running the tour owns it; a
# queue or semaphore set only when its key is the one a program forms from the directory AND
# the user running the tour created it (its cuid in /proc/sysvipc), so that another user's
# object of the same name or key stays.
#
# --clean --all looks at every scratch directory in one run: what the catalogue says the
# programs leave is gathered once, the kernel's tables of queues and semaphore sets are read
# once (and again only after the tour has removed something from them), and a directory costs
# one stat for its key bits; the rest is bash's own.

# The System V key ftok(DIR, ID) forms: the identifier's low byte, then the low byte of the
# directory's device number and the low 16 bits of its inode number. Printed the way ipcs
# shows keys (hexadecimal).
ipc_key() {
    local dev ino key
    read -r dev ino < <(stat -L -c '%d %i' -- "$1")
    key_of key "$dev" "$ino" "$2"
    printf '%s' "$key"
}

# The key of a directory's device and inode numbers and a project identifier, into VARIABLE.
key_of() {
    printf -v "$1" '0x%08x' $(((($4 & 0xff) << 24) | (($2 & 0xff) << 16) | ($3 & 0xffff)))
}

# A key the way the programs print it: a signed decimal number.
key_decimal() {
    local key=$1
    printf '%d' $((key >= 0x80000000 ? key - 0x100000000 : key))
}

# A key as ipcs shows it, and as the programs print it.
key_words() {
    printf '%s (%s in decimal)' "$1" "$(key_decimal "$1")"
}

# What the catalogue says the programs leave, gathered once: the FIFOs (sorted) with the
# programs that make each, the socket files ("BYTES PROGRAM", BYTES as printf %b reads them),
# and the keyed objects ("ID TABLE PROGRAMS": TABLE msg for a queue, sem for a semaphore set).
# An object that two programs make (msgq_send's queue, which msgq_wait makes when it starts
# first) is one, named with both makers.
leftover_kinds_read=0
declare -A leftover_fifo_makers=()
leftover_fifos=() leftover_sockets=() leftover_keyed=()
read_leftover_kinds() {
    ((leftover_kinds_read == 0)) || return 0
    leftover_kinds_read=1
    local name kind what id line object
    local -A keyed_makers=()
    local keyed=()
    for name in "${programs[@]}"; do
        id=${entry[$name:key]-}
        id=${id%% *}
        while read -r kind what; do
            case $kind in
            fifo)
                [[ -n ${leftover_fifo_makers[$what]-} ]] || leftover_fifos+=("$what")
                leftover_fifo_makers[$what]+="${leftover_fifo_makers[$what]:+, }$name"
                ;;
            socket) leftover_sockets+=("$what $name") ;;
            queue | semaphores)
                [[ -n $id ]] || continue
                object="$id msg"
                [[ $kind == queue ]] || object="$id sem"
                [[ -n ${keyed_makers[$object]-} ]] || keyed+=("$object")
                keyed_makers[$object]+="${keyed_makers[$object]:+, }$name"
                ;;
            esac
        done <<<"${entry[$name:makes]-}"
    done
    for object in "${keyed[@]}"; do leftover_keyed+=("$object ${keyed_makers[$object]}"); done
    # The FIFOs in the order of their names, as the C locale sorts them.
    local sorted=() i j
    for line in "${leftover_fifos[@]}"; do
        for ((i = 0; i < ${#sorted[@]}; i++)); do
            [[ ${sorted[i]} < "$line" ]] || break
        done
        for ((j = ${#sorted[@]}; j > i; j--)); do sorted[j]=${sorted[j - 1]}; done
        sorted[i]=$line
    done
    leftover_fifos=("${sorted[@]}")
}

# The queues and semaphore sets of the kernel: [TABLE:KEY] (the key in decimal) holds
# "ID CREATOR" lines, from /proc/sysvipc (its header names the columns). Read again only after
# the tour has removed an object.
ipc_tables_read=0
declare -A ipc_objects_by_key=()
read_ipc_tables() {
    ((ipc_tables_read == 0)) || return 0
    ipc_tables_read=1
    ipc_objects_by_key=()
    local table row i key_at id_at creator_at
    for table in msg sem; do
        [[ -r /proc/sysvipc/$table ]] || continue
        key_at='' id_at=1 creator_at=''
        {
            read -r -a row || continue
            for ((i = 0; i < ${#row[@]}; i++)); do
                case ${row[i]} in
                key) key_at=$i ;;
                cuid) creator_at=$i ;;
                esac
            done
            [[ -n $key_at && -n $creator_at ]] || continue
            while read -r -a row; do
                ipc_objects_by_key[$table:${row[key_at]}]+="${row[id_at]} ${row[creator_at]}"$'\n'
            done
        } <"/proc/sysvipc/$table"
    done
}

# The owner (user id) of PATH.
owner_of() { stat -c %u -- "$1"; }

# The device and inode numbers ("DEV INO") of directories read ahead, by path: --clean --all
# reads those of every scratch directory with one stat.
declare -A directory_ids=()

# Sets leftover_lines to one line per leftover of the suite in DIR: "kind<TAB>name<TAB>
# description"; kind "foreign" for a FIFO or socket file another user owns, or an object of a
# program's key that another user created, which stays.
leftover_lines=()
find_leftovers() {
    local dir=$1 name record bytes shown line
    leftover_lines=()
    read_leftover_kinds
    for name in "${leftover_fifos[@]}"; do
        [[ -p $dir/$name && ! -L $dir/$name ]] || continue
        if [[ -O $dir/$name ]]; then
            printf -v line 'fifo\t%s\tFIFO %s (made by %s)' "$name" "$name" "${leftover_fifo_makers[$name]}"
        else
            line=$(printf 'foreign\t%s\tFIFO %s, owned by user %s, not by you' "$name" "$name" "$(owner_of "$dir/$name")")
        fi
        leftover_lines+=("$line")
    done
    for record in "${leftover_sockets[@]}"; do
        printf -v bytes '%b' "${record%% *}"
        [[ -S $dir/$bytes && ! -L $dir/$bytes ]] || continue
        printf -v shown '%q' "$bytes"
        if [[ -O $dir/$bytes ]]; then
            printf -v line 'socket\t%s\tsocket file %s (bound by %s)' "${record%% *}" "$shown" "${record#* }"
        else
            line=$(printf 'foreign\t%s\tsocket file %s, owned by user %s, not by you' "${record%% *}" "$shown" \
                "$(owner_of "$dir/$bytes")")
        fi
        leftover_lines+=("$line")
    done
    ((${#leftover_keyed[@]})) || return 0
    local dev ino id table kind noun key decimal object creator
    if [[ -n ${directory_ids[$dir]-} ]]; then
        read -r dev ino <<<"${directory_ids[$dir]}"
    else
        read -r dev ino < <(stat -L -c '%d %i' -- "$dir")
    fi
    read_ipc_tables
    for record in "${leftover_keyed[@]}"; do
        read -r id table name <<<"$record"
        case $table in
        msg) kind=queue noun="message queue" ;;
        sem) kind=semaphores noun="semaphore set" ;;
        esac
        key_of key "$dev" "$ino" "$id"
        decimal=$((key >= 0x80000000 ? key - 0x100000000 : key))
        while read -r object creator; do
            [[ -n $object ]] || continue
            if [[ $creator == "$EUID" ]]; then
                printf -v line '%s\t%s\t%s of key %s (%s in decimal), project identifier %s, made by %s' \
                    "$kind" "$object" "$noun" "$key" "$decimal" "$id" "$name"
            else
                printf -v line 'foreign\t%s\t%s of key %s (%s in decimal) (project identifier %s), created by user %s, not by you' \
                    "$object" "$noun" "$key" "$decimal" "$id" "$creator"
            fi
            leftover_lines+=("$line")
        done <<<"${ipc_objects_by_key[$table:$decimal]-}"
    done
}

clean() {
    local dir=${1:-.}
    [[ -d $dir ]] || die "--clean: $dir is not a directory"
    if ! command -v ipcrm >/dev/null; then
        say "ipcrm is missing (apt-get install util-linux): queues and semaphore sets are left alone"
    fi
    local kind name description removed=0 failed=0 bytes line
    find_leftovers "$dir"
    for line in "${leftover_lines[@]}"; do
        IFS=$'\t' read -r kind name description <<<"$line"
        local done=0
        case $kind in
        fifo) rm -f -- "$dir/$name" && done=1 ;;
        socket) printf -v bytes '%b' "$name" && rm -f -- "$dir/$bytes" && done=1 ;;
        queue) ipc_tables_read=0 && command -v ipcrm >/dev/null && ipcrm -q "$name" && done=1 ;;
        semaphores) ipc_tables_read=0 && command -v ipcrm >/dev/null && ipcrm -s "$name" && done=1 ;;
        foreign) say "left alone: $description"; continue ;;
        esac
        if ((done)); then
            say "removed $description"
            removed=$((removed + 1))
        else
            say "could not remove $description"
            failed=1
        fi
    done
    ((removed || failed)) || say "nothing of the suite's to remove in $(cd -- "$dir" && pwd)"
    return "$failed"
}

clean_all() {
    local dir failed=0 any=0 state dirs ids i shown
    check_tmpdir
    mapfile -t dirs < <(scratch_directories)
    if ((${#dirs[@]})); then
        # A line each, in their order; a directory gone meanwhile has none, and then each is
        # read on its own.
        mapfile -t ids < <(stat -L -c '%d %i' -- "${dirs[@]}" 2>/dev/null)
        if ((${#ids[@]} == ${#dirs[@]})); then
            for ((i = 0; i < ${#ids[@]}; i++)); do directory_ids[${dirs[i]}]=${ids[i]}; done
        fi
    fi
    for dir in "${dirs[@]}"; do
        any=1
        clean "$dir" || failed=1
        printf -v shown '%q' "$dir"
        rm -rf -- "$dir" && say "removed the scratch directory $shown" || failed=1
    done
    state=$(state_folder)
    # The per-user folder goes too (it holds only the record of the last run, and the record
    # of a run that was stopped before it renamed it into place).
    if owned_directory "$state"; then rm -f -- "$state/last" "$state"/last.?????? && rmdir -- "$state" 2>/dev/null || true; fi
    ((any)) || say "no scratch directories of the tour in $(quoted "$scratch_root")"
    return "$failed"
}

report_leftovers() {
    local dir=$1 kind description any=0 line
    find_leftovers "$dir"
    for line in "${leftover_lines[@]}"; do
        IFS=$'\t' read -r kind _ description <<<"$line"
        [[ $kind != foreign ]] || continue
        ((any)) || say "left behind in $dir:"
        any=1
        wrap '  ' 2 "$description"
    done
    if ((any)); then
        say "remove them with: $(quoted "$me") --clean $(quoted "$dir")"
    fi
}
