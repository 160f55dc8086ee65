# navbuttons: draws the navigation buttons kept in resources/navgraph and resources/Samples.
galvora_program(navbuttons ${CMAKE_CURRENT_LIST_DIR}/navbuttons.cpp LIBS imaging gif_imaging Qt6::Gui)
galvora_test(navbuttons_tests ${CMAKE_CURRENT_LIST_DIR}/tests/navbuttons_test.cpp
  LIBS imaging gif_imaging Qt6::Gui)
if(TARGET navbuttons_tests)
  target_compile_definitions(navbuttons_tests PRIVATE
    GALVORA_NAVBUTTONS_PROGRAM="$<TARGET_FILE:navbuttons>")
  add_dependencies(navbuttons_tests navbuttons resources)
endif()
