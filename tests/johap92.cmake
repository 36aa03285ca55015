# JOHAP92: mapping tables, Unicode mapping, byte format and descriptor.
icv_add_gtest(johap92_tests
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/johap92_table_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/johap92_mapping_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/johap92_bytes_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/johap92_peer_test.cpp
          ${CMAKE_CURRENT_SOURCE_DIR}/johap92_regen_test.cpp)
