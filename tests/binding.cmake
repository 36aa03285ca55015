# Modules that share a process with other modules loaded globally: each
# module, the framework and the gconv adapter convert as they do alone.
icvtest_add_decoding_gtest(module_binding_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/module_binding_test.cpp
  LIBS icvframework)
if(TARGET johap92_gconv)
  add_dependencies(module_binding_tests johap92_gconv)
  target_compile_definitions(module_binding_tests PRIVATE ICV_GCONV_DIR="$<TARGET_FILE_DIR:johap92_gconv>")
endif()
