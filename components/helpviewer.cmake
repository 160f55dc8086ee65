add_library(helpviewer STATIC ${CMAKE_CURRENT_LIST_DIR}/helpviewer.cpp)
target_link_libraries(helpviewer PUBLIC platform dragdrop Qt6::Gui)
galvora_test(helpviewer_test
  ${CMAKE_CURRENT_LIST_DIR}/tests/helpviewer_test.cpp
  LIBS helpviewer)
