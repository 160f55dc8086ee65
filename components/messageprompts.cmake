add_library(messageprompts STATIC ${CMAKE_CURRENT_LIST_DIR}/messageprompts.cpp)
target_link_libraries(messageprompts PUBLIC platform Qt6::Widgets)

if(GALVORA_TESTS)
  # Stacking under a real window manager: the test starts openbox on the X server that
  # xvfb-run provides before it opens its windows, and skips without either.
  add_executable(messageprompts_x11_test ${CMAKE_CURRENT_LIST_DIR}/tests/messageprompts_x11_test.cpp)
  target_link_libraries(messageprompts_x11_test PRIVATE messageprompts X11 GTest::gtest)
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME messageprompts_x11_test COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24"
      $<TARGET_FILE:messageprompts_x11_test>)
  else()
    add_test(NAME messageprompts_x11_test COMMAND messageprompts_x11_test)
  endif()
  # As for the drag and drop test on X: system libraries that Qt loads there hide their
  # allocations from the leak checker.
  set_tests_properties(messageprompts_x11_test PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;ASAN_OPTIONS=detect_leaks=0:abort_on_error=0" TIMEOUT 120)
endif()
