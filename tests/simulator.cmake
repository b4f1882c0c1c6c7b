# The exchange simulator's own tests: Python unittest scripts that drive qd-exchange-sim with
# independent clients (curl for REST, python3-websockets for the feed) over loopback.
if(TARGET qd-exchange-sim)
  foreach(case rest orders feed faults advanced advanced_feed advanced_spelling book)
    add_test(NAME simulator.${case}
             COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/simulator/test_${case}.py
                     $<TARGET_FILE:qd-exchange-sim>)
    set_tests_properties(simulator.${case} PROPERTIES LABELS integration TIMEOUT 120)
  endforeach()
endif()
