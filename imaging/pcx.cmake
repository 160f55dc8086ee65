target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pcx.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pcx.h)

galvora_test(pcx_test ${CMAKE_CURRENT_LIST_DIR}/tests/pcx_test.cpp LIBS imaging)
galvora_fuzzer(pcx_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/pcx_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/pcx LIBS imaging)
