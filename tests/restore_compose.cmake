# Hex restoration through the module, and composition on hand-built states.
icv_add_gtest(restore_module_test SOURCES restore_module_test.cpp)
icv_add_gtest(restore_split_test SOURCES restore_split_test.cpp)
icv_add_gtest(compose_engine_test SOURCES compose_engine_test.cpp)
icv_add_gtest(compose_split_test SOURCES compose_split_test.cpp)
