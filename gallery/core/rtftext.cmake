# The text of rich-text files, for the HTML editor.
target_sources(gallery_core PRIVATE ${CMAKE_CURRENT_LIST_DIR}/rtftext.cpp)
galvora_test(gallery_rtftext_tests ${CMAKE_CURRENT_LIST_DIR}/tests/rtftext_test.cpp
  LIBS gallery_core)
galvora_fuzzer(rtftext_fuzz ${CMAKE_CURRENT_LIST_DIR}/fuzz/rtftext_fuzz.cpp LIBS gallery_core Qt6::Core)
