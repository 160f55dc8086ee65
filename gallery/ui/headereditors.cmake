# The header and footer editors: one header or footer, a list of them, the HTML editor, and
# the editors as the other windows open them.
target_sources(gallery_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/commondialogs.h
  ${CMAKE_CURRENT_LIST_DIR}/commondialogs.cpp
  ${CMAKE_CURRENT_LIST_DIR}/richedit.h
  ${CMAKE_CURRENT_LIST_DIR}/richedit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/newheaderfooterdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/newheaderfooterdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headerfooterdialog.h
  ${CMAKE_CURRENT_LIST_DIR}/headerfooterdialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/headerfootereditors.h
  ${CMAKE_CURRENT_LIST_DIR}/headerfootereditors.cpp)
target_link_libraries(gallery_ui PUBLIC Qt6::PrintSupport)

galvora_test(gallery_headereditors_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/headereditors_test.cpp
  LIBS gallery_ui)
# The list dialog's test builds a site from the list it wrote.
if(TARGET gallery_headereditors_tests)
  target_compile_definitions(gallery_headereditors_tests PRIVATE
    GALVORA_BUILDSITE_PROGRAM="$<TARGET_FILE:buildsite>")
  add_dependencies(gallery_headereditors_tests buildsite)
endif()
