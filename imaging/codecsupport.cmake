target_sources(imaging PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/codecsupport.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codecsupport.h)
