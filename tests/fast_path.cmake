# The module's bound loop and fast kernel held against the generic loop.
# Its flags include transliteration: both loops must see the same plug-in.
icv_add_gtest(fast_path_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fast_path_test.cpp PLUGIN_LOCK)
