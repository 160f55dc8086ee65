# The rotation log dialog. Other windows of Turnvale add their sources to rotator_ui too.
if(NOT TARGET rotator_ui)
  add_library(rotator_ui STATIC)
  target_link_libraries(rotator_ui PUBLIC rotator_core Qt6::Widgets)
endif()
target_sources(rotator_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/logdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/logdialog.cpp)

galvora_test(rotator_logdialog_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/logdialog_test.cpp
  LIBS rotator_ui)
