# The tray and desktop notifications against real desktop services, each test in its own private
# session under Xvfb: the program itself in an XEmbed tray, without a tray at first, and under a
# StatusNotifierItem host; and the facilities in process against a notification daemon and
# stand-in services.
set(tray_artefacts "${CMAKE_CURRENT_BINARY_DIR}/artefacts/tray")

add_test(NAME tray_program
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh"
                 "${CMAKE_CURRENT_SOURCE_DIR}/tray/program_test.sh" $<TARGET_FILE:pelmora> "${tray_artefacts}")
set_tests_properties(tray_program PROPERTIES LABELS gui TIMEOUT 240 ENVIRONMENT "WITH_TRAY=1")

add_executable(desktop_services_test "${CMAKE_CURRENT_SOURCE_DIR}/tray/desktop_services_test.cpp")
target_link_libraries(desktop_services_test PRIVATE pelmora_test_support pelmora_shell_gtk GTest::gtest_main)
add_test(NAME desktop_services_test
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh" $<TARGET_FILE:desktop_services_test>)
set_tests_properties(desktop_services_test PROPERTIES LABELS gui TIMEOUT 240 ENVIRONMENT "WITH_DUNST=1")

# The program on a desktop without a tray at first, then with one (the test starts trayer).
add_test(NAME tray_absent_program
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh"
                 "${CMAKE_CURRENT_SOURCE_DIR}/tray/no_tray_test.sh" $<TARGET_FILE:pelmora> "${tray_artefacts}/absent")
set_tests_properties(tray_absent_program PROPERTIES LABELS gui TIMEOUT 240)

# The program's StatusNotifierItem under a real host: xfce4-panel's status tray (the test starts it).
add_test(NAME tray_status_notifier_host
         COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/support/with-display.sh"
                 "${CMAKE_CURRENT_SOURCE_DIR}/tray/status_notifier_host_test.sh" $<TARGET_FILE:pelmora>
                 "${tray_artefacts}/status-notifier-host")
set_tests_properties(tray_status_notifier_host PROPERTIES LABELS gui TIMEOUT 240 SKIP_RETURN_CODE 77)
