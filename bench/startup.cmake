# Start-up against a bare web view: time from exec to the page's load and memory over the process tree,
# for the program and for a window holding nothing but a web view. Run by hand: bench/startup/run.sh.
add_executable(startup_bare_webview "${CMAKE_CURRENT_SOURCE_DIR}/startup/bare_webview.cpp")
target_link_libraries(startup_bare_webview PRIVATE PkgConfig::GTK PkgConfig::WEBKIT)
set_target_properties(startup_bare_webview PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/bench")
