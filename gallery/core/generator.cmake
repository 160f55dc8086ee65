# Site generator: templates and their tokens, and the pages spliced into them.
target_sources(gallery_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/headerfooter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/stylerefs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/templates.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pages.cpp)
galvora_test(gallery_generator_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/headerfooter_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/stylerefs_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/templates_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/pages_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sampletemplates_test.cpp
  LIBS gallery_core)
galvora_fuzzer(stylerefs_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/stylerefs_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/stylerefs LIBS gallery_core)
