# The folder tree over our own namespace of the file system, and the folder dialog on it.
add_library(shelltree STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shellnamespace.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shellnamespace.h
  ${CMAKE_CURRENT_LIST_DIR}/shelltree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shelltree.h
  ${CMAKE_CURRENT_LIST_DIR}/folderdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/folderdialog.h)
set_target_properties(shelltree PROPERTIES AUTOMOC ON)
target_link_libraries(shelltree PUBLIC shellmenu discmonitor platform Qt6::Widgets)

galvora_test(shelltree_test
  ${CMAKE_CURRENT_LIST_DIR}/tests/shellnamespace_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/shelltree_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/folderdialog_test.cpp
  LIBS shelltree)
