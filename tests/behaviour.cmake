# Behaviour of a conversion: invalid input, characters without an identical
# target, escapes, transliteration, reset and flush, control requests and the
# one-shot string conversion.

# A stand-in for the transliteration plug-in, so that the engine's side of the
# contract meets answers of every kind, wrong ones included. The library
# without the symbol is the engine tests' (engine.cmake).
add_library(behaviour_fake_answer MODULE fake_translit/answer.cpp)
target_link_libraries(behaviour_fake_answer PRIVATE icv_warnings)
set_target_properties(behaviour_fake_answer PROPERTIES PREFIX ""
                      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/fake_translit)

# Some cases ask for transliteration and expect no plug-in: they must not run
# while another test has one installed.
icv_add_gtest(behaviour_tests
  SOURCES behaviour_invalid.cpp behaviour_reset.cpp behaviour_control.cpp behaviour_string.cpp
  PLUGIN_LOCK)
find_package(Threads REQUIRED)
target_link_libraries(behaviour_tests PRIVATE Threads::Threads)

# Each of these installs a plug-in (or none) at the test plug-in path.
icv_add_gtest(behaviour_translit_tests
  SOURCES behaviour_translit.cpp
  DEPENDS behaviour_fake_answer icvtest_no_translit
  PLUGIN_LOCK)
target_compile_definitions(behaviour_translit_tests PRIVATE
  FAKE_TRANSLIT_PATH="$<TARGET_FILE:behaviour_fake_answer>"
  FAKE_TRANSLIT_NO_SYMBOL_PATH="$<TARGET_FILE:icvtest_no_translit>")

# U+3400..U+3D2D under BEH_CJK_EXT_A in every module, with the stand-in
# plug-in installed for transliteration.
icv_add_gtest(behaviour_cjk_ext_a_tests
  SOURCES behaviour_cjk_ext_a.cpp
  DEPENDS icvtest_translit_stub
  PLUGIN_LOCK)
target_compile_definitions(behaviour_cjk_ext_a_tests PRIVATE
  ICV_TEST_MODULE_DIR="${ICV_TEST_MODULE_DIR}"
  ICVTEST_TRANSLIT_STUB="$<TARGET_FILE:icvtest_translit_stub>")
