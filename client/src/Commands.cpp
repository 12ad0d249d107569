// Board: the typed commands, each one request or a few, every one of them
// the way of every request (BoardImpl::Perform: checks, mode policy).
#include <Orvane/Kinetrix/ModelQ/ProductInfomation.hpp>

#include <algorithm>
#include <cstring>

#include "Link.hpp"
#include "tables/ParameterTables.hpp"

namespace modelq {

using detail::BoardImpl;
using detail::RecordOf;
using detail::Use;

namespace {

namespace mq = Orvane::Kinetrix::ModelQ;

using detail::SilentMotorCommands;

// Turns a failed lookup into an ArgumentError, so a mistyped name is reported before a request is
// sent. Numbers are taken too, as FindParameter reads them.
const Parameter& ConfigParameter(std::string_view nameOrIndex) {
    const Parameter* p = FindParameter(ConfigParameters(), nameOrIndex);
    if (p == nullptr) throw ArgumentError("no configuration parameter '" + std::string(nameOrIndex) + "'");
    return *p;
}

const Parameter& ConfigParameter(std::uint8_t index) {
    const Parameter* p = FindParameter(ConfigParameters(), index);
    if (p == nullptr) throw ArgumentError("no configuration parameter with index " + std::to_string(index));
    return *p;
}

// A configuration parameter given by the caller: one of the list's.
const Parameter& Checked(const Parameter& parameter) { return ConfigParameter(parameter.index); }

}  // namespace

// Takes four requests, one per item, and gathers the replies in one structure. If one of them
// throws, the caller gets nothing rather than a half-filled result.
ProductInfo Board::ReadProductInfo(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    QFMT_PARA_PRODUCT_INFO product{};
    for (std::uint8_t i = 0; i < 4; ++i) {
        const Record r = d.Perform(RecordOf(Command::ProductGet, i), call).reply;
        // Only the member that belongs to the index just asked for is copied from the reply.
        switch (i) {
        case 0: product.HardwareVersion = r.Product.HardwareVersion; break;
        case 1: product.FirmwareVersion = r.Product.FirmwareVersion; break;
        case 2: std::memcpy(product.TypeName, r.Product.TypeName, sizeof product.TypeName); break;
        default: std::memcpy(product.SerialNumber, r.Product.SerialNumber, sizeof product.SerialNumber); break;
        }
    }
    // Made only now, when all four items are in the structure it reads.
    mq::ProductInfomation view(&product);
    ProductInfo info;
    info.typeName = view.TypeName();
    info.serialNumber = view.SerialNumber();
    info.hardwareVersion = product.HardwareVersion;
    info.firmwareVersion = product.FirmwareVersion;
    info.hardwareText = mq::ProductInfomation::ToVersionString(product.HardwareVersion);
    info.firmwareText = mq::ProductInfomation::ToVersionString(product.FirmwareVersion);
    return info;
}

Mode Board::ReadMode(const CallOptions& call) {
    return static_cast<Mode>(Use(impl_).Perform(RecordOf(Command::ModeGet), call).reply.Mode);
}

Mode Board::SetMode(Mode mode, const CallOptions& call) {
    Record r = RecordOf(Command::ModeSet);
    r.Mode = static_cast<std::uint8_t>(mode);
    // The mode returned is the one in the board's reply, not the one asked for.
    return static_cast<Mode>(Use(impl_).Perform(r, call).reply.Mode);
}

ErrorCode Board::ReadError(const CallOptions& call) {
    return static_cast<ErrorCode>(Use(impl_).Perform(RecordOf(Command::ErrorGet), call).reply.Error);
}

std::int64_t Board::ReadParameter(const Parameter& parameter, const CallOptions& call) {
    // Only the index of the caller's Parameter counts; the rest comes from our own list. This also
    // guarantees that ValueOf finds a row, which it does not check.
    const Parameter& p = Checked(parameter);
    return ValueOf(p, Use(impl_).Perform(RecordOf(Command::ConfigGet, p.index), call).reply.Config);
}

std::int64_t Board::ReadParameter(ConfigParameterIndex index, const CallOptions& call) {
    return ReadParameter(ParameterOf(index), call);
}

std::int64_t Board::ReadParameter(std::string_view nameOrIndex, const CallOptions& call) {
    return ReadParameter(ConfigParameter(nameOrIndex), call);
}

namespace {

std::int64_t Write(BoardImpl& d, const Parameter& p, std::int64_t value, const CallOptions& call,
                   BoardImpl::Check check) {
    // Checked while the value still has 64 bits, before it is stored in a field of the parameter's
    // own width. The same kind of check is handed on to Perform.
    if (check == BoardImpl::Check::Full)
        CheckParameterValue(p, value);
    else
        CheckRawParameterValue(p, value);
    Record r = RecordOf(Command::ConfigSet, p.index);
    tables::SetFieldValue(&r.Config, *tables::FindParameter(tables::ConfigParameters, p.index), value);
    // Returns the value as the board's reply gives it, so a caller can compare it with what was
    // written.
    return ValueOf(p, d.Perform(r, call, true, check).reply.Config);
}

}  // namespace

std::int64_t Board::WriteParameter(const Parameter& parameter, std::int64_t value, const CallOptions& call) {
    return Write(Use(impl_), Checked(parameter), value, call, BoardImpl::Check::Full);
}

std::int64_t Board::WriteParameter(ConfigParameterIndex index, std::int64_t value, const CallOptions& call) {
    return WriteParameter(ParameterOf(index), value, call);
}

std::int64_t Board::WriteParameter(std::string_view nameOrIndex, std::int64_t value, const CallOptions& call) {
    return WriteParameter(ConfigParameter(nameOrIndex), value, call);
}

// Differs from WriteParameter only in the check: CheckRawParameterValue stands in for
// CheckParameterValue, here and in Perform.
std::int64_t Board::WriteParameterRaw(const Parameter& parameter, std::int64_t value, const CallOptions& call) {
    return Write(Use(impl_), Checked(parameter), value, call, BoardImpl::Check::FieldOnly);
}

QFMT_PARA_CONFIG_PARAM Board::ReadConfig(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    QFMT_PARA_CONFIG_PARAM config{};
    // One request per row, and from each reply only that row's field is copied. The values are
    // read one after the other, so a change made meanwhile can show in some fields and not in
    // others.
    for (const tables::ParameterRow& row : tables::ConfigParameters) {
        const Record r = d.Perform(RecordOf(Command::ConfigGet, row.index), call).reply;
        tables::SetFieldValue(&config, row, tables::FieldValue(&r.Config, row));
    }
    return config;
}

void Board::SaveUserConfig(const CallOptions& call) { Use(impl_).Perform(RecordOf(Command::UserConfigSave), call); }

void Board::LoadUserConfig(const CallOptions& call) { Use(impl_).Perform(RecordOf(Command::UserConfigLoad), call); }

void Board::LoadDefaults(const CallOptions& call) { Use(impl_).Perform(RecordOf(Command::DefaultLoad), call); }

bool Board::AnswersMotorCommands(const CallOptions& call) {
    return !SilentMotorCommands(Use(impl_).KnownReplyMode(call));
}

DriveRange Board::DriveLimits(const CallOptions& call) {
    const ControlMethod method = Use(impl_).KnownControlMethod(call);
    const DriveRange* range = FindDriveRange(method);
    if (range == nullptr) CheckDriveValue(method, 0);  // says why there is none
    return *range;
}

// Returns the value from the board's reply, or nothing when the reply mode keeps motor commands
// silent; nothing then means sent, not refused.
std::optional<std::int32_t> Board::Drive(std::int32_t value, const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    // Refused before anything else is asked of the board but its ControlMethod.
    CheckDriveValue(d.KnownControlMethod(call), value);
    // Has to be known before sending: waiting for a reply that the board does not give would end
    // in a TimeoutError although the command was taken.
    const bool answers = !SilentMotorCommands(d.KnownReplyMode(call));
    Record r = RecordOf(Command::MotorControl);
    r.ControlValue = value;
    if (!answers) {
        d.Perform(r, call, false);
        return std::nullopt;
    }
    return d.Perform(r, call).reply.ControlValue;
}

// Returns false, without sending a stop, when the board says it is in another mode than Control.
bool Board::Stop(bool brake, const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    // The mode as the board says it now: a stop rests on nothing that may
    // have changed meanwhile. Where it cannot say, the stop is sent anyway.
    {
        // The lock covers the reset alone. The requests that follow lock the same mutex, which is
        // not recursive.
        std::lock_guard<std::mutex> lock(d.m);
        d.mode.reset();
    }
    // Starts as true so that a timeout or an error reply leads on to the stop. Other exceptions,
    // such as PortError and Cancelled, are not caught and end the call.
    bool control = true;
    try {
        control = d.KnownMode(call) == Mode::Control;
    } catch (const TimeoutError&) {
    } catch (const BoardError&) {
    }
    if (!control) {
        std::lock_guard<std::mutex> lock(d.m);
        d.driven = false;  // the board stopped the motor when it left Control mode
        return false;
    }
    const bool answers = !SilentMotorCommands(d.KnownReplyMode(call));
    Record r = RecordOf(Command::MotorStop);
    r.MotorStop = brake ? 1 : 0;
    d.Perform(r, call, answers);
    return true;
}

// Sets only the flag that StopIfDriven reads; an explicit Stop is not affected. Does nothing on a
// Board without an implementation.
void Board::KeepMotorRunningOnClose(bool keep) noexcept {
    if (!impl_) return;
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->keepRunning = keep;
}

bool Board::StopIfDriven(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    {
        // The flag driven is set as soon as a MotorControl is about to be written, even if that
        // request fails later. The block ends before Stop, which locks this mutex again.
        std::lock_guard<std::mutex> lock(d.m);
        if (!d.driven || d.keepRunning) return false;
    }
    return Stop(false, call);
}

void Board::ClearEncoder(const CallOptions& call) { Use(impl_).Perform(RecordOf(Command::EncorderClear), call); }

std::vector<std::uint8_t> Board::Echo(std::span<const std::uint8_t> bytes, const CallOptions& call) {
    Record r = RecordOf(Command::Test, static_cast<std::uint8_t>(TestItemIndex::EchoData));
    // Checked before the copy, which would otherwise run past the fixed array.
    if (bytes.size() > sizeof r.Test.EchoData)
        throw ArgumentError("an echo takes at most " + std::to_string(sizeof r.Test.EchoData) + " bytes");
    r.Test.EchoCount = static_cast<std::int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), r.Test.EchoData);
    const Record reply = Use(impl_).Perform(r, call).reply;
    // The count comes from the board and becomes a pointer offset, so it is bounded first: -1
    // gives an empty result and 9 gives 6 bytes.
    const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(reply.Test.EchoCount, 0, 6));
    return {reply.Test.EchoData, reply.Test.EchoData + n};
}

std::int16_t Board::Blink(std::int16_t period, const CallOptions& call) {
    Record r = RecordOf(Command::Test, static_cast<std::uint8_t>(TestItemIndex::BlinkPeriod));
    // The field is unsigned, so a negative period travels as its 16-bit pattern: -500 is sent as
    // 65036 and the cast of the reply brings back -500.
    r.Test.BlinkPeriod = static_cast<std::uint16_t>(period);
    return static_cast<std::int16_t>(Use(impl_).Perform(r, call).reply.Test.BlinkPeriod);
}

std::int64_t Board::ReadControl(ControlParameterIndex index, const CallOptions& call) {
    // Looked up with the checked function rather than ParameterOf, so that an enum value cast from
    // a number without a row gives an ArgumentError.
    const Parameter* p = FindParameter(ControlParameters(), static_cast<std::uint8_t>(index));
    if (p == nullptr)
        throw ArgumentError("no control value with index " + std::to_string(static_cast<unsigned>(index)));
    return ValueOf(*p, Use(impl_).Perform(RecordOf(Command::ControlGet, p->index), call).reply.Control);
}

QFMT_PARA_CONTROL_PARAM Board::ReadControlValues(const CallOptions& call) {
    Board* const self[] = {this};
    // The function for several boards is called with this one alone. The qualification is needed
    // because the member of the same name hides it.
    return modelq::ReadControlValues(self, call).front();
}

}  // namespace modelq
