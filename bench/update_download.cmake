# A 200 MiB installer from the TLS stand-in: the update command beside curl -o + sha256sum,
# wall time and peak resident memory.
if(TARGET pelmora_test_support)
  add_executable(update_download_bench "${CMAKE_CURRENT_SOURCE_DIR}/update_download_bench.cpp")
  target_link_libraries(update_download_bench PRIVATE pelmora_test_support)
endif()
