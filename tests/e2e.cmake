# The process-level smoke test of the whole program under a virtual X server (label e2e).
add_test(NAME e2e.smoke
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/smoke.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/e2e-artifacts)
set_tests_properties(e2e.smoke PROPERTIES LABELS e2e TIMEOUT 120)
add_test(NAME e2e.smoke_advanced
         COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/e2e/smoke_advanced.sh ${PROJECT_SOURCE_DIR}
                 ${PROJECT_BINARY_DIR} ${PROJECT_BINARY_DIR}/e2e-artifacts-advanced)
set_tests_properties(e2e.smoke_advanced PROPERTIES LABELS e2e TIMEOUT 120)
