# The modules that read JOHAP92 and read or write UTF-8, loaded as the
# framework loads them, built with the engine that looks for the plug-in
# inside the build tree.
icv_add_decoding_modules(icvtest_decoding_module icv_engine_testpath ${CMAKE_CURRENT_BINARY_DIR}/iconv)
set(ICV_TEST_MODULE_DIR "${CMAKE_CURRENT_BINARY_DIR}/iconv")
set(icvtest_decoding_targets "")
list(LENGTH ICV_DECODING_MODULES icvtest_decoding_count)
math(EXPR icvtest_decoding_last "${icvtest_decoding_count} - 1")
foreach(n RANGE ${icvtest_decoding_last})
  list(APPEND icvtest_decoding_targets icvtest_decoding_module_${n} icv_decoding_module_${n})
endforeach()

# icv_add_gtest for tests of the decoding modules. Some ask for
# transliteration and expect no plug-in: they hold the plug-in lock.
function(icvtest_add_decoding_gtest name)
  icv_add_gtest(${name} ${ARGN} PLUGIN_LOCK DEPENDS ${icvtest_decoding_targets})
  target_compile_definitions(${name} PRIVATE ICV_TEST_MODULE_DIR="${ICV_TEST_MODULE_DIR}"
                             ICV_BUILD_MODULE_DIR="${ICV_MODULE_DIR}")
endfunction()

icvtest_add_decoding_gtest(decoding_module_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/decoding_module_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decoding_roundtrip_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decoding_split_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decoding_fast_path_test.cpp)

# The UTF-8 encoding and the decoding form of JOHAP92 on their own.
add_executable(decoding_encoding_tests ${CMAKE_CURRENT_SOURCE_DIR}/decoding_encoding_test.cpp
  $<TARGET_OBJECTS:icv_enc_utf8> $<TARGET_OBJECTS:icv_enc_johap92_decoding>)
target_compile_definitions(decoding_encoding_tests PRIVATE ${ICV_JOHAP92_DECODING_DEFS})
target_link_libraries(decoding_encoding_tests PRIVATE icv_headers GTest::gtest GTest::gtest_main)
icvtest_discover(decoding_encoding_tests FALSE)
# Decoding against the C library's JOHAB and Python's johab codec, and the
# UTF-8 reader against Python's UTF-8 decoder, with the modules through ctypes.
# The interpreter is not instrumented, so it cannot load a sanitized module.
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND AND NOT ICV_SANITIZE)
  add_test(NAME DecodingPeers.JohabAndUtf8
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/decoding_peer_test.py ${ICV_TEST_MODULE_DIR})
  set_tests_properties(DecodingPeers.JohabAndUtf8 PROPERTIES SKIP_RETURN_CODE 77)
endif()
