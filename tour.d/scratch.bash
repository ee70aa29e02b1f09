# shellcheck shell=bash
# Scratch directories and the tour's own state. Everything the tour writes lives either in a
# scratch directory it has just made (mktemp: mode 0700, its own) or in its per-user folder
# $TMPDIR/syswalk-UID (mode 0700, checked for owner and mode on every use, never a link), so
# that another user of a shared TMPDIR can neither redirect its writes through a planted link
# nor pass a folder of theirs off as one of the tour's. TMPDIR itself, and every folder above
# it, must be one no other user can change: a user who may rename what lies in a folder can
# swap a folder the tour has just made for a link between its mkdir and its use. A scratch
# directory is known by the marker the tour writes inside it, never by its name.

scratch_root=${TMPDIR:-/tmp}
scratch_marker=.syswalk  # in every scratch directory: hidden from ls -l, made by the tour alone
scratch=                 # the directory new_scratch made

# The per-user folder.
state_folder() { printf '%s' "$scratch_root/syswalk-$EUID"; }

# Whether PATH is a directory of this user's own, and no link.
owned_directory() { [[ ! -L $1 && -d $1 && -O $1 ]]; }

# Why another user may rename or replace what lies in FOLDER, given its owner's user id and its
# mode (octal, as stat -c %a shows it); nothing when no one but this user and root may. The
# owner of a folder may always rename what lies in it, sticky or not; others may when they can
# write in it, unless it is sticky (mode +t, as /tmp is): then only their own.
open_to_others() {
    local owner=$1 mode=$((8#$2))
    if [[ $owner != "$EUID" && $owner != 0 ]]; then
        printf 'it belongs to user %s' "$owner"
    elif ((mode & 8#022 && !(mode & 8#1000))); then
        printf 'others may write in it, mode %04o, and it is not sticky' "$mode"
    fi
}

# Checks TMPDIR before the tour makes or removes anything there, and sets scratch_root to it
# with no link in its path; stops the tour (status 1) when it is unusable or another user may
# change it or a folder above it.
check_tmpdir() {
    [[ $scratch_root == /* ]] || refuse "TMPDIR=$(quoted "$scratch_root") is not an absolute path: set TMPDIR to a folder of your own"
    [[ -d $scratch_root && -w $scratch_root && -x $scratch_root ]] ||
        refuse "TMPDIR=$(quoted "$scratch_root") is not a folder the tour can write in: set TMPDIR to one"
    local given=$scratch_root real folders=(/) folder owner mode why
    real=$(readlink -e -- "$scratch_root") || refuse "TMPDIR=$(quoted "$scratch_root") cannot be resolved"
    # The folders from / down to TMPDIR itself, each read once with a single stat.
    folder=
    local part parts
    IFS=/ read -r -a parts <<<"${real#/}"
    for part in "${parts[@]}"; do
        [[ -n $part ]] || continue
        folder+=/$part
        folders+=("$folder")
    done
    local i=0
    while read -r owner mode; do
        why=$(open_to_others "$owner" "$mode")
        if [[ -n $why ]]; then
            if [[ ${folders[i]} == "$real" ]]; then
                refuse "TMPDIR=$(quoted "$given") is open to another user ($why): they could swap what the tour makes there for a link; set TMPDIR to a folder of your own (mode 0700) or a sticky one of root's, as /tmp"
            fi
            refuse "TMPDIR=$(quoted "$given") lies in $(quoted "${folders[i]}"), open to another user ($why): they could swap what the tour makes there; set TMPDIR to a folder of your own (mode 0700) or a sticky one of root's, as /tmp"
        fi
        i=$((i + 1))
    done < <(stat -c '%u %a' -- "${folders[@]}")
    ((i == ${#folders[@]})) || refuse "TMPDIR=$(quoted "$given"): cannot read the owner and mode of the folders on its path"
    scratch_root=$real
}

# Makes the per-user folder (or checks the one there) and sets state to it; stops the tour
# (status 1) when TMPDIR is unusable or the folder is not the user's own, mode 0700, or its
# record of the last run is not a file.
open_state() {
    check_tmpdir
    state=$(state_folder)
    if ! mkdir -m 0700 -- "$state" 2>/dev/null; then
        if ! owned_directory "$state" || [[ $(stat -c %a -- "$state") != 700 ]]; then refuse "$(quoted "$state") is not the tour's folder of yours (a link, another user's, or open to others): remove it or set TMPDIR to a folder of your own"
        fi
    fi
    if [[ -L $state/last || (-e $state/last && ! -f $state/last) ]]; then
        refuse "$(quoted "$state/last") is not the tour's record of the last run (a link, or no file): remove it"
    fi
}

# Makes a fresh scratch directory for NAME and records it as the last run's. The record is
# written whole under a name of this run's own and renamed into place, so that tours started
# at once each leave a whole record and none finds another's file gone; mv -T renames onto
# the name itself and never into a folder of that name.
new_scratch() {
    open_state
    scratch=$(mktemp -d -- "$scratch_root/syswalk-$1.XXXXXX" 2>/dev/null) ||
        refuse "cannot make a scratch directory in $(quoted "$scratch_root"): set TMPDIR to a folder you can write in"
    (set -C && printf 'a scratch directory of syswalk, removed by: syswalk --clean --all\n' >"$scratch/$scratch_marker") ||
        refuse "cannot write the marker in $(quoted "$scratch")"
    local record
    record=$(mktemp -- "$state/last.XXXXXX") || refuse "cannot write the record of the last run in $(quoted "$state")"
    if ! printf '%s\n' "$scratch" >"$record" || ! mv -T -- "$record" "$state/last"; then
        rm -f -- "$record"
        refuse "cannot write the record of the last run in $(quoted "$state")"
    fi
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
    check_tmpdir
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
# What is there already (a run --again) stays as it is, whatever it has become: the tour
# makes each item only where nothing of that name is, and never through a link.
furnish() {
    local name=$1 dir=$2 item path
    local -a items
    read -r -a items <<<"${entry[$name:furnish]-}"
    for item in "${items[@]}"; do
        path=$dir/${item%/}
        [[ ! -e $path && ! -L $path ]] || continue
        if [[ $item == */ ]]; then
            mkdir -- "$path"
        else
            (set -C && : >"$path")
        fi
    done
}
