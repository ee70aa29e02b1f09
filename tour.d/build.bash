# shellcheck shell=bash
# Finding the programs, and in the source tree bringing them up to date first: SYSWALK_BIN,
# else the installed folder (installed_programs, relative to the command's own folder), else
# build/default/bin after the build tool's own check (quick when nothing changed).

bin=
locate_programs() {
    if [[ -n ${SYSWALK_BIN-} ]]; then
        [[ -d $SYSWALK_BIN ]] || die "SYSWALK_BIN=$SYSWALK_BIN is not a directory"
        bin=$(cd -- "$SYSWALK_BIN" && pwd)
        return
    fi
    if [[ -n $installed_programs ]]; then
        [[ $installed_programs == /* ]] && bin=$installed_programs || bin=$here/$installed_programs
        [[ -d $bin ]] || die "the programs are missing: no folder $bin"
        bin=$(cd -- "$bin" && pwd)
        return
    fi
    bin=$here/build/default/bin
    command -v cmake >/dev/null || die "cmake is needed to build the programs (apt-get install cmake ninja-build g++)"
    # Every time: a program whose source changed since it was built is built again.
    local log
    if [[ -f $here/build/default/CMakeCache.txt ]] && log=$(cd -- "$here" && cmake --build --preset programs 2>&1); then
        [[ $log == *'no work to do'* ]] || say "rebuilt the programs whose sources changed" >&2
        return
    fi
    say "building the programs: cmake --workflow --preset programs" >&2
    (cd -- "$here" && cmake --workflow --preset programs) >&2 || die "the build failed"
}

need_program() {
    [[ -x $bin/$1 ]] || die "$1 is not built in $bin"
}

need_strace() {
    command -v strace >/dev/null && return
    printf '%s: %s needs strace, which is not installed; install it with: apt-get install strace\n' \
        "$voice" "$( ((record)) && echo --timeline || echo --trace)" >&2
    exit 3
}
