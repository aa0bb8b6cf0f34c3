# The URL parser's own sources, for programs built outside the project's libraries (the host name
# check at configure time, the URL fuzzer).
function(pelmora_url_parser_sources out)
  file(GLOB sources CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/src/platform/url/url*.cpp")
  list(FILTER sources EXCLUDE REGEX "url_pattern")
  list(APPEND sources "${PROJECT_SOURCE_DIR}/src/platform/utf8.cpp")
  set(${out} ${sources} PARENT_SCOPE)
endfunction()
