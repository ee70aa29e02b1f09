# Writes the resource file through which ctest runs as many tests at once as this machine
# gives the build CPUs (nproc, which follows the CPUs the command may use: under taskset -c
# 0,1 it is 2). Each test takes one slot; the test presets name the file. Run as a script at
# every build (cmake -DSLOTS_FILE=FILE -P test_slots.cmake), so that the test step that
# follows a build sees the machine it runs on; the file changes only when the count does.
execute_process(COMMAND nproc OUTPUT_VARIABLE cpus OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE failed ERROR_QUIET)
if(failed OR NOT cpus MATCHES "^[1-9][0-9]*$")
  cmake_host_system_information(RESULT cpus QUERY NUMBER_OF_LOGICAL_CORES)
endif()
set(text "{\n  \"version\": { \"major\": 1, \"minor\": 0 },\n  \"local\": [ { \"cpus\": [ { \"id\": \"machine\", \"slots\": ${cpus} } ] } ]\n}\n")
set(old "")
if(EXISTS "${SLOTS_FILE}")
  file(READ "${SLOTS_FILE}" old)
endif()
if(NOT old STREQUAL text)
  file(WRITE "${SLOTS_FILE}" "${text}")
endif()
