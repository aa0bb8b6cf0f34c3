# Polling through one client against the TLS stand-in: TLS handshakes and CPU time per 100 polls.
if(TARGET pelmora_test_support)
  add_executable(push_polling_bench "${CMAKE_CURRENT_SOURCE_DIR}/push_polling_bench.cpp")
  target_link_libraries(push_polling_bench PRIVATE pelmora_test_support)
endif()
