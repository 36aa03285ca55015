# A conversion call allocates nothing. The test replaces malloc and friends,
# which the sanitizers' own allocators forbid, so sanitized builds leave it out.
if(NOT ICV_SANITIZE)
  icv_add_gtest(bench_alloc_test SOURCES bench_alloc_test.cpp PLUGIN_LOCK DEPENDS ${icvtest_decoding_targets})
  target_compile_definitions(bench_alloc_test PRIVATE ICV_TEST_MODULE_DIR="${ICV_TEST_MODULE_DIR}")
endif()
