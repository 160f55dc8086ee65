galvora_test(gallery_paths_tests ${CMAKE_CURRENT_LIST_DIR}/tests/paths_test.cpp LIBS gallery_core)
