# The docking window on a real X server: a private Xvfb started by the test program itself
# (it needs no display of the machine), checked from outside with xprop.
if(QD_GUI)
  add_executable(integration_docking_x11 ${CMAKE_CURRENT_SOURCE_DIR}/gui_x11/docking_x11.cpp)
  target_compile_definitions(integration_docking_x11 PRIVATE ${QD_TEST_DEFINITIONS})
  target_link_libraries(integration_docking_x11 PRIVATE qdui Qt6::Test qdtestsupport GTest::gtest)
  add_test(NAME integration.docking_x11 COMMAND integration_docking_x11)
  set_tests_properties(integration.docking_x11 PROPERTIES LABELS integration TIMEOUT 120)
endif()

# The bar itself on two monitors.
if(QD_GUI)
  add_executable(integration_bar_x11 ${CMAKE_CURRENT_SOURCE_DIR}/gui_x11/bar_x11.cpp)
  target_compile_definitions(integration_bar_x11 PRIVATE ${QD_TEST_DEFINITIONS})
  target_include_directories(integration_bar_x11 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(integration_bar_x11 PRIVATE qdui Qt6::Test qdtestsupport GTest::gtest)
  add_test(NAME integration.bar_x11 COMMAND integration_bar_x11)
  set_tests_properties(integration.bar_x11 PROPERTIES LABELS integration TIMEOUT 120)
endif()

# The bar on two real monitors: Xorg with the dummy video driver (Xvfb gives Qt only one
# screen: its RandR offers a single output and takes no added monitors).
if(QD_GUI)
  add_executable(integration_bar_two_monitors ${CMAKE_CURRENT_SOURCE_DIR}/gui_x11/bar_two_monitors.cpp)
  target_compile_definitions(integration_bar_two_monitors PRIVATE ${QD_TEST_DEFINITIONS})
  target_include_directories(integration_bar_two_monitors PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(integration_bar_two_monitors PRIVATE qdui Qt6::Test qdtestsupport GTest::gtest)
  add_test(NAME integration.bar_two_monitors COMMAND integration_bar_two_monitors)
  set_tests_properties(integration.bar_two_monitors PROPERTIES LABELS integration TIMEOUT 120)
endif()

# One press, one order: real clicks and held keys through Xvfb, against the simulator.
if(QD_GUI)
  add_executable(integration_presses_x11 ${CMAKE_CURRENT_SOURCE_DIR}/gui_x11/presses_x11.cpp)
  target_compile_definitions(integration_presses_x11 PRIVATE ${QD_TEST_DEFINITIONS})
  target_include_directories(integration_presses_x11 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(integration_presses_x11 PRIVATE qdui Qt6::Test qdtestsupport GTest::gtest)
  add_test(NAME integration.presses_x11 COMMAND integration_presses_x11)
  set_tests_properties(integration.presses_x11 PROPERTIES LABELS integration TIMEOUT 180)
endif()

# The look in every style and scale: Fusion and Adwaita-Dark (adwaita-qt6), 1x and 2x, on a
# 1920-pixel screen, and 1x on a 1280-pixel one. Screenshots in <build>/test-artifacts/.
if(QD_GUI)
  add_executable(integration_looks_x11 ${CMAKE_CURRENT_SOURCE_DIR}/gui_x11/looks_x11.cpp)
  target_compile_definitions(integration_looks_x11 PRIVATE ${QD_TEST_DEFINITIONS})
  target_include_directories(integration_looks_x11 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(integration_looks_x11 PRIVATE qdui Qt6::Test qdtestsupport GTest::gtest)
  foreach(look "Fusion;1;1920x1080x24;1" "Fusion;2;1920x1080x24;0" "Adwaita-Dark;1;1920x1080x24;1"
               "Adwaita-Dark;2;1920x1080x24;0" "Fusion;1;1280x1024x24;0")
    list(GET look 0 style)
    list(GET look 1 scale)
    list(GET look 2 screen)
    list(GET look 3 full)
    set(name integration.looks_x11.${style}.${scale}x.${screen})
    add_test(NAME ${name} COMMAND integration_looks_x11)
    set_tests_properties(${name} PROPERTIES LABELS integration TIMEOUT 120
      ENVIRONMENT "QT_STYLE_OVERRIDE=${style};QT_SCALE_FACTOR=${scale};QD_LOOK_SCREEN=${screen};QD_LOOK_FULL=${full}")
  endforeach()
endif()

# The program under a screen reader: a real accessibility bus (at-spi2-core) of the test's own,
# and a walker that calls what a reader calls on every accessible object of every window.
if(QD_GUI)
  add_executable(integration_accessibility_x11 ${CMAKE_CURRENT_SOURCE_DIR}/gui_x11/accessibility_x11.cpp)
  target_compile_definitions(integration_accessibility_x11 PRIVATE ${QD_TEST_DEFINITIONS})
  target_include_directories(integration_accessibility_x11 PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(integration_accessibility_x11 PRIVATE qdui Qt6::Test qdtestsupport GTest::gtest)
  add_test(NAME integration.accessibility_x11 COMMAND integration_accessibility_x11)
  set_tests_properties(integration.accessibility_x11 PROPERTIES LABELS integration TIMEOUT 240)
endif()
