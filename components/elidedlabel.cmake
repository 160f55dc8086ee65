add_library(elidedlabel STATIC
  ${CMAKE_CURRENT_LIST_DIR}/elidedlabel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/elidedlabel.h)
target_link_libraries(elidedlabel PUBLIC Qt6::Widgets)

galvora_test(components_boxes_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/boxes_test.cpp
  LIBS elidedlabel messageprompts)
