// The code of the FormatException that a call throws, for the record object tests.
#pragma once

#include <Orvane/Kinetrix/ModelQ/FormatException.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Runs call and returns the FormatException's code (and its message into
// *message), or nothing when the call throws nothing.
inline std::optional<std::int32_t> CodeOf(const std::function<void()>& call, std::string* message = nullptr) {
    try {
        call();
    } catch (const Orvane::Kinetrix::ModelQ::FormatException& e) {
        if (message != nullptr) {
            *message = e.what();
        }
        return e.ErrorCode();
    }
    return std::nullopt;
}
