# The program compares the host of a parsed address with the build's host names byte for byte, so
# each must be exactly what the URL parser makes of it: a lower-case ASCII host name. Anything else
# would build a program that refuses its own links and updates without a word.

# Fails the configuration unless the cache variable `variable` holds such a host name.
function(pelmora_check_host_name variable)
  set(host "${${variable}}")
  string(TOLOWER "${host}" lowered)
  set(why "")
  if(host STREQUAL "")
    set(why "it is empty")
  elseif(NOT host STREQUAL lowered)
    set(why "it has upper-case letters, which the URL parser lowers (write \"${lowered}\")")
  elseif(NOT host MATCHES "^[a-z0-9.-]+$")
    set(why "it has characters other than a-z, 0-9, '-' and '.'")
  else()
    string(LENGTH "${host}" length)
    string(REPLACE "." ";" labels "${host}.")  # the extra dot keeps a trailing empty label
    list(GET labels -2 last)
    if(length GREATER 253)
      set(why "it is longer than 253 characters")
    elseif(last MATCHES "^([0-9]+|0x[0-9a-f]*)$")
      set(why "it ends in a number, which the URL parser reads as an IPv4 address")
    endif()
    list(POP_BACK labels)
    foreach(label IN LISTS labels)
      if(why)
        break()
      endif()
      string(LENGTH "${label}" label_length)
      if(label_length EQUAL 0)
        set(why "it has an empty label (a leading, trailing or doubled '.')")
      elseif(label_length GREATER 63)
        set(why "its label \"${label}\" is longer than 63 characters")
      elseif(label MATCHES "^-|-$")
        set(why "its label \"${label}\" begins or ends with '-'")
      elseif(label MATCHES "^xn--")
        set(has_punycode TRUE)
      endif()
    endforeach()
  endif()
  # An internationalised label stands only if the parser's own decoding and encoding give it back.
  if(NOT why AND has_punycode)
    pelmora_url_parser_sources(url_sources)
    try_run(round_trip compiled
      SOURCES "${PROJECT_SOURCE_DIR}/cmake/host_round_trip.cpp" ${url_sources}
      CMAKE_FLAGS "-DINCLUDE_DIRECTORIES=${PROJECT_SOURCE_DIR}/src"
      LINK_LIBRARIES PkgConfig::IDN2
      CXX_STANDARD 23
      COMPILE_OUTPUT_VARIABLE compile_output
      ARGS "${host}")
    if(NOT compiled)
      message(FATAL_ERROR "Could not build the host name check:\n${compile_output}")
    endif()
    # try_run caches its answers; each host is asked afresh.
    set(status "${round_trip}")
    unset(round_trip CACHE)
    unset(compiled CACHE)
    if(NOT status EQUAL 0)
      set(why "the URL parser does not give its internationalised (xn--) labels back unchanged")
    endif()
  endif()
  if(why)
    message(FATAL_ERROR "${variable} is \"${host}\", which is not a host name the program can use: ${why}. "
      "Each of PELMORA_WEB_HOST and PELMORA_PUSH_HOST must be a lower-case ASCII host name that the URL "
      "parser leaves unchanged: dot-separated labels of a-z, 0-9 and '-' (not first or last), not ending "
      "in a number, such as \"pelmora.example\".")
  endif()
endfunction()
