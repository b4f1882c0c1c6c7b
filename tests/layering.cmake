# The layering of the WebSocket units: no include loop between them, and no unit calling up into
# one that includes it (see tests/layering/ws_units.py).
add_test(NAME unit.ws_units_layering
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/layering/ws_units.py
                 ${PROJECT_SOURCE_DIR}/Source)
set_tests_properties(unit.ws_units_layering PROPERTIES LABELS unit TIMEOUT 60)

# The layers of the whole library, its folders (see Source/README.md): every unit in one, every
# include down or sideways, no loop, no call up (tests/layering/layers.py); and the check itself
# against trees with one fault each.
add_test(NAME unit.library_layering
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/layering/layers.py
                 ${PROJECT_SOURCE_DIR}/Source)
add_test(NAME unit.library_layering_check
         COMMAND /usr/bin/python3 ${CMAKE_CURRENT_SOURCE_DIR}/layering/layers_selftest.py
                 ${PROJECT_SOURCE_DIR}/Source)
set_tests_properties(unit.library_layering unit.library_layering_check PROPERTIES
                     LABELS unit TIMEOUT 60)
