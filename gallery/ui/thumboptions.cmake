# "Settings": the layout settings dialog, its colour and face lists and its file chooser.
target_sources(gallery_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/colourlist.h
  ${CMAKE_CURRENT_LIST_DIR}/colourlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fontlist.h
  ${CMAKE_CURRENT_LIST_DIR}/fontlist.cpp
  ${CMAKE_CURRENT_LIST_DIR}/layoutfilechooser.h
  ${CMAKE_CURRENT_LIST_DIR}/layoutfilechooser.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thumboptionsdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/thumboptionsdialog.cpp)
# Images are chosen in the image library's open dialog, where animated GIFs play.
target_link_libraries(gallery_ui PUBLIC imaging imaging_ui gif_imaging)

galvora_test(gallery_thumboptions_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/thumboptionsdialog_test.cpp
  LIBS gallery_ui gif_imaging)
# The round trip builds a site with the headless build tool.
if(TARGET gallery_thumboptions_tests)
  target_compile_definitions(gallery_thumboptions_tests PRIVATE
    GALVORA_BUILDSITE_PROGRAM="$<TARGET_FILE:buildsite>")
  add_dependencies(gallery_thumboptions_tests buildsite)
endif()
