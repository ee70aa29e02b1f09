// sysconf_report: seven configured limits of the system, asked at run time.
//
// Run it alone:  sysconf_report
// Prints, each line followed by an empty line: the argument space of the exec functions,
// the processes allowed per user, the clock ticks per second, the open-file limit, the page
// size, and the total and available pages of physical memory. The process limits follow
// the shell's (ulimit -u, ulimit -n). A value the system leaves undefined prints as -1.
#include "conventions.hpp"

#include <cstdio>
#include <unistd.h>

int main()
{
    guard_standard_streams();

    printf("Maximum length of the arguments to the exec family of functions %ld\n\n", sysconf(_SC_ARG_MAX));
    printf("Maximum number of simultaneous process per user id is %ld\n\n", sysconf(_SC_CHILD_MAX));
    printf("Number of clock ticks (jiffy) per second %ld\n\n", sysconf(_SC_CLK_TCK));
    printf("Maximum number of open files %ld\n\n", sysconf(_SC_OPEN_MAX));
    printf("Size of a page %ld\n\n", sysconf(_SC_PAGESIZE));
    printf("Total number of pages in the physical memory %ld\n\n", sysconf(_SC_PHYS_PAGES));
    printf("Number of  currently available pages in the physical memory %ld\n\n", sysconf(_SC_AVPHYS_PAGES));
    return 0;
}
