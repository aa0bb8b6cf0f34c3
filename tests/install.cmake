# The build as `cmake --install` lays it out: desktop entry, icons, and the installed program
# started through its entry under Xvfb.
add_test(NAME desktop_install
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh"
                 "${CMAKE_CURRENT_SOURCE_DIR}/install/desktop_install_test.sh" "${PROJECT_BINARY_DIR}"
                 "${CMAKE_CURRENT_BINARY_DIR}/artefacts/install")
set_tests_properties(desktop_install PROPERTIES LABELS gui TIMEOUT 240)
