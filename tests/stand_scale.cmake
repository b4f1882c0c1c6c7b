# The displays of where the symbol stands once more at twice the scale.
if(QD_GUI)
  add_test(NAME gui.stand_layout_x2 COMMAND gui_stand_layout)
  set_tests_properties(gui.stand_layout_x2 PROPERTIES LABELS gui TIMEOUT 120
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2")
endif()
