# Tests of the conversion engine and of the module's basic entry points.

# Test plug-ins: a stand-in for the transliteration library, and a library
# that lacks its symbol. with_plugin() installs one at the test plug-in path.
add_library(icvtest_translit_stub SHARED ${CMAKE_CURRENT_SOURCE_DIR}/plugins/translit_stub.cpp)
add_library(icvtest_no_translit SHARED ${CMAKE_CURRENT_SOURCE_DIR}/plugins/no_translit.cpp)
target_link_libraries(icvtest_translit_stub PRIVATE icv_warnings)
target_link_libraries(icvtest_no_translit PRIVATE icv_warnings)
set(icvtest_plugin_defs
  ICVTEST_TRANSLIT_STUB="$<TARGET_FILE:icvtest_translit_stub>"
  ICVTEST_NO_TRANSLIT="$<TARGET_FILE:icvtest_no_translit>")

# The engine and the encodings alone, as an archive: the linker takes only
# the objects a test uses, so the engine's tests need no module and no target
# encoding to build.
add_library(icvtest_engine STATIC $<TARGET_OBJECTS:icv_engine_testpath> $<TARGET_OBJECTS:icv_encodings>)
target_link_libraries(icvtest_engine PUBLIC ${CMAKE_DL_LIBS} icv_headers)

# icv_add_gtest for tests that reach only the engine.
function(icvtest_add_engine_gtest name)
  cmake_parse_arguments(T "PLUGIN_LOCK" "" "SOURCES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE icvtest_engine icv_test_support icv_test_paths icv_warnings GTest::gtest
                        GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE ${icvtest_plugin_defs})
  add_dependencies(${name} icvtest_translit_stub icvtest_no_translit)
  icvtest_discover(${name} ${T_PLUGIN_LOCK})
endfunction()

icvtest_add_engine_gtest(engine_tests SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_ucs4_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_descriptor_test.cpp)
icvtest_add_engine_gtest(engine_plugin_tests PLUGIN_LOCK SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_plugin_test.cpp)

# The module as the framework sees it.
icv_add_gtest(module_entry_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/module_entry_test.cpp)
icv_add_gtest(module_export_tests SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/module_export_test.cpp)
target_compile_definitions(module_export_tests PRIVATE ICV_BUILD_MODULE_DIR="${ICV_MODULE_DIR}"
                           ICV_TEST_MODULE_DIR="${ICV_TEST_MODULE_DIR}")

# Open failures, reached by failing the test executable's own malloc/calloc;
# the loaded module's calls bind to them, and to its dlopen/dlclose, which
# count the plug-in's references. Sanitizers bring allocators of their own.
if(NOT ICV_SANITIZE)
  icv_add_gtest(module_open_failure_tests PLUGIN_LOCK
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/module_open_failure_test.cpp
    DEPENDS icvtest_translit_stub)
  target_compile_definitions(module_open_failure_tests PRIVATE ${icvtest_plugin_defs})
  icvtest_export_failing_alloc(module_open_failure_tests)
endif()

# The plug-in lookup of later opens, counted by this executable's own access
# and dlopen.
icvtest_add_engine_gtest(engine_plugin_lookup_tests PLUGIN_LOCK SOURCES
  ${CMAKE_CURRENT_SOURCE_DIR}/engine_plugin_lookup_test.cpp)

# A change to a header reaches the module with either generator: each test
# configures and builds a copy of the tree. Once per build type is enough, so
# not in the sanitizer builds.
if(NOT ICV_SANITIZE)
  set(icvtest_generators "Unix Makefiles")
  find_program(ICVTEST_NINJA ninja)
  if(ICVTEST_NINJA)
    list(APPEND icvtest_generators Ninja)
  endif()
  foreach(generator ${icvtest_generators})
    string(REPLACE " " "" generator_name "${generator}")
    add_test(NAME ModuleBuild.HeaderChangeRebuildsModule.${generator_name}
             COMMAND bash ${CMAKE_CURRENT_SOURCE_DIR}/build/header_change_test.sh ${CMAKE_SOURCE_DIR} "${generator}")
  endforeach()
endif()
