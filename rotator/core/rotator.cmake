# Turnvale's GUI-free core: options, rotation log and the rotation engine.
add_library(rotator_core STATIC
  ${CMAKE_CURRENT_LIST_DIR}/rotationoptions.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rotationlog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/publish.cpp
  ${CMAKE_CURRENT_LIST_DIR}/readahead.cpp
  ${CMAKE_CURRENT_LIST_DIR}/journal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rotationengine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/enginefolders.cpp)
target_link_libraries(rotator_core PUBLIC gallery_core platform)

if(GALVORA_TESTS)
  # Runs one rotation in a child process, so that tests can limit the file size or drop root.
  add_executable(rotator_rotate_helper ${CMAKE_CURRENT_LIST_DIR}/tests/rotate_helper.cpp)
  target_link_libraries(rotator_rotate_helper PRIVATE rotator_core)
endif()

# The journal and record readers, driven through the recovery and the record's reader.
galvora_fuzzer(journal_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/journal_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/journal LIBS rotator_core)
galvora_fuzzer(record_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/record_fuzz.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/record LIBS rotator_core)

galvora_test(rotator_core_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/rotationoptions_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/rotationlog_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/rotationengine_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/faults_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/publish_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/swappedfolders_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/logplace_test.cpp
  LIBS rotator_core)
if(TARGET rotator_core_tests)
  target_compile_definitions(rotator_core_tests PRIVATE
    ROTATE_HELPER="$<TARGET_FILE:rotator_rotate_helper>")
  add_dependencies(rotator_core_tests rotator_rotate_helper)
endif()
