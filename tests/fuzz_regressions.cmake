# The fuzz targets' seeds and every input in fuzz/regressions, replayed
# through the harnesses' checks in every build (the harnesses live in fuzz/).
add_executable(fuzz_regression_tests ${CMAKE_SOURCE_DIR}/fuzz/replay_test.cpp)
target_link_libraries(fuzz_regression_tests PRIVATE icv_fuzz_checks icv_test_support icv_warnings GTest::gtest
                      GTest::gtest_main)
target_compile_definitions(fuzz_regression_tests PRIVATE ICV_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
icvtest_discover(fuzz_regression_tests FALSE)

add_executable(fuzz_byte_kernel_regression_tests ${CMAKE_SOURCE_DIR}/fuzz/replay_test.cpp)
target_link_libraries(fuzz_byte_kernel_regression_tests PRIVATE icv_fuzz_byte_kernel_checks icv_test_support
                      icv_warnings GTest::gtest GTest::gtest_main)
target_compile_definitions(fuzz_byte_kernel_regression_tests PRIVATE ICV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
                           ICV_REPLAY_BYTE_KERNELS)
icvtest_discover(fuzz_byte_kernel_regression_tests FALSE)
