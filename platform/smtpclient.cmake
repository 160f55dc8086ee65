target_sources(platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/smtpclient.cpp
  ${CMAKE_CURRENT_LIST_DIR}/smtpclient.h)

galvora_test(smtpclient_test ${CMAKE_CURRENT_LIST_DIR}/tests/smtpclient_test.cpp LIBS platform)
