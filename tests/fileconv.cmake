# The chunked file conversion shared by icvconv and the Python package.
icv_add_gtest(fileconv_tests SOURCES fileconv_test.cpp LIBS icvfileconv)
