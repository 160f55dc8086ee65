add_library(messageprompts STATIC ${CMAKE_CURRENT_LIST_DIR}/messageprompts.cpp)
target_link_libraries(messageprompts PUBLIC platform Qt6::Widgets)
