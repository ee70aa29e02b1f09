# shellcheck shell=bash
# The list of the programs, the usage and the version.

list() {
    local width=0 manual="man 7 syswalk" name
    for name in "${programs[@]}"; do ((${#name} <= width)) || width=${#name}; done
    if [[ -f $here/man/syswalk.7 ]]; then  # in the source tree
        manual="man $(quoted "$here/man/syswalk.7")"
        [[ $here != "$PWD" ]] || manual="man ./man/syswalk.7"
    fi
    printf 'syswalk: %d programs, each showing one operating-system facility at work.\n' "${#programs[@]}"
    wrap '' 0 "Run one with: $me NAME (partners open side by side in tmux), or a whole subsystem with:
        $me SUBSYSTEM. Options: --trace shows its system calls, --again runs it in the last
        scratch directory, --play runs it with nobody typing, --timeline charts who blocked and who
        woke whom; $me --clean --all removes every scratch directory. The manual: $manual"
    local folder partner how left
    for folder in "${subsystems[@]}"; do
        echo
        left=${entry[$folder:pair]-}
        if [[ -n $left ]]; then
            how="$left with $(right_of "$left") side by side"
        else
            how="each in turn"
        fi
        printf '%s (%s: %s)\n' "${entry[$folder:title]}" "$folder" "$how"
        while IFS= read -r name; do
            partner=${entry[$name:partner]-}
            [[ -z $partner ]] || partner=" (with $partner)"
            wrap "  $name" $((width + 3)) "${entry[$name:shows]}$partner"
        done < <(programs_of "$folder")
    done
}

usage() {
    cat <<EOT
usage: $me
           list the programs
       $me [OPTION...] PROGRAM [ARG...]
           run a program in a fresh scratch directory (partners open side by
           side in tmux)
       $me [OPTION...] SUBSYSTEM
           a subsystem's partners, or its programs in turn
       $me --clean [DIR]
           remove the FIFOs, socket file, queues and semaphore sets the
           programs leave in DIR (default: the current directory)
       $me --clean --all
           the same in every scratch directory the tour made, and remove
           those directories
       $me --costs [--quick] [--json]
           what each facility costs on this machine ($me --costs --help
           tells more)
       $me --help | --version
options: --trace  under strace, showing the calls the program is about
         --again  in the scratch directory of the tour's last run
         --play   nobody types: the tour types the lines, presses Enter and
                  Ctrl-C, and starts partners in the order of the lesson
         --pace SECONDS  the least time between the steps of --play (default 1)
         --timeline  record every process with strace; when the run has
                  ended, draw who blocked and who woke whom (saved in the
                  scratch directory as timeline-NAME.txt)
         --timeline-json FILE  also write the run as trace events to FILE
         --timeline-html FILE  write the run's page for a browser to FILE
                  (by default timeline-NAME.html beside the chart)
SYSWALK_BIN=DIR: use the programs in DIR (and never build).
EOT
}

# The suite's version: the installed copy knows it; in the source tree, the project's own.
version() {
    if [[ -n $installed_version ]]; then
        printf '%s' "$installed_version"
    else
        sed -n 's/^ *VERSION \([0-9.]*\)$/\1/p' "$here/CMakeLists.txt" | head -n 1
    fi
}
