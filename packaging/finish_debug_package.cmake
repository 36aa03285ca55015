# Run by CPack after the packages are built (CPACK_POST_BUILD_SCRIPTS). The
# debug-symbol package CPack makes lists its files in md5sums by their paths
# in CPack's staging folder and has no documentation folder: it is unpacked,
# given the md5sums of its own paths and the doc folder Debian's dbgsym
# packages have (a link to the package it belongs to, which it depends on),
# and packed again.
# The packages are still in CPack's own folder, from which CPack copies them.
file(GLOB icv_debug_packages "${CPACK_TOPLEVEL_DIRECTORY}/*-dbgsym_*.ddeb")
foreach(ddeb ${icv_debug_packages})
  set(root "${CPACK_TOPLEVEL_DIRECTORY}/dbgsym-root")
  file(REMOVE_RECURSE "${root}")
  execute_process(COMMAND dpkg-deb -R "${ddeb}" "${root}" COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb -f "${ddeb}" Package OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE
                  COMMAND_ERROR_IS_FATAL ANY)
  string(REGEX REPLACE "-dbgsym$" "" owner "${package}")
  file(MAKE_DIRECTORY "${root}/usr/share/doc")
  file(CREATE_LINK "${owner}" "${root}/usr/share/doc/${package}" SYMBOLIC)
  file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${root}" "${root}/usr/*")
  list(SORT files)
  set(sums "")
  foreach(path ${files})
    if(NOT IS_SYMLINK "${root}/${path}")
      file(MD5 "${root}/${path}" sum)
      string(APPEND sums "${sum}  ${path}\n")
    endif()
  endforeach()
  file(WRITE "${root}/DEBIAN/md5sums" "${sums}")
  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz -b "${root}" "${ddeb}" OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${root}")
endforeach()
