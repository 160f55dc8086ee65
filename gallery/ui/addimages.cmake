# "Add Images to Current Rotation": browsing folders and adding their images to a rotation.
target_sources(gallery_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/addimagesdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/addimagesdialog.cpp)
target_link_libraries(gallery_ui PUBLIC gallery_addimages shelltree dragdrop)

galvora_test(gallery_addimagesdialog_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/addimagesdialog_test.cpp
  LIBS gallery_ui)
