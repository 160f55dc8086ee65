# The thumbnail grid control.
target_sources(gallery_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/qthumbgrid.h
  ${CMAKE_CURRENT_LIST_DIR}/qthumbgrid.cpp)
target_link_libraries(gallery_ui PUBLIC gallery_thumbgrid)

galvora_test(gallery_qthumbgrid_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/qthumbgrid_test.cpp
  LIBS gallery_ui)
