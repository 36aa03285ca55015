# icv_add_gtest for tests of the modules loaded as the framework loads them
# (every module of the test module directory and of the build tree's). Some
# ask for transliteration and expect no plug-in: they hold the plug-in lock.
function(icvtest_add_decoding_gtest name)
  icv_add_gtest(${name} ${ARGN} PLUGIN_LOCK)
  target_compile_definitions(${name} PRIVATE ICV_TEST_MODULE_DIR="${ICV_TEST_MODULE_DIR}"
                             ICV_BUILD_MODULE_DIR="${ICV_MODULE_DIR}")
endfunction()

icvtest_add_decoding_gtest(decoding_module_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/decoding_module_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decoding_roundtrip_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decoding_split_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decoding_fast_path_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/decoding_invalid_bytes_test.cpp)

# The UTF-8 encoding and the decoding form of JOHAP92 on their own (their
# objects, and the decoding form's definition, come with the object libraries).
add_executable(decoding_encoding_tests ${CMAKE_CURRENT_SOURCE_DIR}/decoding_encoding_test.cpp)
target_link_libraries(decoding_encoding_tests PRIVATE icv_enc_utf8 icv_enc_johap92_decoding icv_test_support
                      icv_warnings GTest::gtest GTest::gtest_main)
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
