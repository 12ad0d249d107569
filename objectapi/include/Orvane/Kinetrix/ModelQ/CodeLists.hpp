// The fixed code tables of the board: command, mode, clock, interface,
// state, reply and error codes and the parameter indexes, each with its
// display text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteCodeList.hpp"
#include "Export.hpp"

namespace Orvane::Kinetrix::ModelQ {

// Every list below has only static members: its code constants, the number of
// registered entries, lookups in both directions (std::out_of_range when
// nothing matches) and the registered codes and texts in table order. Each
// list is built once, thread-safely, on first use and never changes after.
class MODELQ_API CommandCodeList {
public:
    CommandCodeList() = delete;

    static constexpr std::uint8_t None = 0x00;
    static constexpr std::uint8_t Test = 0x01;
    static constexpr std::uint8_t Reserve1 = 0x02;
    static constexpr std::uint8_t ProductGet = 0x03;
    static constexpr std::uint8_t Reserve2 = 0x04;
    static constexpr std::uint8_t ErrorGet = 0x05;
    static constexpr std::uint8_t ModeGet = 0x06;
    static constexpr std::uint8_t ModeSet = 0x07;
    static constexpr std::uint8_t DefaultLoad = 0x10;
    static constexpr std::uint8_t ConfigGet = 0x11;
    static constexpr std::uint8_t ConfigSet = 0x12;
    static constexpr std::uint8_t UserConfigLoad = 0x13;
    static constexpr std::uint8_t UserConfigSave = 0x14;
    static constexpr std::uint8_t EncorderClear = 0x15;
    static constexpr std::uint8_t MotorStop = 0x20;
    static constexpr std::uint8_t MotorControl = 0x21;
    static constexpr std::uint8_t ControlGet = 0x22;
    static constexpr std::uint8_t ReplyStart = 0x23;
    static constexpr std::uint8_t Error = 0xFF;
    static constexpr std::uint8_t ReplyMask = 0x80;
    static constexpr std::uint8_t RequestMask = 0x7F;

    // FindText clears bit 7 of the code first (a reply gives its request's text),
    // except for Error (0xFF). ReplyMask and RequestMask are not registered.
    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

    // Reply code of a request code (request OR ReplyMask).
    static std::uint8_t ToReply(std::uint8_t request) noexcept;
    // Request code of a reply code (reply AND RequestMask).
    static std::uint8_t ToRequest(std::uint8_t reply) noexcept;

private:
    static const ByteCodeList& List();
};

class MODELQ_API ModeCodeList {
public:
    ModeCodeList() = delete;

    static constexpr std::uint8_t Initialize = 0x00;
    static constexpr std::uint8_t Reset = 0x01;
    static constexpr std::uint8_t Config = 0x02;
    static constexpr std::uint8_t Control = 0x03;
    static constexpr std::uint8_t BusOff = 0x04;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API SystemClockCodeList {
public:
    SystemClockCodeList() = delete;

    static constexpr std::uint8_t F64_0000MHz = 0x00;
    static constexpr std::uint8_t F58_9824MHz = 0x01;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

    // Clock frequency divided by 100 (640000, 589824); 0 for an unknown code.
    static std::int32_t ToHz(std::uint8_t code) noexcept;
    // Clock frequency in MHz (64.0, 58.9824); 0.0 for an unknown code.
    static double ToMHz(std::uint8_t code) noexcept;

private:
    static const ByteCodeList& List();
};

class MODELQ_API ErrorReplyCodeList {
public:
    ErrorReplyCodeList() = delete;

    static constexpr std::uint8_t None = 0x00;
    static constexpr std::uint8_t Periodic = 0x01;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API CommInterfaceCodeList {
public:
    CommInterfaceCodeList() = delete;

    static constexpr std::uint8_t None = 0x00;
    static constexpr std::uint8_t USB = 0x01;
    static constexpr std::uint8_t FullFourWire = 0x02;
    static constexpr std::uint8_t HalfTwoWire = 0x03;
    static constexpr std::uint8_t CAN = 0x04;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API ZeroStateCodeList {
public:
    ZeroStateCodeList() = delete;

    static constexpr std::uint8_t MotorFree = 0x00;
    static constexpr std::uint8_t MotorBrake = 0x01;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API ControlMethodCodeList {
public:
    ControlMethodCodeList() = delete;

    static constexpr std::uint8_t OpenLoop = 0x00;
    static constexpr std::uint8_t Current = 0x01;
    static constexpr std::uint8_t Velocity = 0x02;
    static constexpr std::uint8_t Position = 0x03;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API ControlStateCodeList {
public:
    ControlStateCodeList() = delete;

    static constexpr std::uint8_t MotorDisable = 0x00;
    static constexpr std::uint8_t MotorFree = 0x01;
    static constexpr std::uint8_t MotorBrake = 0x02;
    static constexpr std::uint8_t MotorControl = 0x03;
    static constexpr std::uint8_t TempOver = 0x04;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API ControlReplyCodeList {
public:
    ControlReplyCodeList() = delete;

    static constexpr std::uint8_t None = 0x00;
    static constexpr std::uint8_t Echo = 0x01;
    static constexpr std::uint8_t GetOnly = 0x02;
    static constexpr std::uint8_t Periodic = 0x03;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API ReplyStartCodeList {
public:
    ReplyStartCodeList() = delete;

    static constexpr std::uint8_t Stop = 0x00;
    static constexpr std::uint8_t Start = 0x01;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API ErrorCodeList {
public:
    ErrorCodeList() = delete;

    static constexpr std::uint8_t Null = 0x00;
    static constexpr std::uint8_t FlashOverflow = 0x10;
    static constexpr std::uint8_t FlashVerify = 0x11;
    static constexpr std::uint8_t FlashBusy = 0x12;
    static constexpr std::uint8_t FlashProgram = 0x13;
    static constexpr std::uint8_t FlashWRProtected = 0x14;
    static constexpr std::uint8_t FlashTimeout = 0x15;
    static constexpr std::uint8_t UsartOverrun = 0x20;
    static constexpr std::uint8_t UsartNoise = 0x21;
    static constexpr std::uint8_t UsartFraming = 0x22;
    static constexpr std::uint8_t UsartParity = 0x23;
    static constexpr std::uint8_t UsartDma = 0x24;
    static constexpr std::uint8_t UsartTimeout = 0x25;
    static constexpr std::uint8_t UsartSum = 0x26;
    static constexpr std::uint8_t CanPassive = 0x30;
    static constexpr std::uint8_t CanBusOff = 0x31;
    static constexpr std::uint8_t SystemCommand = 0x80;
    static constexpr std::uint8_t SystemSize = 0x81;
    static constexpr std::uint8_t SystemIndex = 0x82;
    static constexpr std::uint8_t ConfigCommand = 0x90;
    static constexpr std::uint8_t ConfigSize = 0x91;
    static constexpr std::uint8_t ConfigIndex = 0x92;
    static constexpr std::uint8_t ConfigProduct = 0x93;
    static constexpr std::uint8_t ConfigUser = 0x94;
    static constexpr std::uint8_t CommBusOff = 0xA0;
    static constexpr std::uint8_t ControlCommand = 0xB0;
    static constexpr std::uint8_t ControlSize = 0xB1;
    static constexpr std::uint8_t ControlIndex = 0xB2;
    static constexpr std::uint8_t ControlTempOver = 0xB3;
    static constexpr std::uint8_t ControlCountOver = 0xB4;
    static constexpr std::uint8_t ControlReplyMode = 0xB5;
    static constexpr std::uint8_t ControlReplyStart = 0xB6;
    static constexpr std::uint8_t ModeNone = 0xC0;
    static constexpr std::uint8_t ModeInit = 0xC1;
    static constexpr std::uint8_t ModeRun = 0xC2;
    static constexpr std::uint8_t Unknown = 0xFF;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API TestItemIndexList {
public:
    TestItemIndexList() = delete;

    static constexpr std::uint8_t EchoData = 0x00;
    static constexpr std::uint8_t BlinkPeriod = 0x01;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API ProductInfomationIndexList {
public:
    ProductInfomationIndexList() = delete;

    static constexpr std::uint8_t HardwareVersion = 0x00;
    static constexpr std::uint8_t FirmwareVersion = 0x01;
    static constexpr std::uint8_t TypeName = 0x02;
    static constexpr std::uint8_t SerialNumber = 0x03;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API ConfigParameterIndexList {
public:
    ConfigParameterIndexList() = delete;

    static constexpr std::uint8_t SystemClock = 0x00;
    static constexpr std::uint8_t ErrorMode = 0x01;
    static constexpr std::uint8_t ErrorPeriod = 0x02;
    static constexpr std::uint8_t MasterInterface = 0x10;
    static constexpr std::uint8_t MasterID = 0x11;
    static constexpr std::uint8_t MasterBaudRate = 0x12;
    static constexpr std::uint8_t Timeout = 0x13;
    static constexpr std::uint8_t BusOffCount = 0x14;
    static constexpr std::uint8_t SlaveInterface = 0x15;
    static constexpr std::uint8_t SlaveBaudRate = 0x16;
    static constexpr std::uint8_t Frequency = 0x20;
    static constexpr std::uint8_t ZeroState = 0x21;
    static constexpr std::uint8_t PositiveMax = 0x22;
    static constexpr std::uint8_t NegativeMax = 0x23;
    static constexpr std::uint8_t ControlMethod = 0x30;
    static constexpr std::uint8_t ControlPeriod = 0x31;
    static constexpr std::uint8_t ProportionalGain = 0x32;
    static constexpr std::uint8_t IntegralGain = 0x33;
    static constexpr std::uint8_t DerivativeGain = 0x34;
    static constexpr std::uint8_t ReplyMode = 0x35;
    static constexpr std::uint8_t ReplyPeriod = 0x36;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

class MODELQ_API ControlParameterIndexList {
public:
    ControlParameterIndexList() = delete;

    static constexpr std::uint8_t State = 0x00;
    static constexpr std::uint8_t Output = 0x01;
    static constexpr std::uint8_t Temperature = 0x02;
    static constexpr std::uint8_t Current = 0x03;
    static constexpr std::uint8_t Absolute = 0x04;
    static constexpr std::uint8_t Relative = 0x05;

    static std::int32_t Count();
    static std::uint8_t FindCode(const std::string& text);
    static std::string FindText(std::uint8_t code);
    static const std::vector<std::uint8_t>* GetCodes();
    static const std::vector<std::string>* GetTexts();

private:
    static const ByteCodeList& List();
};

}  // namespace Orvane::Kinetrix::ModelQ
