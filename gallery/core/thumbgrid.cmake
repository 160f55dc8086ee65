# The thumbnail grid's core: cell arithmetic, selection, the memory and disk caches of
# thumbnails made through the build's thumbnail maker, and the pool of threads that makes them.
add_library(gallery_thumbgrid STATIC
  ${CMAKE_CURRENT_LIST_DIR}/thumbgridlayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thumbgridlayout.h
  ${CMAKE_CURRENT_LIST_DIR}/thumbselection.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thumbselection.h
  ${CMAKE_CURRENT_LIST_DIR}/thumbcache.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thumbcache.h
  ${CMAKE_CURRENT_LIST_DIR}/thumbprovider.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thumbprovider.h
  ${CMAKE_CURRENT_LIST_DIR}/thumbdecodepool.cpp
  ${CMAKE_CURRENT_LIST_DIR}/thumbdecodepool.h)
target_link_libraries(gallery_thumbgrid PUBLIC gallery_images Threads::Threads)

galvora_test(gallery_thumbgrid_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/thumbgridlayout_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/thumbcache_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/thumbdecodepool_test.cpp
  LIBS gallery_thumbgrid)
