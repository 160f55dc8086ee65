# The site editor without its window: adding images and the rotations of the current site.
add_library(gallery_editor STATIC
  ${CMAKE_CURRENT_LIST_DIR}/addimage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/addimage.h
  ${CMAKE_CURRENT_LIST_DIR}/siteeditor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/siteeditor.h)
target_link_libraries(gallery_editor PUBLIC gallery_build gallery_images)

galvora_test(gallery_addimage_tests ${CMAKE_CURRENT_LIST_DIR}/tests/addimage_test.cpp
  LIBS gallery_editor)
galvora_test(gallery_siteeditor_tests ${CMAKE_CURRENT_LIST_DIR}/tests/siteeditor_test.cpp
  LIBS gallery_editor)
