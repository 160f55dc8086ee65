target_sources(gallery_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/siteplaces.cpp
  ${CMAKE_CURRENT_LIST_DIR}/siteplaces.h)

galvora_test(gallery_siteplaces_tests ${CMAKE_CURRENT_LIST_DIR}/tests/siteplaces_test.cpp
  LIBS gallery_core)
