// Exception for every failure of the port access library and of the access objects.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

#include "Export.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Carries a port access return code and its fixed message, or a text of the
// object API's own with the code 0.
class MODELQ_API AccessException : public std::runtime_error {
public:
    static constexpr std::int32_t BufferFault = -113;
    static constexpr std::int32_t ReadLength = -112;
    static constexpr std::int32_t WriteLength = -111;
    static constexpr std::int32_t CreateFailed = -110;
    static constexpr std::int32_t ConvertFailed = -109;
    static constexpr std::int32_t SetPortParameter = -108;
    static constexpr std::int32_t UsbSetFunction = -107;
    static constexpr std::int32_t UsbGetConfig = -106;
    static constexpr std::int32_t UsbCloseFailed = -105;
    static constexpr std::int32_t UsbOpenFailed = -104;
    static constexpr std::int32_t GetSNumberList = -103;
    static constexpr std::int32_t GetSNumberCount = -102;
    static constexpr std::int32_t InvalidValue = -101;
    static constexpr std::int32_t GetPortStatus = -14;
    static constexpr std::int32_t SetPortFunction = -13;
    static constexpr std::int32_t PurgeFailed = -12;
    static constexpr std::int32_t ReadFault = -11;
    static constexpr std::int32_t WriteFault = -10;
    static constexpr std::int32_t PortCloseFailed = -9;
    static constexpr std::int32_t PortIndexInvalid = -8;
    static constexpr std::int32_t PortOpenFailed = -7;
    static constexpr std::int32_t SetPortConfig = -6;
    static constexpr std::int32_t AllPortUsed = -5;
    static constexpr std::int32_t RegCloseFailed = -4;
    static constexpr std::int32_t GetPortName = -3;
    static constexpr std::int32_t GetPortCount = -2;
    static constexpr std::int32_t RegOpenFailed = -1;
    static constexpr std::int32_t None = 0;

    // Default message, code 0.
    AccessException();
    // `message` as the message, code 0.
    explicit AccessException(const std::string& message);
    // The message of `error` (ToString), code `error`.
    explicit AccessException(std::int32_t error);

    std::int32_t ErrorCode() const noexcept { return error; }
    // Changes the code only; the message stays.
    void ErrorCode(std::int32_t value) noexcept { error = value; }

    // Message text of a code; codes without a constant give the text for an unknown error.
    static std::string ToString(std::int32_t error);

private:
    std::int32_t error = 0;
};

}  // namespace Orvane::Kinetrix::ModelQ
