target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/jpeg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/jpeg.h)
target_link_libraries(imaging PUBLIC JPEG::JPEG)

galvora_test(jpeg_test ${CMAKE_CURRENT_LIST_DIR}/tests/jpeg_test.cpp LIBS imaging)
galvora_fuzzer(jpeg_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/jpeg_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/jpeg LIBS imaging)
