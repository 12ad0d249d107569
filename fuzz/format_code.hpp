// FormatCode() for the object API's fuzz targets.
#pragma once

#include <cstdint>

#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

#include "check.hpp"

namespace fuzz {

// The code that a call throws as FormatException, 0 when it returns. A
// thrown code other than 0 always carries that code's message.
template <class Call>
std::int32_t FormatCode(Call call) {
    using Orvane::Kinetrix::ModelQ::FormatException;
    try {
        call();
    } catch (const FormatException& e) {
        if (e.ErrorCode() != FormatException::None) Check(e.what() == FormatException::ToString(e.ErrorCode()));
        return e.ErrorCode();
    }
    return FormatException::None;
}

}  // namespace fuzz
