# Reliability: the repertoire against the C library's JOHAB converter, and
# opens under failing allocations.
icv_add_gtest(diff_glibc_johab_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/diff_glibc_johab.cpp)

# The test brings its own malloc, calloc and free, which the sanitizers'
# allocators forbid: sanitized builds leave it out. It exports them (and
# dlopen/dlclose, to tell the loader's memory apart) so that the framework and
# the module it loads bind to them.
if(NOT ICV_SANITIZE AND TARGET icvframework)
  icv_add_gtest(alloc_fail_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alloc_fail_open.cpp LIBS icvframework)
  target_compile_definitions(alloc_fail_tests PRIVATE ICV_BUILD_MODULE_DIR="${ICV_MODULE_DIR}")
  icvtest_export_failing_alloc(alloc_fail_tests)
  # The same under valgrind, when there is one: no leak and no bad access.
  # Valgrind is told to leave this executable's malloc in place (it still
  # sees the C library's behind it). Its debug-info reader does not take
  # every clang's output, so only with g++.
  find_program(ICV_VALGRIND valgrind)
  if(ICV_VALGRIND AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_test(NAME alloc_fail_tests_valgrind
      COMMAND ${ICV_VALGRIND} --soname-synonyms=somalloc=nouserintercepts --leak-check=full
              --errors-for-leak-kinds=definite,indirect --error-exitcode=1 --quiet
              $<TARGET_FILE:alloc_fail_tests>)
  endif()
endif()
