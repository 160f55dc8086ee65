# The add-images dialog without its window: browsing a folder, the target rotation folder, and
# adding files to it through the site editor.
add_library(gallery_addimages STATIC
  ${CMAKE_CURRENT_LIST_DIR}/addimages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/addimages.h)
target_link_libraries(gallery_addimages PUBLIC gallery_editor)

galvora_test(gallery_addimages_tests ${CMAKE_CURRENT_LIST_DIR}/tests/addimages_test.cpp
  LIBS gallery_addimages)
