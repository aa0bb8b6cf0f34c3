# The poll reply fuzzer: built with clang's libFuzzer at test time and run for a minute.
find_program(PELMORA_POLL_FUZZ_CLANGXX clang++-19)
if(PELMORA_POLL_FUZZ_CLANGXX)
  add_test(NAME poll_response_fuzz
           COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/build-and-run-poll.sh" "${PELMORA_POLL_FUZZ_CLANGXX}"
                   "${PROJECT_SOURCE_DIR}" "${CMAKE_CURRENT_BINARY_DIR}/fuzz_poll" 60)
  set_tests_properties(poll_response_fuzz PROPERTIES LABELS fuzz TIMEOUT 300)
else()
  message(STATUS "clang++-19 not found: the poll reply fuzzer is not run")
endif()
