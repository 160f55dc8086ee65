add_library(panels STATIC
  ${CMAKE_CURRENT_LIST_DIR}/panels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels.h
  ${CMAKE_CURRENT_LIST_DIR}/mainframe.cpp
  ${CMAKE_CURRENT_LIST_DIR}/mainframe.h)
target_link_libraries(panels PUBLIC elidedlabel Qt6::Widgets)
