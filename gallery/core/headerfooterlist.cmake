# The header and footer list editor's rules, without its window.
target_sources(gallery_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/headerfooterlist.cpp)
galvora_test(gallery_headerfooterlist_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/headerfooterlist_test.cpp
  LIBS gallery_core)
