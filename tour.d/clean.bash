# shellcheck shell=bash
# What the programs leave behind, and --clean. A FIFO or socket file is removed only when it
# is one (no link, no regular file of the same name); a queue or semaphore set only when its
# key is the one a program forms from the directory AND the user running the tour created it
# (its cuid in /proc/sysvipc), so that another user's object of a colliding key stays.

# The System V key ftok(DIR, ID) forms: the identifier's low byte, then the low byte of the
# directory's device number and the low 16 bits of its inode number. Printed the way ipcs
# shows keys (hexadecimal).
ipc_key() {
    local dev ino
    read -r dev ino < <(stat -L -c '%d %i' -- "$1")
    printf '0x%08x' $(((($2 & 0xff) << 24) | ((dev & 0xff) << 16) | (ino & 0xffff)))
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

# The objects of a kind (msg or sem) with KEY: "id creator" a line, from the kernel's own
# table (the key in decimal, the creator's user id in the column cuid).
ipc_objects() {
    local kind=$1 key table
    key=$(key_decimal "$2")
    table=/proc/sysvipc/$kind
    [[ -r $table ]] || return 0
    awk -v key="$key" 'NR == 1 { for (i = 1; i <= NF; i++) column[$i] = i; next }
        $column["key"] == key { print $2, $column["cuid"] }' "$table"
}

# Prints one line per leftover of the suite in DIR: "kind<TAB>name<TAB>description"; kind
# "foreign" for an object of a program's key that another user created, which stays.
leftovers() {
    local dir=$1 name record kind what id key object creator
    local -A fifo_makers=()
    local sockets=()
    for name in "${programs[@]}"; do
        while read -r kind what; do
            case $kind in
            fifo) fifo_makers[$what]+="${fifo_makers[$what]:+, }$name" ;;
            socket) sockets+=("$what $name") ;;
            esac
        done <<<"${entry[$name:makes]-}"
    done
    for name in "${!fifo_makers[@]}"; do
        if [[ -p $dir/$name && ! -L $dir/$name ]]; then
            printf 'fifo\t%s\tFIFO %s (made by %s)\n' "$name" "$name" "${fifo_makers[$name]}"
        fi
    done | sort
    for record in "${sockets[@]}"; do
        local bytes shown
        printf -v bytes '%b' "${record%% *}"
        if [[ -S $dir/$bytes && ! -L $dir/$bytes ]]; then
            printf -v shown '%q' "$bytes"
            printf 'socket\t%s\tsocket file %s (bound by %s)\n' "${record%% *}" "$shown" "${record#* }"
        fi
    done
    for name in "${programs[@]}"; do
        id=$(project_id_of "$name")
        [[ -n $id ]] || continue
        while read -r kind _; do
            local table noun
            case $kind in
            queue) table=msg noun="message queue" ;;
            semaphores) table=sem noun="semaphore set" ;;
            *) continue ;;
            esac
            key=$(ipc_key "$dir" "$id")
            while read -r object creator; do
                [[ -n $object ]] || continue
                if [[ $creator == "$EUID" ]]; then
                    printf '%s\t%s\t%s of key %s, project identifier %s, made by %s\n' \
                        "$kind" "$object" "$noun" "$(key_words "$key")" "$id" "$name"
                else
                    printf 'foreign\t%s\t%s of key %s (project identifier %s), created by user %s, not by you\n' \
                        "$object" "$noun" "$(key_words "$key")" "$id" "$creator"
                fi
            done < <(ipc_objects "$table" "$key")
        done <<<"${entry[$name:makes]-}"
    done
}

clean() {
    local dir=${1:-.}
    [[ -d $dir ]] || die "--clean: $dir is not a directory"
    if ! command -v ipcrm >/dev/null; then
        say "ipcrm is missing (apt-get install util-linux): queues and semaphore sets are left alone"
    fi
    local kind name description removed=0 failed=0 bytes
    while IFS=$'\t' read -r kind name description; do
        local done=0
        case $kind in
        fifo) rm -f -- "$dir/$name" && done=1 ;;
        socket) printf -v bytes '%b' "$name" && rm -f -- "$dir/$bytes" && done=1 ;;
        queue) command -v ipcrm >/dev/null && ipcrm -q "$name" && done=1 ;;
        semaphores) command -v ipcrm >/dev/null && ipcrm -s "$name" && done=1 ;;
        foreign) say "left alone: $description"; continue ;;
        esac
        if ((done)); then
            say "removed $description"
            removed=$((removed + 1))
        else
            say "could not remove $description"
            failed=1
        fi
    done < <(leftovers "$dir")
    ((removed || failed)) || say "nothing of the suite's to remove in $(cd -- "$dir" && pwd)"
    return "$failed"
}

clean_all() {
    local dir failed=0 any=0 state
    check_tmpdir
    while IFS= read -r dir; do
        any=1
        clean "$dir" || failed=1
        rm -rf -- "$dir" && say "removed the scratch directory $(quoted "$dir")" || failed=1
    done < <(scratch_directories)
    state=$(state_folder)
    # The per-user folder goes too (it holds only the record of the last run, and the record
    # of a run that was stopped before it renamed it into place).
    if owned_directory "$state"; then rm -f -- "$state/last" "$state"/last.?????? && rmdir -- "$state" 2>/dev/null || true; fi
    ((any)) || say "no scratch directories of the tour in $(quoted "$scratch_root")"
    return "$failed"
}

report_leftovers() {
    local dir=$1 kind description any=0
    while IFS=$'\t' read -r kind _ description; do
        [[ $kind != foreign ]] || continue
        ((any)) || say "left behind in $dir:"
        any=1
        wrap '  ' 2 "$description"
    done < <(leftovers "$dir")
    if ((any)); then
        say "remove them with: $(quoted "$me") --clean $(quoted "$dir")"
    fi
}
