# Poll reply reader throughput beside two general JSON readers.
find_package(simdjson CONFIG QUIET)
add_executable(poll_response_bench "${CMAKE_CURRENT_SOURCE_DIR}/poll_response_bench.cpp")
target_link_libraries(poll_response_bench PRIVATE pelmora_services nlohmann_json::nlohmann_json)
if(simdjson_FOUND)
  target_link_libraries(poll_response_bench PRIVATE simdjson::simdjson)
  target_compile_definitions(poll_response_bench PRIVATE PELMORA_BENCH_SIMDJSON=1)
endif()
set_target_properties(poll_response_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
