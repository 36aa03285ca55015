# The framework layer, the icvconv tool run as a process, the install and the demo.

# Stand-in modules in a directory of their own, each copied under its
# FROM%TO.so name (the build tool is kept away from "%").
set(ICV_FAKE_MODULE_DIR ${CMAKE_CURRENT_BINARY_DIR}/framework_modules)
set(icv_fake_targets "")
function(icv_add_fake_module target file)
  add_library(${target} MODULE ${CMAKE_CURRENT_SOURCE_DIR}/framework_fake_module.cpp)
  target_compile_definitions(${target} PRIVATE ${ARGN})
  target_link_libraries(${target} PRIVATE icv_warnings)
  set_target_properties(${target} PROPERTIES PREFIX ""
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/framework_fake/${target})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E make_directory ${ICV_FAKE_MODULE_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${target}> "${ICV_FAKE_MODULE_DIR}/${file}.so")
  set(icv_fake_targets ${icv_fake_targets} ${target} PARENT_SCOPE)
endfunction()

icv_add_fake_module(fw_fake_good "FAKE%GOOD")
icv_add_fake_module(fw_fake_wide "FAKE%WIDE" FAKE_WIDEN=64)
icv_add_fake_module(fw_fake_triple "FAKE%TRIPLE" FAKE_UNIT=3)
icv_add_fake_module(fw_fake_open_fails "FAILS%OPEN" FAKE_OPEN_FAILS)
icv_add_fake_module(fw_fake_open_silent "FAILS%SILENTLY" FAKE_OPEN_FAILS FAKE_OPEN_SILENT)
# A file named like a module that is no library.
string(REPEAT "not a shared library\n" 8 icv_junk_text)
file(WRITE ${ICV_FAKE_MODULE_DIR}/JUNK%FILE.so "${icv_junk_text}")
foreach(version 0 2)
  icv_add_fake_module(fw_fake_version${version} "BROKEN%VERSION${version}" FAKE_VERSION=${version})
endforeach()
foreach(entry icv_open icv_open_attr icv_iconv icv_close icv_iconvctl icv_iconvstr lib_version)
  icv_add_fake_module(fw_fake_no_${entry} "BROKEN%NO_${entry}" FAKE_OMIT_${entry})
endforeach()

icv_add_gtest(framework_tests
  SOURCES framework_test.cpp
  LIBS icvframework
  DEPENDS ${icv_fake_targets})
target_compile_definitions(framework_tests PRIVATE ICV_FAKE_MODULE_DIR="${ICV_FAKE_MODULE_DIR}")

icv_add_gtest(icvconv_tests
  SOURCES icvconv_test.cpp
  DEPENDS icvconv ${icv_fake_targets})
target_compile_definitions(icvconv_tests PRIVATE
  ICV_FAKE_MODULE_DIR="${ICV_FAKE_MODULE_DIR}"
  ICV_TEST_TRANSLIT_PLUGIN="${ICV_TRANSLIT_PLUGIN}"
  ICVCONV_PATH="$<TARGET_FILE:icvconv>")

# Installs into a temporary DESTDIR and converts with the installed tool.
add_test(NAME install_destdir
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/install_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_SOURCE_DIR}
          ${CMAKE_INSTALL_LIBDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/iconv ${ICV_TRANSLIT_PLUGIN} ${CMAKE_C_COMPILER})

# What `make uninstall` runs, after an install into a temporary DESTDIR.
add_test(NAME uninstall_destdir
  COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/uninstall_test.sh ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})

# The demo as `make demo` runs it, on this build tree.
add_test(NAME icvconv_demo COMMAND icv_demo ${CMAKE_BINARY_DIR})
set_tests_properties(icvconv_demo PROPERTIES
  PASS_REGULAR_EXPRESSION "U\\+D55C +D0 65 +U\\+D55C\n.*NI--E2NI--82NI--AC")
