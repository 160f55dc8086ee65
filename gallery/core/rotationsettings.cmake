# Rotation settings: the model the layout dialogs edit, its store in the site file, and the
# rotation folders and list shared with Turnvale.
target_sources(gallery_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rotationsettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rotationlist.cpp)
galvora_test(gallery_rotationsettings_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/rotationsettings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/rotationlist_test.cpp
  LIBS gallery_core)
# The settings are also checked through a real build, which saves the rotation back.
if(TARGET gallery_rotationsettings_tests)
  target_compile_definitions(gallery_rotationsettings_tests PRIVATE
    GALVORA_BUILDSITE_PROGRAM="$<TARGET_FILE:buildsite>")
  add_dependencies(gallery_rotationsettings_tests buildsite)
endif()
