# Rotation settings: the model the layout dialogs edit, its store in the site file, and the
# rotation folders and list shared with Turnvale.
target_sources(gallery_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/rotationsettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/rotationlist.cpp)
galvora_test(gallery_rotationsettings_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/rotationsettings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/rotationlist_test.cpp
  LIBS gallery_core)
