add_library(panels STATIC
  ${CMAKE_CURRENT_LIST_DIR}/panels.cpp
  ${CMAKE_CURRENT_LIST_DIR}/panels.h)
target_link_libraries(panels PUBLIC elidedlabel Qt6::Widgets)
