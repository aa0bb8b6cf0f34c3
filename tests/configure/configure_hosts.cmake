# Configures the project with a table of host names and checks which configurations are refused
# and what they say. Run by ctest as: cmake -DSOURCE_DIR=... -DWORK_DIR=... -P configure_hosts.cmake
set(cases
  # web host | push host | expected: "ok" or a regular expression the failure must match
  "Pelmora.Example|push.pelmora.example|PELMORA_WEB_HOST is \"Pelmora.Example\".*upper-case.*\"pelmora.example\""
  "pelmora.example|push_service.example|PELMORA_PUSH_HOST is \"push_service.example\".*other than a-z"
  "games.example.123|push.pelmora.example|ends in a number"
  "pelmora.example.|push.pelmora.example|empty label"
  "-pelmora.example|push.pelmora.example|begins or ends with '-'"
  "xn--mgbh0fb.example|push.example.org|ok"
)
# One folder for all: the compiler is looked at once, and every case sets both hosts.
file(REMOVE_RECURSE "${WORK_DIR}")
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 web)
  list(GET fields 1 push)
  list(GET fields 2 expected)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G Ninja
            "-DPELMORA_WEB_HOST=${web}" "-DPELMORA_PUSH_HOST=${push}" -DBUILD_TESTING=OFF -DPELMORA_BENCH=OFF
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
  # The message is wrapped over several lines.
  string(REGEX REPLACE "[ \n]+" " " output "${output}")
  if(expected STREQUAL "ok")
    if(NOT status EQUAL 0)
      message(SEND_ERROR "${web} / ${push}: refused, expected to configure: ${output}")
    endif()
  elseif(status EQUAL 0)
    message(SEND_ERROR "${web} / ${push}: configured, expected a refusal")
  elseif(NOT output MATCHES "${expected}")
    message(SEND_ERROR "${web} / ${push}: the refusal does not match \"${expected}\": ${output}")
  else()
    message(STATUS "${web} / ${push}: refused as expected")
  endif()
endforeach()
file(REMOVE_RECURSE "${WORK_DIR}")
