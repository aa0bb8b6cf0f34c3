# The build's host names are checked when the project is configured: a table of configurations.
add_test(NAME configure_refuses_bad_hosts
         COMMAND "${CMAKE_COMMAND}" "-DSOURCE_DIR=${PROJECT_SOURCE_DIR}"
                 "-DWORK_DIR=${CMAKE_CURRENT_BINARY_DIR}/configure_hosts" -P "${CMAKE_CURRENT_SOURCE_DIR}/support/configure_hosts.cmake")
set_tests_properties(configure_refuses_bad_hosts PROPERTIES LABELS unit TIMEOUT 300)
