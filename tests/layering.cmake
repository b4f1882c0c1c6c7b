# The layering of the WebSocket units: no include loop between them, and no unit calling up into
# one that includes it (see tests/layering/ws_units.py).
add_test(NAME unit.ws_units_layering
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/layering/ws_units.py
                 ${PROJECT_SOURCE_DIR}/Source)
set_tests_properties(unit.ws_units_layering PROPERTIES LABELS unit TIMEOUT 60)
