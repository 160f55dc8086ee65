target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/png.cpp
  ${CMAKE_CURRENT_LIST_DIR}/png.h)
target_link_libraries(imaging PUBLIC PNG::PNG ZLIB::ZLIB)

galvora_test(png_test ${CMAKE_CURRENT_LIST_DIR}/tests/png_test.cpp LIBS imaging)
galvora_fuzzer(png_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/png_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/png LIBS imaging)
