# The run kernels held against their reference.
icv_add_gtest(kernel_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kernel_test.cpp)
