# The build run and the build entry: one rotation turned into a finished site. Thumbnails and
# buttons come from gallery_images when this tree has it (its unit is included after this one,
# hence the generator expressions).
add_library(gallery_build STATIC
  ${CMAKE_CURRENT_LIST_DIR}/buildrun.cpp
  ${CMAKE_CURRENT_LIST_DIR}/buildentry.cpp)
target_link_libraries(gallery_build PUBLIC gallery_core
  PRIVATE $<TARGET_NAME_IF_EXISTS:gallery_images> Threads::Threads)
target_compile_definitions(gallery_build PRIVATE
  $<$<TARGET_EXISTS:gallery_images>:GALVORA_HAVE_GALLERY_IMAGES=1>)

galvora_test(gallery_build_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/buildrun_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/buildentry_test.cpp
  LIBS gallery_build)

# The headless build tool and its end-to-end test live beside the run.
include(${CMAKE_SOURCE_DIR}/tools/buildsite.cmake)
