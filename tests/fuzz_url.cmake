# libFuzzer target for the URL parser (tests/fuzz/url_fuzz.cpp). The ctest entry builds it with
# clang and runs it for a bounded time; it fails on a crash or a broken invariant.
find_program(PELMORA_CLANGXX_19 clang++-19 REQUIRED)
file(GLOB url_fuzz_sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/platform/url/url*.cpp")
list(FILTER url_fuzz_sources EXCLUDE REGEX "url_pattern")
list(APPEND url_fuzz_sources "${PROJECT_SOURCE_DIR}/src/platform/utf8.cpp")
set(PELMORA_URL_FUZZ_SECONDS 60 CACHE STRING "Seconds the URL fuzzer runs as a test")
add_test(NAME url_fuzz
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/build_and_run.sh" "${PELMORA_CLANGXX_19}"
                 "${CMAKE_CURRENT_BINARY_DIR}/fuzz/url" "${PELMORA_URL_FUZZ_SECONDS}"
                 "${CMAKE_CURRENT_SOURCE_DIR}/fuzz/url_fuzz.cpp" -- ${url_fuzz_sources} -- -lidn2)
set_tests_properties(url_fuzz PROPERTIES LABELS fuzz TIMEOUT 600)
