# The run kernels held against their reference.
icv_add_gtest(kernel_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/kernel_test.cpp)

# The decoding run kernels, with the decoding form of JOHAP92 they read.
add_executable(decoding_kernel_tests ${CMAKE_CURRENT_SOURCE_DIR}/decoding_kernel_test.cpp
  ${ICV_MODULE_JOHAP92_UCS-4BE_KERNEL} ${ICV_MODULE_UTF-8_JOHAP92_KERNEL})
target_link_libraries(decoding_kernel_tests PRIVATE icv_enc_utf8 icv_enc_johap92_decoding icv_test_support
                      icv_warnings GTest::gtest GTest::gtest_main)
icvtest_discover(decoding_kernel_tests FALSE)

# The tests that convert through the modules' and the gconv adapter's
# kernels, run again with ICV_KERNEL naming each lower set, so that every
# kernel this processor runs is reached, not only the fastest. The runner
# skips (77) a set the processor lacks. avx512 is left out: it allows every
# kernel, which is what the normal run chooses. Each is one CTest entry for
# the whole program, under the program's own plug-in lock.
add_executable(kernel_runner ${CMAKE_CURRENT_SOURCE_DIR}/support/kernel_runner.cpp)
target_link_libraries(kernel_runner PRIVATE icv_headers icv_warnings)

set(icvtest_forced_kernel_sets reference sse2 avx2)
# program, whether it holds the plug-in lock, and a gtest filter ("*": all)
set(icvtest_forced_kernel_programs
  "decoding_module_tests|lock|*"
  "fast_path_tests|lock|*"
  "behaviour_tests|lock|*"
  "behaviour_cjk_ext_a_tests|lock|*"
  "module_entry_tests||*"
  "kernel_tests||RunKernels.ReferenceComesFirst*"
  "decoding_kernel_tests||*Chosen*")
if(TARGET gconv_api_test)
  list(APPEND icvtest_forced_kernel_programs "gconv_api_test||*")
endif()
# The system's iconv program cannot load a sanitized adapter.
if(TARGET gconv_tool_test AND NOT ICV_SANITIZE)
  list(APPEND icvtest_forced_kernel_programs "gconv_tool_test|lock|*")
endif()

foreach(entry ${icvtest_forced_kernel_programs})
  string(REPLACE "|" ";" fields "${entry}")
  list(GET fields 0 program)
  list(GET fields 1 lock)
  list(GET fields 2 filter)
  foreach(set ${icvtest_forced_kernel_sets})
    add_test(NAME ForcedKernel.${set}.${program}
             COMMAND kernel_runner ${set} $<TARGET_FILE:${program}> --gtest_filter=${filter})
    set_tests_properties(ForcedKernel.${set}.${program} PROPERTIES SKIP_RETURN_CODE 77)
    if(lock)
      set_tests_properties(ForcedKernel.${set}.${program} PROPERTIES RESOURCE_LOCK translit_plugin)
    endif()
  endforeach()
endforeach()
