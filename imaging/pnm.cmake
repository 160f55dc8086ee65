target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pnm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pnm.h)

galvora_test(pnm_test ${CMAKE_CURRENT_LIST_DIR}/tests/pnm_test.cpp LIBS imaging)
galvora_fuzzer(pnm_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/pnm_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/pnm LIBS imaging)
# One test runs the image tool.
if(TARGET pnm_test)
  add_dependencies(pnm_test imgconv)
endif()
