# The transliteration plug-in: its answers, its exports, its generated table,
# and the module converting through it.
find_package(Python3 COMPONENTS Interpreter QUIET)
set(icv_translit_defs
  ICV_PLUGIN_BUILD_PATH="${ICV_PLUGIN_BUILD_PATH}"
  ICV_NM_PROGRAM="${CMAKE_NM}"
  ICV_PYTHON3="$<$<BOOL:${Python3_EXECUTABLE}>:${Python3_EXECUTABLE}>")

icv_add_gtest(translit_plugin_test SOURCES translit_plugin_test.cpp DEPENDS cjkv_translit)
target_compile_definitions(translit_plugin_test PRIVATE ${icv_translit_defs})

icv_add_gtest(translit_table_test SOURCES translit_table_test.cpp DEPENDS cjkv_translit)
target_compile_definitions(translit_table_test PRIVATE ${icv_translit_defs})

icv_add_gtest(translit_module_test SOURCES translit_module_test.cpp DEPENDS cjkv_translit PLUGIN_LOCK)
target_compile_definitions(translit_module_test PRIVATE ${icv_translit_defs})
