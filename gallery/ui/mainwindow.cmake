# The main window, its options dialogs and the About box.
target_sources(gallery_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainwindow.h
  ${CMAKE_CURRENT_LIST_DIR}/siteoptionsdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/siteoptionsdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/optionsdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/optionsdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/aboutbox.h)
# The program keeps to one running instance; its About box is the shared one.
target_link_libraries(gallery_ui PUBLIC oneinstance aboutbox helpviewer elidedlabel panels)

galvora_test(gallery_mainwindow_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/mainwindow_test.cpp
  LIBS gallery_ui)
galvora_test(gallery_optionsdialogs_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/optionsdialogs_test.cpp
  LIBS gallery_ui)
