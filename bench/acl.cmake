# Admission of one command call against the compiled-in grants.
find_package(benchmark REQUIRED)
add_executable(admission_bench "${CMAKE_CURRENT_SOURCE_DIR}/admission_bench.cpp")
target_link_libraries(admission_bench PRIVATE pelmora_config pelmora_acl benchmark::benchmark)
