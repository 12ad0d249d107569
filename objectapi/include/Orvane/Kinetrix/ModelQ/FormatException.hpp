// Exception for every failure of the frame codec and of the record objects.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Export.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Carries a return code of the frame codec (or 0 for failures the objects
// detect themselves) and its fixed message text, returned by what().
class MODELQ_API FormatException : public std::runtime_error {
public:
    static constexpr std::int32_t Value = -6;
    static constexpr std::int32_t Command = -5;
    static constexpr std::int32_t Index = -4;
    static constexpr std::int32_t CheckSum = -3;
    static constexpr std::int32_t Length = -2;
    static constexpr std::int32_t Invalid = -1;
    static constexpr std::int32_t None = 0;

    // Default message, code 0.
    FormatException();
    // The given text as message, code 0.
    explicit FormatException(const std::string& message);
    // The message of the code (ToString), and the code itself.
    explicit FormatException(std::int32_t error);

    std::int32_t ErrorCode() const noexcept;
    void ErrorCode(std::int32_t value) noexcept;

    // Message text of a codec return code; unknown codes give a fixed text.
    static std::string ToString(std::int32_t error);

private:
    std::int32_t error;
};

}  // namespace Orvane::Kinetrix::ModelQ
