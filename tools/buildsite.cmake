# buildsite: one rotation of a stored site built without a window, for tests and benchmarks.
galvora_program(buildsite ${CMAKE_CURRENT_LIST_DIR}/buildsite.cpp LIBS gallery_build Qt6::Gui)
# The build tests run the program end to end.
if(TARGET gallery_build_tests)
  target_compile_definitions(gallery_build_tests PRIVATE
    GALVORA_BUILDSITE_PROGRAM="$<TARGET_FILE:buildsite>")
  add_dependencies(gallery_build_tests buildsite)
endif()
