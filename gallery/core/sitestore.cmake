target_sources(gallery_core PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/sitestore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sitefiles.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sitepanel.cpp)

galvora_test(gallery_sitestore_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/sitestore_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sitefiles_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tests/sitepanel_test.cpp
  LIBS gallery_core)
