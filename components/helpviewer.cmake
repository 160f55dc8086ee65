add_library(helpviewer STATIC ${CMAKE_CURRENT_LIST_DIR}/helpviewer.cpp)
target_link_libraries(helpviewer PUBLIC platform Qt6::Gui)
