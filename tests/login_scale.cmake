# The login dialog's layout once more at twice the scale, as on a high-resolution screen.
if(QD_GUI)
  add_test(NAME gui.login_dialog_x2 COMMAND gui_login_dialog)
  set_tests_properties(gui.login_dialog_x2 PROPERTIES LABELS gui TIMEOUT 120
                       ENVIRONMENT "QT_QPA_PLATFORM=offscreen;QT_SCALE_FACTOR=2")
endif()
