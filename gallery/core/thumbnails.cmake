# Thumbnails and page-number buttons: drawn through the image library, so they live outside
# the Qt-free gallery_core that Turnvale links.
add_library(gallery_images STATIC
  ${CMAKE_CURRENT_LIST_DIR}/thumbnails.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thumbnails.h)
# Buttons from paletted sources are saved as GIF through the library's writer list.
target_link_libraries(gallery_images PUBLIC gallery_core imaging Qt6::Gui
  gif_imaging)

galvora_test(gallery_thumbnails_tests ${CMAKE_CURRENT_LIST_DIR}/tests/thumbnails_test.cpp
  LIBS gallery_images)
