add_library(messageprompts STATIC ${CMAKE_CURRENT_LIST_DIR}/messageprompts.cpp)
target_link_libraries(messageprompts PUBLIC platform Qt6::Widgets)

if(GALVORA_TESTS)
  # Stacking under a real window manager: the test starts an X server (Xvfb) and openbox of
  # its own before it opens its windows, and skips without either.
  add_executable(messageprompts_x11_test ${CMAKE_CURRENT_LIST_DIR}/tests/messageprompts_x11_test.cpp)
  target_link_libraries(messageprompts_x11_test PRIVATE messageprompts X11 GTest::gtest)
  add_test(NAME messageprompts_x11_test COMMAND messageprompts_x11_test)
  # As for the drag and drop test on X: system libraries that Qt loads there hide their
  # allocations from the leak checker.
  set_tests_properties(messageprompts_x11_test PROPERTIES
    ENVIRONMENT "ASAN_OPTIONS=detect_leaks=0:abort_on_error=0" TIMEOUT 120)
endif()
