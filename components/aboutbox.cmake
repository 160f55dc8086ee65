# The About box shared by both programs.
add_library(aboutbox STATIC
  ${CMAKE_CURRENT_LIST_DIR}/aboutbox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/aboutbox.h)
target_link_libraries(aboutbox PUBLIC Qt6::Widgets)
