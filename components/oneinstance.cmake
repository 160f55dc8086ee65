add_library(oneinstance STATIC
  ${CMAKE_CURRENT_LIST_DIR}/oneinstance.cpp
  ${CMAKE_CURRENT_LIST_DIR}/oneinstance.h)
set_target_properties(oneinstance PROPERTIES AUTOMOC ON)
target_link_libraries(oneinstance PUBLIC Qt6::Core Qt6::Network platform)

if(GALVORA_TESTS)
  # A stand-in program that the tests start as first and later instances.
  add_executable(oneinstance_probe ${CMAKE_CURRENT_LIST_DIR}/tests/oneinstance_probe.cpp)
  target_link_libraries(oneinstance_probe PRIVATE oneinstance)

  galvora_test(oneinstance_test ${CMAKE_CURRENT_LIST_DIR}/tests/oneinstance_test.cpp
    LIBS oneinstance)
  target_compile_definitions(oneinstance_test PRIVATE
    ONEINSTANCE_PROBE="$<TARGET_FILE:oneinstance_probe>")
  add_dependencies(oneinstance_test oneinstance_probe)
endif()
