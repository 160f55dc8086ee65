# Dragging file lists out of windows and dropping them in, and the items' context menu.
add_library(dragdrop STATIC
  ${CMAKE_CURRENT_LIST_DIR}/urilist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/urilist.h
  ${CMAKE_CURRENT_LIST_DIR}/dropsource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dropsource.h
  ${CMAKE_CURRENT_LIST_DIR}/droptarget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/droptarget.h)
set_target_properties(dragdrop PROPERTIES AUTOMOC ON)
target_link_libraries(dragdrop PUBLIC Qt6::Widgets)

add_library(shellmenu STATIC
  ${CMAKE_CURRENT_LIST_DIR}/shellmenu.cpp
  ${CMAKE_CURRENT_LIST_DIR}/shellmenu.h)
target_link_libraries(shellmenu PUBLIC dragdrop helpviewer platform Qt6::Widgets)

galvora_test(dragdrop_test
  ${CMAKE_CURRENT_LIST_DIR}/tests/dragdrop_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/shellmenu_test.cpp
  LIBS dragdrop shellmenu)

if(GALVORA_TESTS)
  # Real drags need an X server: the test runs under xvfb-run when it is there.
  add_executable(droptarget_probe ${CMAKE_CURRENT_LIST_DIR}/tests/droptarget_probe.cpp)
  target_link_libraries(droptarget_probe PRIVATE dragdrop)
  add_executable(dragdrop_x11_test ${CMAKE_CURRENT_LIST_DIR}/tests/dragdrop_x11_test.cpp)
  target_link_libraries(dragdrop_x11_test PRIVATE dragdrop X11 Xtst GTest::gtest GTest::gtest_main)
  target_compile_definitions(dragdrop_x11_test PRIVATE
    DROPTARGET_PROBE="$<TARGET_FILE:droptarget_probe>")
  add_dependencies(dragdrop_x11_test droptarget_probe)
  find_program(XVFB_RUN xvfb-run)
  if(XVFB_RUN)
    add_test(NAME dragdrop_x11_test COMMAND ${XVFB_RUN} -a -s "-screen 0 1280x800x24"
      $<TARGET_FILE:dragdrop_x11_test>)
  else()
    add_test(NAME dragdrop_x11_test COMMAND dragdrop_x11_test)
  endif()
  # On a real X server Qt loads D-Bus and other system libraries whose allocations the leak
  # checker cannot always trace back (no frame pointers); leaks are checked by the offscreen
  # drag and drop tests instead.
  set_tests_properties(dragdrop_x11_test PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=xcb;ASAN_OPTIONS=detect_leaks=0:abort_on_error=0" TIMEOUT 120)
endif()
