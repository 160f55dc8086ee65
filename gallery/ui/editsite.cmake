# "Edit Site" and "Copy Settings".
target_sources(gallery_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/editsitedialog.h
  ${CMAKE_CURRENT_LIST_DIR}/editsitedialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/copysettingsdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/copysettingsdialog.cpp)
target_link_libraries(gallery_ui PUBLIC gallery_editor dragdrop)

galvora_test(gallery_editsite_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/editsite_test.cpp
  LIBS gallery_ui)
# Galvora end to end through its windows, with the sample templates of resources/Styles.
galvora_test(gallery_galvora_e2e_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/galvora_e2e_test.cpp
  LIBS gallery_ui)
