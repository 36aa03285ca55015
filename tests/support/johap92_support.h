// The UCS-4 to Johab mapping as the JOHAP92 tests query it.
#ifndef ICV_JOHAP92_SUPPORT_H
#define ICV_JOHAP92_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>

#include "encodings/JOHAP92.h"

namespace icvtest {

// The Johab code of `u`, or none; a value without an equivalent must leave
// the code alone.
inline std::optional<uint32_t> forward(uint32_t u) {
    uint32_t code = 0xDEADBEEF;
    if (ucs4_to_johap92_inc(&code, &u, 4) != 4) {
        EXPECT_EQ(code, 0xDEADBEEFu) << "code written although there is no equivalent";
        return std::nullopt;
    }
    return code;
}

}  // namespace icvtest

#endif
