# Installing the suite as one command: the tour becomes `syswalk` in bin/, the programs go to
# libexec/syswalk/ (SYSWALK_INSTALL_PROGRAMS_DIR), off PATH, with the two manual pages and the
# bash completion. `cpack -G DEB` in a build tree makes a Debian package of the same files,
# with the copyright and changelog that Debian wants under share/doc/syswalk.

# The installed copy of the tour is told where its programs are, relative to its own folder,
# where its parts are (share/syswalk/), and which version it is; in the source tree the tour
# finds them beside it (tour.d/) and the programs in the build tree instead.
# The tour is read again whenever it changes (CMAKE_CONFIGURE_DEPENDS).
if(IS_ABSOLUTE ${SYSWALK_INSTALL_PROGRAMS_DIR})
  set(programs_from_bin ${SYSWALK_INSTALL_PROGRAMS_DIR})
else()
  file(RELATIVE_PATH programs_from_bin
    ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${SYSWALK_INSTALL_PROGRAMS_DIR})
endif()
# Its parts and the catalogue of the programs go to share/syswalk/, which it finds the same way.
file(RELATIVE_PATH modules_from_bin
  ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/syswalk)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tour)
file(READ ${PROJECT_SOURCE_DIR}/tour tour_text)
foreach(setting "installed_programs=${programs_from_bin}" "installed_modules=${modules_from_bin}"
    "installed_version=${PROJECT_VERSION}")
  string(REGEX REPLACE "=.*" "=" empty_setting "${setting}")
  string(FIND "${tour_text}" "\n${empty_setting}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "tour: no line '${empty_setting}' for the installed copy to fill in")
  endif()
  string(REPLACE "\n${empty_setting}\n" "\n${setting}\n" tour_text "${tour_text}")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/syswalk "${tour_text}")
install(PROGRAMS ${CMAKE_BINARY_DIR}/syswalk DESTINATION ${CMAKE_INSTALL_BINDIR})
# The parts are sourced, never run: plain files, with the catalogue (data) beside them.
file(GLOB tour_parts CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tour.d/*.bash)
install(FILES ${tour_parts} ${PROJECT_SOURCE_DIR}/tour.d/pane.bashrc ${PROJECT_SOURCE_DIR}/tour.d/catalogue
  DESTINATION ${CMAKE_INSTALL_DATADIR}/syswalk)

# Manual pages, compressed as man reads them and as Debian installs them.
set(manuals)
foreach(page syswalk.1 syswalk.7)
  string(REGEX REPLACE ".*\\." "" section ${page})
  add_custom_command(
    OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/man/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}
    VERBATIM)
  list(APPEND manuals ${CMAKE_BINARY_DIR}/man/${page}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(manuals ALL DEPENDS ${manuals})
# The `programs` preset builds everything `cmake --install` copies, the manual pages included.
add_dependencies(programs manuals)

# Bash completion, where bash-completion looks for a command's completion by its name.
install(FILES ${PROJECT_SOURCE_DIR}/packaging/syswalk.bash-completion
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME syswalk)

# What only the Debian package holds: the copyright file and the changelog. They belong to the
# package's own component, left out of a plain `cmake --install`.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/packaging
  COMMAND gzip -9 -n -c ${PROJECT_SOURCE_DIR}/packaging/changelog > ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/packaging/changelog
  VERBATIM)
add_custom_target(package_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT debian EXCLUDE_FROM_ALL)

set(SYSWALK_MAINTAINER "syswalk developers <syswalk@example.org>" CACHE STRING
  "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_NAME syswalk)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small Linux programs that each show one OS facility at work")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
# cpack installs from the build tree without building it: it first builds what the package
# holds (the programs and tools, the manual pages, the changelog), so that it works from any
# configured build, also one where only the programs preset has run.
set(CPACK_INSTALL_COMMANDS "${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target programs package_changelog")
# The default installation of the build tree, and the package's own component beside it.
set(CPACK_INSTALL_CMAKE_PROJECTS "${CMAKE_BINARY_DIR};syswalk;ALL;/;${CMAKE_BINARY_DIR};syswalk;debian;/")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${SYSWALK_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION education)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "tmux, strace")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
"Forty-three small command-line programs, each showing one operating-system
facility at work: anonymous pipes and hand-built command pipelines, FIFOs,
System V message queues and semaphores, a local stream socket, signals,
interval timers, POSIX threads and the system's limits. The syswalk command
lists them, runs one in a scratch directory, or two partners side by side in
tmux, optionally under strace.")
include(CPack)
