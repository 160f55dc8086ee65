# The build run and the build entry: one rotation turned into a finished site.
add_library(gallery_build STATIC
  ${CMAKE_CURRENT_LIST_DIR}/buildrun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buildchecks.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buildcopy.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buildimages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buildpages.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buildstage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/libraryimagemaker.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buildentry.cpp)
# The record and the lock of a rotation's build; Turnvale takes the lock too.
target_sources(gallery_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/buildrecord.cpp)
target_link_libraries(gallery_build PUBLIC gallery_core PRIVATE gallery_images Threads::Threads)

galvora_test(gallery_build_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/buildrun_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/buildentry_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/buildrecord_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/orderedpool_test.cpp
  LIBS gallery_build gallery_images)
