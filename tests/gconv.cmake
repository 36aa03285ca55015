# The converter for the C library's iconv: the system's iconv program and
# iconv(3) using the build's gconv folder, alone and from several threads.
if(NOT TARGET johap92_gconv)
  return()
endif()
find_program(ICV_ICONV_PROGRAM iconv)

# A second gconv folder whose module is the one built for tests, which looks
# for the plug-in inside the build tree; the converter is copied, not linked,
# so that it finds that module next to itself.
set(ICV_GCONV_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/gconv)
get_target_property(icv_gconv_module_path module_UCS-4BE_JOHAP92 ICV_MODULE_FILE)
get_filename_component(icv_gconv_module_file ${icv_gconv_module_path} NAME)
add_custom_target(gconv_test_dir
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ICV_GCONV_TEST_DIR}/gconv-modules.d
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:johap92_gconv> ${ICV_GCONV_TEST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_PROPERTY:johap92_gconv,ICV_GCONV_CONF>
          ${ICV_GCONV_TEST_DIR}/gconv-modules.d
  COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:test_module_UCS-4BE_JOHAP92>
          "${ICV_GCONV_TEST_DIR}/${icv_gconv_module_file}"
  VERBATIM)
add_dependencies(gconv_test_dir johap92_gconv test_module_UCS-4BE_JOHAP92)

add_library(gconv_test_plugin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/gconv_plugin.cpp)
target_link_libraries(gconv_test_plugin PRIVATE icv_warnings)

set(icv_gconv_defs
  ICV_GCONV_DIR="$<TARGET_FILE_DIR:johap92_gconv>"
  ICV_GCONV_TEST_DIR="${ICV_GCONV_TEST_DIR}"
  ICV_GCONV_TEST_PLUGIN="$<TARGET_FILE:gconv_test_plugin>"
  ICV_GCONV_TEST_MODULE="$<TARGET_FILE:test_module_UCS-4BE_JOHAP92>"
  ICV_ICONV_PROGRAM="${ICV_ICONV_PROGRAM}"
  ICV_TRANSLIT_PLUGIN="${ICV_TRANSLIT_PLUGIN}")

icv_add_gtest(gconv_api_test SOURCES gconv_api_test.cpp DEPENDS johap92_gconv)
target_compile_definitions(gconv_api_test PRIVATE ${icv_gconv_defs})

icv_add_gtest(gconv_thread_test SOURCES gconv_thread_test.cpp DEPENDS johap92_gconv)
target_compile_definitions(gconv_thread_test PRIVATE ${icv_gconv_defs})

if(ICV_ICONV_PROGRAM)
  icv_add_gtest(gconv_tool_test SOURCES gconv_tool_test.cpp DEPENDS johap92_gconv gconv_test_dir gconv_test_plugin
                PLUGIN_LOCK)
  target_compile_definitions(gconv_tool_test PRIVATE ${icv_gconv_defs})
endif()

# The threads' module handles are closed when the threads end: no definite
# leak under valgrind.
find_program(ICV_VALGRIND valgrind)
if(ICV_VALGRIND AND NOT ICV_SANITIZE)
  add_test(NAME gconv_thread_leaks
    COMMAND ${ICV_VALGRIND} --quiet --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=9
            $<TARGET_FILE:gconv_thread_test> --gtest_filter=GconvThreads.ShortLivedThreads)
endif()

# The installed gconv folder works on its own through GCONV_PATH. Installed
# with the prefix /usr it is the system's own: `make test-package` tries that
# (tests/gconv_system_test.sh) in a tree configured for /usr.
if(ICV_ICONV_PROGRAM)
  add_test(NAME gconv_install
    COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/gconv_install.sh ${CMAKE_BINARY_DIR} ${ICV_ICONV_PROGRAM}
            ${ICV_GCONV_INSTALL_DIR} ${icv_gconv_module_file})
endif()
