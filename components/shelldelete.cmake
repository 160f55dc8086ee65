add_library(shelldelete STATIC ${CMAKE_CURRENT_LIST_DIR}/shelldelete.cpp)
target_link_libraries(shelldelete PUBLIC platform)

galvora_test(shelldelete_test
  ${CMAKE_CURRENT_LIST_DIR}/tests/shelldelete_test.cpp
  LIBS shelldelete)
