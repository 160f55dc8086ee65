target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/targa.cpp
  ${CMAKE_CURRENT_LIST_DIR}/targa.h)

galvora_test(targa_test ${CMAKE_CURRENT_LIST_DIR}/tests/targa_test.cpp LIBS imaging)
galvora_fuzzer(targa_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/targa_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/targa LIBS imaging)
