# Rules of the layout settings dialog: enabled states, the checks at OK, colour codes.
target_sources(gallery_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/layoutrules.cpp)
galvora_test(gallery_layoutrules_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/layoutrules_test.cpp
  LIBS gallery_core)
