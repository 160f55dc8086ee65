target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/tiff_read.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tiff_read.h
  ${CMAKE_CURRENT_LIST_DIR}/tiff_write.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tiff_write.h)

galvora_test(tiff_test ${CMAKE_CURRENT_LIST_DIR}/tests/tiff_test.cpp LIBS imaging)
galvora_fuzzer(tiff_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/tiff_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/tiff LIBS imaging)
