# Turnvale's main window, options dialog, e-mail of the log, About box and program start.
if(NOT TARGET rotator_ui)
  add_library(rotator_ui STATIC)
  target_link_libraries(rotator_ui PUBLIC rotator_core Qt6::Widgets)
endif()
target_sources(rotator_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commandline.cpp
  ${CMAKE_CURRENT_LIST_DIR}/commandline.h
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow.h
  ${CMAKE_CURRENT_LIST_DIR}/rotoptdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rotoptdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/sendmail.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sendmail.h
  ${CMAKE_CURRENT_LIST_DIR}/turnvale_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/turnvale_app.h
  ${CMAKE_CURRENT_LIST_DIR}/turnvaleprompts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/turnvaleprompts.h)
target_link_libraries(rotator_ui PUBLIC oneinstance messageprompts platform gallery_core aboutbox
  helpviewer elidedlabel panels)

galvora_test(rotator_ui_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/sendmail_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/rotoptdialog_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/mainwindow_test.cpp
  LIBS rotator_ui)
galvora_test(rotator_turnvale_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/turnvale_run_test.cpp
  LIBS rotator_ui)
if(TARGET rotator_turnvale_tests)
  add_library(rotator_nolink_shim MODULE ${CMAKE_CURRENT_LIST_DIR}/tests/nolink_shim.cpp)
  add_dependencies(rotator_turnvale_tests turnvale rotator_nolink_shim)
  target_compile_definitions(rotator_turnvale_tests PRIVATE
    NOLINK_SHIM="$<TARGET_FILE:rotator_nolink_shim>")
endif()
