# Reads the catalogue of the programs (tour.d/catalogue), which the tour and its tests read too:
# a record a program or subsystem, a "field: value" line each. Sets
#   SYSWALK_CATALOGUE_PROGRAMS  the programs' names, in the catalogue's order
#   SYSWALK_FOLDER_<name>       the folder of the program's source, <name>.cpp
#   SYSWALK_ROLE_<name>         its lanes' part in the timeline (empty for none)
# A program's record names the program before its folder. Configuring again follows an edit.
set(catalogue ${PROJECT_SOURCE_DIR}/tour.d/catalogue)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${catalogue})
file(STRINGS ${catalogue} catalogue_lines REGEX "^(program|subsystem|role): ")
set(SYSWALK_CATALOGUE_PROGRAMS)
set(program "")     # the program whose record this is, until its folder is read
set(described "")   # the program whose record this is, for its other fields
foreach(line IN LISTS catalogue_lines)
  if(line MATCHES "^program: ([a-z0-9_]+)$")
    set(program ${CMAKE_MATCH_1})
    set(described ${CMAKE_MATCH_1})
    list(APPEND SYSWALK_CATALOGUE_PROGRAMS ${program})
    set(SYSWALK_ROLE_${program} "")
  elseif(line MATCHES "^subsystem: ([a-z0-9_]+)$")
    if(program STREQUAL "")
      set(described "")  # a subsystem's own record
    else()
      set(SYSWALK_FOLDER_${program} ${CMAKE_MATCH_1})
      set(program "")
    endif()
  elseif(line MATCHES "^role: ([a-z]+)$" AND NOT described STREQUAL "")
    set(SYSWALK_ROLE_${described} ${CMAKE_MATCH_1})
  endif()
endforeach()
foreach(name IN LISTS SYSWALK_CATALOGUE_PROGRAMS)
  if(NOT DEFINED SYSWALK_FOLDER_${name} OR NOT EXISTS ${PROJECT_SOURCE_DIR}/${SYSWALK_FOLDER_${name}}/${name}.cpp)
    message(FATAL_ERROR "catalogue: program ${name} has no subsystem line naming the folder of ${name}.cpp")
  endif()
endforeach()

# The timeline's roles, as C++ initialisers ({"fifo_writer", "writer"},), for
# timeline/processes.cpp; the file is rewritten only when a role changes.
set(roles_text "// Made by CMake from tour.d/catalogue: the part each program's lanes play.\n")
foreach(name IN LISTS SYSWALK_CATALOGUE_PROGRAMS)
  if(NOT SYSWALK_ROLE_${name} STREQUAL "")
    string(APPEND roles_text "{\"${name}\", \"${SYSWALK_ROLE_${name}}\"},\n")
  endif()
endforeach()
set(SYSWALK_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${SYSWALK_GENERATED_DIR}/roles.inc CONTENT "${roles_text}" @ONLY)
