# The seconds any one ctest test may run: a test that hangs (a read waiting on a FIFO, a lock
# never released) fails after this instead of holding the suite.
set(GALVORA_TEST_TIMEOUT 300 CACHE STRING "Seconds a ctest test may run before it fails")

# galvora_test(NAME SOURCES... LIBS lib...) adds a GoogleTest executable run by ctest, one
# ctest test a GoogleTest test, each within GALVORA_TEST_TIMEOUT.
function(galvora_test name)
  if(NOT GALVORA_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  add_executable(${name} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    GALVORA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    GALVORA_BIN_DIR="${GALVORA_BIN_DIR}")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${GALVORA_TEST_TIMEOUT})
endfunction()

# galvora_program(NAME SOURCES... LIBS lib...) adds a program built into bin/.
function(galvora_program name)
  cmake_parse_arguments(P "" "" "LIBS" ${ARGN})
  add_executable(${name} ${P_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${GALVORA_BIN_DIR})
  add_dependencies(${name} resources)
  install(TARGETS ${name} RUNTIME DESTINATION ${GALVORA_INSTALL_DIR})
endfunction()

# galvora_fuzzer(NAME SOURCE [CORPUS dir] LIBS lib...) adds a libFuzzer target when
# GALVORA_FUZZ is on; scripts/fuzz.sh runs every one, seeded from its corpus folder.
function(galvora_fuzzer name)
  if(NOT GALVORA_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "LIBS" ${ARGN})
  add_executable(${name} ${F_UNPARSED_ARGUMENTS})
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin-fuzz)
  set_property(GLOBAL APPEND PROPERTY GALVORA_FUZZERS "${name}=${F_CORPUS}")
endfunction()

# galvora_link_into_programs(LIB OPTION DIR) links LIB into every program defined in DIR and
# below that is compiled with OPTION.
function(galvora_link_into_programs lib option dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    get_target_property(options ${target} COMPILE_OPTIONS)
    if(type STREQUAL "EXECUTABLE" AND option IN_LIST options)
      target_link_libraries(${target} PRIVATE ${lib})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    galvora_link_into_programs(${lib} ${option} ${subdir})
  endforeach()
endfunction()
