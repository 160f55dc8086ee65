# "Build Site": the image list and the progress of one build run.
target_sources(gallery_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/buildprogress.h
  ${CMAKE_CURRENT_LIST_DIR}/buildprogress.cpp)
target_link_libraries(gallery_ui PUBLIC gallery_build elidedlabel)

galvora_test(gallery_buildprogress_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/buildprogress_test.cpp
  LIBS gallery_ui)
