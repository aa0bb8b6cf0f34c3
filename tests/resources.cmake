# Resource tests: the icon files and the Windows resource script.
# The icon test decodes PNG with gdk-pixbuf (from GTK's link set); no display is needed.
add_executable(icon_test "${CMAKE_CURRENT_SOURCE_DIR}/resources/icon_test.cpp")
target_link_libraries(icon_test PRIVATE pelmora_test_support PkgConfig::GTK GTest::gtest_main)
gtest_discover_tests(icon_test PROPERTIES LABELS unit DISCOVERY_TIMEOUT 60)

# The .rc is not part of this build: it is compiled here only to check what it yields.
find_program(PELMORA_WINDRES x86_64-w64-mingw32-windres)
set(pelmora_res "${CMAKE_CURRENT_BINARY_DIR}/resources/pelmora.res")
file(MAKE_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}/resources")
# No cross compiler is installed, so the host C compiler preprocesses the script.
add_test(NAME resource_script_compiles
         COMMAND "${PELMORA_WINDRES}" "--preprocessor=${CMAKE_C_COMPILER}" --preprocessor-arg=-E
                 --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED
                 --input "${PROJECT_SOURCE_DIR}/src/entry/pelmora.rc" --output-format=res --output "${pelmora_res}")
set_tests_properties(resource_script_compiles PROPERTIES LABELS unit FIXTURES_SETUP windows_resources)

add_executable(resource_script_test "${CMAKE_CURRENT_SOURCE_DIR}/resources/resource_script_test.cpp")
target_link_libraries(resource_script_test PRIVATE pelmora_test_support GTest::gtest_main)
target_compile_definitions(resource_script_test PRIVATE PELMORA_RES_FILE="${pelmora_res}")
gtest_discover_tests(resource_script_test PROPERTIES LABELS unit FIXTURES_REQUIRED windows_resources DISCOVERY_TIMEOUT 60)
