# shellcheck shell=bash
# Scratch directories and the tour's own state. Everything the tour writes lives either in a
# scratch directory it has just made (mktemp: mode 0700, its own) or in its per-user folder
# $TMPDIR/syswalk-UID (mode 0700, checked for owner and mode on every use, never a link), so
# that another user of a shared TMPDIR can neither redirect its writes through a planted link
# nor pass a folder of theirs off as one of the tour's. A scratch directory is known by the
# marker the tour writes inside it, never by its name.

scratch_root=${TMPDIR:-/tmp}
scratch_marker=.syswalk  # in every scratch directory: hidden from ls -l, made by the tour alone
scratch=                 # the directory new_scratch made

# The per-user folder, or nothing when there is none that is safely the user's own.
state_folder() { printf '%s' "$scratch_root/syswalk-$EUID"; }

# Whether PATH is a directory of this user's own, and no link.
owned_directory() { [[ ! -L $1 && -d $1 && -O $1 ]]; }

# Makes the per-user folder (or checks the one there) and sets state to it; stops the tour
# (status 1) when TMPDIR is unusable or the folder is not the user's own, mode 0700.
open_state() {
    [[ $scratch_root == /* ]] || refuse "TMPDIR=$(quoted "$scratch_root") is not an absolute path: set TMPDIR to a folder of your own"
    [[ -d $scratch_root && -w $scratch_root && -x $scratch_root ]] ||
        refuse "TMPDIR=$(quoted "$scratch_root") is not a folder the tour can write in: set TMPDIR to one"
    state=$(state_folder)
    if ! mkdir -m 0700 -- "$state" 2>/dev/null; then
        if ! owned_directory "$state" || [[ $(stat -c %a -- "$state") != 700 ]]; then refuse "$(quoted "$state") is not the tour's folder of yours (a link, another user's, or open to others): remove it or set TMPDIR to a folder of your own"
        fi
    fi
}

# Makes a fresh scratch directory for NAME and records it as the last run's.
new_scratch() {
    open_state
    scratch=$(mktemp -d -- "$scratch_root/syswalk-$1.XXXXXX" 2>/dev/null) ||
        refuse "cannot make a scratch directory in $(quoted "$scratch_root"): set TMPDIR to a folder you can write in"
    printf 'a scratch directory of syswalk, removed by: syswalk --clean --all\n' >"$scratch/$scratch_marker"
    printf '%s\n' "$scratch" >"$state/last.new" && mv -f -- "$state/last.new" "$state/last"
}

# Whether DIR is a scratch directory this user's tour made: its own directory, no link, with
# the marker (a regular file of the user's own) inside.
is_scratch() {
    local dir=$1
    owned_directory "$dir" && [[ ! -L $dir/$scratch_marker && -f $dir/$scratch_marker && -O $dir/$scratch_marker ]]
}

# The scratch directory of the last run, or a refusal when there is none to trust.
last_scratch() {
    local state dir=
    state=$(state_folder)
    if owned_directory "$state" && [[ $(stat -c %a -- "$state") == 700 && -f $state/last && ! -L $state/last ]]; then
        read -r dir <"$state/last" || true
    fi
    if [[ -z $dir ]] || ! is_scratch "$dir"; then die "--again: no scratch directory of an earlier run (run $(quoted "$me") NAME first)"; fi
    printf '%s' "$dir"
}

# The scratch directories this user's tour made in TMPDIR.
scratch_directories() {
    local dir
    for dir in "$scratch_root"/syswalk-*; do
        ! is_scratch "$dir" || printf '%s\n' "$dir"
    done
}

# Gives a program what its lesson needs in DIR (the pipelines: folders and a file to list).
furnish() {
    local name=$1 dir=$2 item
    for item in ${entry[$name:furnish]-}; do
        if [[ $item == */ ]]; then mkdir -p -- "$dir/$item"; else : >>"$dir/$item"; fi
    done
}
