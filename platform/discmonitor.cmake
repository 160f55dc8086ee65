# Folder watching: one inotify instance and one worker thread for every watcher.
add_library(discmonitor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/discmonitor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/discmonitor.h)
set_target_properties(discmonitor PROPERTIES AUTOMOC ON)
target_link_libraries(discmonitor PUBLIC Qt6::Core Threads::Threads)

galvora_test(discmonitor_test ${CMAKE_CURRENT_LIST_DIR}/tests/discmonitor_test.cpp
  LIBS discmonitor Qt6::Widgets)
