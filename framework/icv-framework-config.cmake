# find_package(icv-framework CONFIG): the imported target icv::framework
# (library, header folder) of this installation.
include("${CMAKE_CURRENT_LIST_DIR}/icv-framework-targets.cmake")
