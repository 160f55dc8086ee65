add_library(helpviewer STATIC ${CMAKE_CURRENT_LIST_DIR}/helpviewer.cpp)
target_link_libraries(helpviewer PUBLIC platform dragdrop Qt6::Gui)
galvora_test(helpviewer_test
  ${CMAKE_CURRENT_LIST_DIR}/tests/helpviewer_test.cpp
  LIBS helpviewer)
if(GALVORA_TESTS)
  # The desktop's opener is only asked on a real X server: the test runs under xvfb-run.
  add_executable(opener_x11_test ${CMAKE_CURRENT_LIST_DIR}/tests/opener_x11_test.cpp)
  target_link_libraries(opener_x11_test PRIVATE helpviewer GTest::gtest GTest::gtest_main)
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME opener_x11_test COMMAND ${XVFB_RUN} -a $<TARGET_FILE:opener_x11_test>)
  else()
    add_test(NAME opener_x11_test COMMAND opener_x11_test)
  endif()
  set_tests_properties(opener_x11_test PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;ASAN_OPTIONS=detect_leaks=0:abort_on_error=0" TIMEOUT 60)
endif()
