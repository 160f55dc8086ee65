pkg_check_modules(METAFILE_PLAYERS REQUIRED IMPORTED_TARGET libwmf librsvg-2.0)
find_library(EMF2SVG_LIBRARY emf2svg REQUIRED)
find_library(UEMF_LIBRARY uemf REQUIRED)

# The readers check records with libuemf; the drawing libraries never run in the programs.
target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/metafile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metafile.h)
target_link_libraries(imaging PUBLIC ${UEMF_LIBRARY})
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/metafile.cpp APPEND PROPERTY COMPILE_DEFINITIONS
  GALVORA_METAPLAY_BUILD_PATH="${GALVORA_BIN_DIR}/metaplay")

set(metafile_player_sources
  ${CMAKE_CURRENT_LIST_DIR}/metafileplayer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/metafileplayer.h)
set(metafile_player_libs PkgConfig::METAFILE_PLAYERS PNG::PNG ${EMF2SVG_LIBRARY} ${UEMF_LIBRARY})

# The helper program that plays one metafile under hard limits, beside the programs. Built
# without sanitizers: they reserve more address space than its limit allows.
galvora_program(metaplay ${CMAKE_CURRENT_LIST_DIR}/metaplay.cpp ${metafile_player_sources}
  LIBS ${metafile_player_libs})
set_target_properties(metaplay PROPERTIES AUTOMOC OFF COMPILE_OPTIONS "-Wall;-Wextra"
  LINK_OPTIONS "")
add_dependencies(imaging metaplay)

# The players in-process, for the fuzz targets.
add_library(metafile_player STATIC ${metafile_player_sources})
target_link_libraries(metafile_player PUBLIC ${metafile_player_libs})

galvora_test(metafile_test ${CMAKE_CURRENT_LIST_DIR}/tests/metafile_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/metafile_cage_test.cpp LIBS imaging ZLIB::ZLIB)
if(TARGET metafile_test)
  add_dependencies(metafile_test imgconv)
endif()
galvora_fuzzer(wmf_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/metafile_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/wmf LIBS imaging metafile_player)
galvora_fuzzer(emf_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/metafile_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/emf LIBS imaging metafile_player)
if(TARGET emf_fuzz)
  target_compile_definitions(emf_fuzz PRIVATE METAFILE_FUZZ_ENHANCED=1)
endif()
