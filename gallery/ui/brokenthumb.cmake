# The mark of a thumbnail that cannot be made.
target_sources(gallery_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/brokenthumb.h
  ${CMAKE_CURRENT_LIST_DIR}/brokenthumb.cpp)

galvora_test(gallery_brokenthumb_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/brokenthumb_test.cpp
  LIBS gallery_ui)
