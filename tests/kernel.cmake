# The run kernels held against their reference.
icv_add_gtest(kernel_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kernel_test.cpp)

# The decoding run kernels, with the decoding form of JOHAP92 they read.
add_executable(decoding_kernel_tests ${CMAKE_CURRENT_SOURCE_DIR}/decoding_kernel_test.cpp
  $<TARGET_OBJECTS:icv_enc_utf8> $<TARGET_OBJECTS:icv_enc_johap92_decoding>)
target_compile_definitions(decoding_kernel_tests PRIVATE ${ICV_JOHAP92_DECODING_DEFS})
target_link_libraries(decoding_kernel_tests PRIVATE icv_headers GTest::gtest GTest::gtest_main)
icvtest_discover(decoding_kernel_tests FALSE)
