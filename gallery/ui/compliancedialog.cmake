# "HTML Compliance": the compliance test's findings for one template.
target_sources(gallery_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/compliancedialog.h
  ${CMAKE_CURRENT_LIST_DIR}/compliancedialog.cpp)
galvora_test(gallery_compliancedialog_tests
  ${CMAKE_CURRENT_LIST_DIR}/tests/compliancedialog_test.cpp
  LIBS gallery_ui)
