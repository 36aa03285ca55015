# The module's bound loop and fast kernel held against the generic loop.
icv_add_gtest(fast_path_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fast_path_test.cpp)
