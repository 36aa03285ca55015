# The converter for the C library's iconv: the system's iconv program and
# iconv(3) using the build's gconv folder, alone and from several threads.
if(NOT TARGET johap92_gconv)
  return()
endif()
find_program(ICV_ICONV_PROGRAM iconv)

# A second gconv folder whose modules are the ones built for tests, which look
# for the plug-in inside the build tree; the converter is copied, not linked,
# so that it finds those modules next to itself.
set(ICV_GCONV_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR}/gconv)
set(icv_gconv_test_links "")
foreach(id ${ICV_GCONV_MODULES})
  get_target_property(icv_gconv_module_path module_${id} ICV_MODULE_FILE)
  get_filename_component(icv_gconv_module_file ${icv_gconv_module_path} NAME)
  list(APPEND icv_gconv_test_links COMMAND ${CMAKE_COMMAND} -E create_symlink $<TARGET_FILE:test_module_${id}>
       "${ICV_GCONV_TEST_DIR}/${icv_gconv_module_file}")
endforeach()
get_target_property(icv_gconv_module_path module_UCS-4BE_JOHAP92 ICV_MODULE_FILE)
get_filename_component(icv_gconv_module_file ${icv_gconv_module_path} NAME)
add_custom_target(gconv_test_dir
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ICV_GCONV_TEST_DIR}/gconv-modules.d
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:johap92_gconv> ${ICV_GCONV_TEST_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_PROPERTY:johap92_gconv,ICV_GCONV_CONF>
          ${ICV_GCONV_TEST_DIR}/gconv-modules.d
  ${icv_gconv_test_links}
  VERBATIM)
add_dependencies(gconv_test_dir johap92_gconv test_module_all)

# The converter built with a wrong idea of where a descriptor keeps its step
# data, in a folder of its own with the build's modules: the step that has
# later steps must refuse to run them, never call through what it misread.
set(ICV_GCONV_WRONG_LAYOUT_DIR ${CMAKE_CURRENT_BINARY_DIR}/gconv-wrong-layout)
add_library(johap92_gconv_wrong_layout MODULE ${PROJECT_SOURCE_DIR}/gconv/johap92_gconv.cpp)
set_target_properties(johap92_gconv_wrong_layout PROPERTIES
  PREFIX "" OUTPUT_NAME JOHAP92-ICV LIBRARY_OUTPUT_DIRECTORY ${ICV_GCONV_WRONG_LAYOUT_DIR}
  CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_compile_definitions(johap92_gconv_wrong_layout PRIVATE ICV_GCONV_DATA_OFFSET_SHIFT=sizeof\(void*\))
target_link_libraries(johap92_gconv_wrong_layout PRIVATE ${CMAKE_DL_LIBS} icv_headers icv_warnings)
target_link_options(johap92_gconv_wrong_layout PRIVATE -Wl,-z,nodelete -Wl,-z,defs
                    -Wl,--version-script=${PROJECT_SOURCE_DIR}/gconv/johap92_gconv.map)
set(icv_gconv_wrong_links "")
foreach(id ${ICV_GCONV_MODULES})
  get_target_property(icv_path module_${id} ICV_MODULE_FILE)
  get_filename_component(icv_file ${icv_path} NAME)
  list(APPEND icv_gconv_wrong_links COMMAND ${CMAKE_COMMAND} -E create_symlink ${icv_path}
       "${ICV_GCONV_WRONG_LAYOUT_DIR}/${icv_file}")
endforeach()
add_custom_command(TARGET johap92_gconv_wrong_layout POST_BUILD
  COMMAND ${CMAKE_COMMAND} -E make_directory ${ICV_GCONV_WRONG_LAYOUT_DIR}/gconv-modules.d
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_PROPERTY:johap92_gconv,ICV_GCONV_CONF>
          ${ICV_GCONV_WRONG_LAYOUT_DIR}/gconv-modules.d
  ${icv_gconv_wrong_links}
  VERBATIM)
add_dependencies(johap92_gconv_wrong_layout module_all)

add_library(gconv_test_plugin SHARED ${CMAKE_CURRENT_SOURCE_DIR}/gconv_plugin.cpp)
target_link_libraries(gconv_test_plugin PRIVATE icv_warnings)

set(icv_gconv_defs
  ICV_GCONV_DIR="$<TARGET_FILE_DIR:johap92_gconv>"
  ICV_GCONV_TEST_DIR="${ICV_GCONV_TEST_DIR}"
  ICV_GCONV_WRONG_LAYOUT_DIR="${ICV_GCONV_WRONG_LAYOUT_DIR}"
  ICV_GCONV_TEST_PLUGIN="$<TARGET_FILE:gconv_test_plugin>"
  ICV_GCONV_TEST_MODULE="$<TARGET_FILE:test_module_UCS-4BE_JOHAP92>"
  ICV_ICONV_PROGRAM="${ICV_ICONV_PROGRAM}"
  ICV_TRANSLIT_PLUGIN="${ICV_TRANSLIT_PLUGIN}")

icv_add_gtest(gconv_api_test SOURCES gconv_api_test.cpp DEPENDS johap92_gconv)
target_compile_definitions(gconv_api_test PRIVATE ${icv_gconv_defs})

icv_add_gtest(gconv_decode_test SOURCES gconv_decode_test.cpp DEPENDS johap92_gconv)
target_compile_definitions(gconv_decode_test PRIVATE ${icv_gconv_defs})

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
