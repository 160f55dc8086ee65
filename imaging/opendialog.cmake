target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/openpreview.cpp
  ${CMAKE_CURRENT_LIST_DIR}/openpreview.h)

# The open dialog's window; the programs that open images link it.
add_library(imaging_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/opendialog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/opendialog.h)
target_link_libraries(imaging_ui PUBLIC imaging platform Qt6::Widgets)

galvora_test(openpreview_test ${CMAKE_CURRENT_LIST_DIR}/tests/openpreview_test.cpp LIBS imaging)
# With the GIF component linked, animated GIFs play in the preview.
galvora_test(opendialog_test ${CMAKE_CURRENT_LIST_DIR}/tests/opendialog_test.cpp
  LIBS imaging_ui gif_imaging)
