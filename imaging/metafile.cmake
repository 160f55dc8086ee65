pkg_check_modules(METAFILE_PLAYERS REQUIRED IMPORTED_TARGET libwmf librsvg-2.0)
find_library(EMF2SVG_LIBRARY emf2svg REQUIRED)
find_library(UEMF_LIBRARY uemf REQUIRED)

target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/metafile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metafile.h)
target_link_libraries(imaging PUBLIC PkgConfig::METAFILE_PLAYERS ${EMF2SVG_LIBRARY} ${UEMF_LIBRARY})

galvora_test(metafile_test ${CMAKE_CURRENT_LIST_DIR}/tests/metafile_test.cpp LIBS imaging)
galvora_fuzzer(wmf_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/metafile_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/wmf LIBS imaging)
galvora_fuzzer(emf_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/metafile_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/emf LIBS imaging)
if(TARGET emf_fuzz)
  target_compile_definitions(emf_fuzz PRIVATE METAFILE_FUZZ_ENHANCED=1)
endif()
