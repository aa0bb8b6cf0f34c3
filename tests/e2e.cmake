# End-to-end scenarios: the program as built (bin/pelmora, with this build's hosts) against a stand-in
# site, each in its own network, mount and process namespaces on a private display (tests/e2e). They
# need root for the namespaces and report skipped without it. Each run leaves its records, logs and
# screenshots in e2e/<scenario> under the build folder.
set(PELMORA_E2E_OTHER_HOST "other.pelmora.test")

function(pelmora_e2e_scenario name)
  set(test e2e_${name})
  add_test(NAME ${test}
    COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/e2e/hermetic.sh"
      --work "${PROJECT_BINARY_DIR}/e2e/${name}"
      --web-host "${PELMORA_WEB_HOST}" --push-host "${PELMORA_PUSH_HOST}" --other-host "${PELMORA_E2E_OTHER_HOST}"
      -- python3 "${CMAKE_CURRENT_SOURCE_DIR}/e2e/scenarios.py" ${name} "$<TARGET_FILE:pelmora>")
  # A display, a web view and a server each: ask ctest for two processors.
  set_tests_properties(${test} PROPERTIES LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77 PROCESSORS 2)
endfunction()

pelmora_e2e_scenario(startup)
pelmora_e2e_scenario(versions)
pelmora_e2e_scenario(other_host_refused)
pelmora_e2e_scenario(push_notifications)
pelmora_e2e_scenario(open_external)
pelmora_e2e_scenario(update)
pelmora_e2e_scenario(tray_close_and_quit)

# Calls while the window navigates: judged by the document that makes them.
foreach(how stopped no_content attachment)
  pelmora_e2e_scenario(foreign_page_dropped_navigation_${how})
  pelmora_e2e_scenario(allowed_page_dropped_navigation_${how})
endforeach()
pelmora_e2e_scenario(foreign_page_leaving_for_allowed_host)

# What scripts/run.sh shows a person: the stand-in page in the window, the tray icon, and the
# notifications that follow the page's own registration.
add_test(NAME e2e_demo COMMAND "${CMAKE_CURRENT_SOURCE_DIR}/e2e/show.sh" --check "${PROJECT_BINARY_DIR}")
set_tests_properties(e2e_demo PROPERTIES LABELS e2e TIMEOUT 240 SKIP_RETURN_CODE 77 PROCESSORS 2)
