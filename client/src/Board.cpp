// Board: opening and closing, the typed commands over Request, samples and
// subscriptions, bridge operations and listings.
#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>
#include <Orvane/Kinetrix/ModelQ/ProductInfomation.hpp>

#include <algorithm>
#include <cstring>
#include <thread>

#include "Link.hpp"
#include "tables/ParameterTables.hpp"

namespace modelq {

using detail::BoardImpl;

namespace {

namespace mq = Orvane::Kinetrix::ModelQ;

using Commands = mq::CommandCodeList;
using Modes = mq::ModeCodeList;
using ReplyModes = mq::ControlReplyCodeList;
using Tests = mq::TestItemIndexList;

// Each request starts from QfmtInitDataFormat, so the fields a caller does not set hold the
// library's initial values and not stack garbage. The command goes in afterwards, as the
// initialisation would overwrite it.
Record Command(std::uint8_t command) {
    Record r;
    QfmtInitDataFormat(&r);
    r.Command = command;
    return r;
}

Record Indexed(std::uint8_t command, std::uint8_t index) {
    Record r = Command(command);
    r.Index = index;
    return r;
}

// The reference returned is a row of ConfigParameters(), not a copy. An unknown name or index ends
// here as ArgumentError, before any request is built.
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

// Both rows are looked up during static initialisation. A name that is not in the list would throw
// there, which ends the process, so a renamed parameter has to be renamed here too.
const Parameter& kReplyMode = ConfigParameter("ReplyMode");
const Parameter& kReplyPeriod = ConfigParameter("ReplyPeriod");

// Reply modes in which the board carries out motor commands without a reply.
bool SilentMotorCommands(std::int64_t replyMode) {
    return replyMode == ReplyModes::None || replyMode == ReplyModes::GetOnly;
}

// Has to agree with kAllControlValues: six values are the bits 0 to 5, which is 0x3F.
constexpr std::uint8_t kControlCount = 6;

// Stops the periodic replies of the values in `started`. While closing, a
// failed stop is passed over and the others are still sent.
void StopReplies(BoardImpl& d, std::uint8_t started, const CallOptions& call, bool closing) {
    // One ReplyStart request with value 0 goes out for each set bit: for the mask 0x05 these are
    // index 0 and index 2. When not closing, the first failure is thrown on and the remaining
    // indexes are not sent.
    for (std::uint8_t i = 0; i < kControlCount; ++i) {
        if ((started & (1u << i)) == 0) continue;
        Record r = Indexed(Commands::ReplyStart, i);
        r.ReplyStart = 0;
        try {
            d.Exchange(r, call, closing);
        } catch (const std::exception&) {
            if (!closing) throw;
        }
    }
}

}  // namespace

// ---------------------------------------------------------------- lifetime

Board::Board(BoardOptions options) {
    // Equal emptiness means that both names are missing or both are given, and either is refused.
    // With port "ttyUSB0" and no bridge the two tests differ and the constructor goes on.
    if (options.port.empty() == options.bridge.empty())
        throw ArgumentError(options.port.empty() ? "a board needs a port name or a bridge serial number"
                                                 : "give a board a port name or a bridge serial number, not both");
    if (options.bridge.size() >= QACS_SERIAL_SIZE)
        throw ArgumentError("'" + options.bridge + "' is no bridge serial number (at most 15 characters)");
    if (options.baudRate == 0) throw ArgumentError("baud rate 0");
    // The state is built in a local pointer and reaches impl_ after OpenLine has succeeded. If
    // OpenLine throws, the lock is released first and the state is then freed; ~Board does not run
    // for an object whose constructor threw.
    auto impl = std::make_shared<BoardImpl>(options);
    std::unique_lock<std::mutex> lk(impl->m);
    impl->OpenLine(lk);
    impl_ = std::move(impl);
}

Board::~Board() { Close(); }

Board::Board(Board&&) noexcept = default;

// Closes the board held so far, with its motor stop and reply stops, before taking over the
// other's state. The source is left without a state: its requests then throw PortError with reason
// Closed, and its simple queries return empty values.
Board& Board::operator=(Board&& other) noexcept {
    if (this != &other) {
        Close();
        impl_ = std::move(other.impl_);
    }
    return *this;
}

// Copies what has to be undone under the mutex, releases it, and then sends: first the motor stop,
// then the stops of the periodic replies, and last closes the port. If the line is not Open the
// copies keep their defaults, so nothing is sent. impl_ stays set, so Port() and IsOpen() can
// still be asked afterwards.
void Board::Close() noexcept {
    if (!impl_) return;
    BoardImpl& d = *impl_;
    bool stopMotor = false, answers = false;
    std::uint8_t periodic = 0;
    {
        std::lock_guard<std::mutex> lock(d.m);
        if (d.line == BoardImpl::Line::Open) {
            stopMotor = d.driven && !d.keepRunning;
            // A reply mode that is not known counts as silent. The stop is then sent without
            // waiting, so closing is not held up by a reply that may never come.
            answers = d.replyMode && !SilentMotorCommands(*d.replyMode);
            periodic = d.periodic;
        }
    }
    // Best effort on the way out, also after an interrupt: the motor stops and
    // the board falls silent.
    if (stopMotor) {
        try {
            Record r = Command(Commands::MotorStop);
            r.MotorStop = 0;
            d.Exchange(r, {}, true, answers);
        } catch (const std::exception&) {
        }
    }
    StopReplies(d, periodic, {}, true);
    d.Close();
}

// A line that failed but was not closed still counts as open here; Connected() is the stricter
// test, true for the state Open alone.
bool Board::IsOpen() const noexcept {
    if (!impl_) return false;
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->line != BoardImpl::Line::Closed;
}

// Returns a copy made under the mutex, because Reconnect may find a bridge on another port while a
// caller still uses the name.
std::string Board::Port() const {
    if (!impl_) return {};
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->port;
}

// The reference points into the shared state and holds only as long as that state does. A
// moved-from board gets a static empty string, so there is always something to refer to.
const std::string& Board::Bridge() const noexcept {
    static const std::string none;
    return impl_ ? impl_->bridge : none;
}

std::uint32_t Board::BaudRate() const noexcept { return impl_ ? impl_->baud : 0; }
std::chrono::milliseconds Board::Timeout() const noexcept {
    return impl_ ? impl_->timeout : std::chrono::milliseconds(0);
}

// ---------------------------------------------------------------- requests

namespace {

// Guards the methods that need a state: after a move impl_ is null, and dereferencing it would be
// undefined. A closed board still has its state and passes this test.
BoardImpl& Use(const std::shared_ptr<BoardImpl>& impl) {
    if (!impl) throw PortError("(moved)", 0, 0, PortError::Reason::Closed, "use");
    return *impl;
}

}  // namespace

Record Board::Request(const Record& request, const CallOptions& call) {
    return Use(impl_).Exchange(request, call).reply;
}

// The last argument is false: Exchange is not to wait for a reply. The same form serves motor
// commands in the silent reply modes.
void Board::Send(const Record& request) { Use(impl_).Exchange(request, {}, false, false); }

// Takes four requests, indexes 0 to 3, each filling one member of the zeroed record. If one of
// them fails its exception leaves the method, so a partly filled ProductInfo is never returned.
ProductInfo Board::ReadProductInfo(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    QFMT_PARA_PRODUCT_INFO product{};
    for (std::uint8_t i = 0; i < 4; ++i) {
        const Record r = d.Exchange(Indexed(Commands::ProductGet, i), call).reply;
        switch (i) {
        case 0: product.HardwareVersion = r.Product.HardwareVersion; break;
        case 1: product.FirmwareVersion = r.Product.FirmwareVersion; break;
        case 2: std::memcpy(product.TypeName, r.Product.TypeName, sizeof product.TypeName); break;
        default: std::memcpy(product.SerialNumber, r.Product.SerialNumber, sizeof product.SerialNumber); break;
        }
    }
    // The object API's view turns the fixed-size character fields into strings; the version
    // numbers are kept both raw and as text.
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

std::uint8_t Board::ReadMode(const CallOptions& call) {
    return Use(impl_).Exchange(Command(Commands::ModeGet), call).reply.Mode;
}

// Changes the kept state after the reply has arrived, so a request that throws leaves it as it
// was. The reset case looks at the mode asked for, the other case at the mode the board reports:
// if Config is asked for and the board stays in Control, the periodic replies still count as
// running.
std::uint8_t Board::SetMode(std::uint8_t mode, const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    Record r = Command(Commands::ModeSet);
    r.Mode = mode;
    const std::uint8_t now = d.Exchange(r, call).reply.Mode;
    std::lock_guard<std::mutex> lock(d.m);
    if (mode == Modes::Reset) {
        // Reset: the board starts afresh, with its saved settings.
        d.Forget();
        // With this cleared, Close sends no motor stop for a drive that came before the reset.
        d.driven = false;
    } else if (now != Modes::Control && d.periodic != 0) {
        // Outside Control mode the board sends no periodic replies.
        d.periodic = 0;
        // The frame ID bookkeeping must learn of the end together with the mask, so both change
        // under the same lock.
        d.ids.PeriodicStopped();
    }
    return now;
}

std::uint8_t Board::ReadError(const CallOptions& call) {
    return Use(impl_).Exchange(Command(Commands::ErrorGet), call).reply.Error;
}

// Works with the list's own row, found by the caller's index, so altered limits or widths in a
// caller's copy have no effect. Reading ReplyMode also refreshes the kept value that
// AnswersMotorCommands, Drive, Stop and Close go by.
std::int64_t Board::ReadParameter(const Parameter& parameter, const CallOptions& call) {
    const Parameter& p = Checked(parameter);
    const Record r = Use(impl_).Exchange(Indexed(Commands::ConfigGet, p.index), call).reply;
    const std::int64_t value = ValueOf(p, r.Config);
    if (p.index == kReplyMode.index) {
        std::lock_guard<std::mutex> lock(impl_->m);
        impl_->replyMode = static_cast<std::uint8_t>(value);
    }
    return value;
}

std::int64_t Board::ReadParameter(std::string_view nameOrIndex, const CallOptions& call) {
    return ReadParameter(ConfigParameter(nameOrIndex), call);
}

std::int64_t Board::WriteParameter(const Parameter& parameter, std::int64_t value, const CallOptions& call) {
    const Parameter& p = Checked(parameter);
    // Checked before anything is sent. For a one-byte unsigned field with the limits 0 and 255,
    // the value 256 throws and 255 goes through.
    if (value < p.min || value > p.max)
        throw ArgumentError(std::to_string(value) + " is out of range for " + std::string(p.name) + " (" +
                            std::to_string(p.min) + " to " + std::to_string(p.max) + ", " + std::to_string(p.width) +
                            "-byte field)");
    Record r = Indexed(Commands::ConfigSet, p.index);
    // The row is dereferenced without a null test. This relies on the internal table having every
    // index that ConfigParameters() has.
    tables::SetFieldValue(&r.Config, *tables::FindParameter(tables::ConfigParameters, p.index), value);
    BoardImpl& d = Use(impl_);
    if (p.index == kReplyMode.index) {
        // Until the reply says otherwise, the board may be in either mode.
        std::lock_guard<std::mutex> lock(d.m);
        // Forgotten before the request goes out: if the exchange then throws, the value stays
        // unknown and the next motor command reads it again, where a stale value could mean
        // waiting for a reply that does not come.
        d.replyMode.reset();
    }
    const Record reply = d.Exchange(r, call).reply;
    const std::int64_t now = ValueOf(p, reply.Config);
    if (p.index == kReplyMode.index) {
        std::lock_guard<std::mutex> lock(d.m);
        d.replyMode = static_cast<std::uint8_t>(now);
    }
    return now;
}

std::int64_t Board::WriteParameter(std::string_view nameOrIndex, std::int64_t value, const CallOptions& call) {
    return WriteParameter(ConfigParameter(nameOrIndex), value, call);
}

// Reads the rows one by one and copies from each reply just the field of that row, as a ConfigGet
// reply answers for a single index. The mutex is not held from one request to the next, so a write
// from another thread can fall in between and the result need not be one moment's state.
QFMT_PARA_CONFIG_PARAM Board::ReadConfig(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    QFMT_PARA_CONFIG_PARAM config{};
    for (const tables::ParameterRow& row : tables::ConfigParameters) {
        const Record r = d.Exchange(Indexed(Commands::ConfigGet, row.index), call).reply;
        tables::SetFieldValue(&config, row, tables::FieldValue(&r.Config, row));
    }
    std::lock_guard<std::mutex> lock(d.m);
    // The full read includes ReplyMode, so a later motor command needs no request of its own to
    // learn it.
    d.replyMode = config.ReplyMode;
    return config;
}

void Board::SaveUserConfig(const CallOptions& call) { Use(impl_).Exchange(Command(Commands::UserConfigSave), call); }

void Board::LoadUserConfig(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    {
        std::lock_guard<std::mutex> lock(d.m);
        // The loaded settings may bring another ReplyMode. It is forgotten before the request, so
        // that a failed or unanswered load does not leave the old value in use either.
        d.replyMode.reset();
    }
    d.Exchange(Command(Commands::UserConfigLoad), call);
}

void Board::LoadDefaults(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    {
        std::lock_guard<std::mutex> lock(d.m);
        // As in LoadUserConfig, the kept ReplyMode must not outlive a change of the whole
        // configuration.
        d.replyMode.reset();
    }
    d.Exchange(Command(Commands::DefaultLoad), call);
}

// The kept reply mode answers at once; without one, a ReadParameter request is made, which also
// stores it. The inner block ends the lock before that call, since ReadParameter locks the same
// non-recursive mutex and would otherwise deadlock.
bool Board::AnswersMotorCommands(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    {
        std::lock_guard<std::mutex> lock(d.m);
        if (d.replyMode) return !SilentMotorCommands(*d.replyMode);
    }
    return !SilentMotorCommands(ReadParameter(kReplyMode, call));
}

// Learns first whether a reply will come. That may cost a request, and if it fails the motor
// command is not sent and the board is not marked as driven.
std::optional<std::int32_t> Board::Drive(std::int32_t value, const CallOptions& call) {
    const bool answers = AnswersMotorCommands(call);
    BoardImpl& d = Use(impl_);
    Record r = Command(Commands::MotorControl);
    r.ControlValue = value;
    {
        // From here on the motor may run, whatever becomes of the request.
        std::lock_guard<std::mutex> lock(d.m);
        // Set for every value, 0 included, and before sending: even a request that times out may
        // have started the motor, and Close must then still stop it.
        d.driven = true;
    }
    if (!answers) {
        d.Exchange(r, call, false, false);
        return std::nullopt;
    }
    return d.Exchange(r, call).reply.ControlValue;
}

// Clears the driven mark after the exchange has returned. If it throws, the mark stays and Close
// tries the stop again. In the silent reply modes sending the command is enough to clear it, as
// there is no reply to go by.
void Board::Stop(bool brake, const CallOptions& call) {
    const bool answers = AnswersMotorCommands(call);
    BoardImpl& d = Use(impl_);
    Record r = Command(Commands::MotorStop);
    r.MotorStop = brake ? 1 : 0;
    d.Exchange(r, call, false, answers);
    std::lock_guard<std::mutex> lock(d.m);
    d.driven = false;
}

// Takes effect when Close reads it, so it may be called before or after Drive, and it holds until
// it is called with false.
void Board::KeepMotorRunningOnClose(bool keep) noexcept {
    if (!impl_) return;
    std::lock_guard<std::mutex> lock(impl_->m);
    impl_->keepRunning = keep;
}

void Board::ClearEncoder(const CallOptions& call) { Use(impl_).Exchange(Command(Commands::EncorderClear), call); }

std::vector<std::uint8_t> Board::Echo(std::span<const std::uint8_t> bytes, const CallOptions& call) {
    Record r = Indexed(Commands::Test, Tests::EchoData);
    // Checked before the copy below, which would otherwise write past the record's array. An empty
    // span passes and sends a count of 0.
    if (bytes.size() > sizeof r.Test.EchoData)
        throw ArgumentError("an echo takes at most " + std::to_string(sizeof r.Test.EchoData) + " bytes");
    r.Test.EchoCount = static_cast<std::int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), r.Test.EchoData);
    const Record reply = Use(impl_).Exchange(r, call).reply;
    // The count comes from the wire and is limited to the six bytes of the array before it is used
    // as a length: a reply count of 200 gives 6 bytes, -1 gives none.
    const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(reply.Test.EchoCount, 0, 6));
    return {reply.Test.EchoData, reply.Test.EchoData + n};
}

std::int16_t Board::Blink(std::int16_t period, const CallOptions& call) {
    Record r = Indexed(Commands::Test, Tests::BlinkPeriod);
    // The signed period travels as its 16-bit pattern and is turned back the same way: -1 goes out
    // as 65535 and a reply of 65535 reads as -1.
    r.Test.BlinkPeriod = static_cast<std::uint16_t>(period);
    return static_cast<std::int16_t>(Use(impl_).Exchange(r, call).reply.Test.BlinkPeriod);
}

// The index is looked up first, so index 6 or above throws ArgumentError with nothing sent. The
// row found also tells ValueOf which field of the reply to read and whether to extend its sign.
std::int64_t Board::ReadControl(std::uint8_t index, const CallOptions& call) {
    const Parameter* p = FindParameter(ControlParameters(), index);
    if (p == nullptr) throw ArgumentError("no control value with index " + std::to_string(index));
    return ValueOf(*p, Use(impl_).Exchange(Indexed(Commands::ControlGet, index), call).reply.Control);
}

// Each value comes from a request of its own, so the six belong to slightly different moments. A
// failure at any of them throws and the values read so far are lost.
QFMT_PARA_CONTROL_PARAM Board::ReadControlValues(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    QFMT_PARA_CONTROL_PARAM values{};
    for (const tables::ParameterRow& row : tables::ControlParameters) {
        const Record r = d.Exchange(Indexed(Commands::ControlGet, row.index), call).reply;
        tables::SetFieldValue(&values, row, tables::FieldValue(&r.Control, row));
    }
    return values;
}

// ---------------------------------------------------------------- periodic replies

LineLoad PeriodicLoad(std::uint8_t values, std::uint16_t periodMs, std::uint32_t baud) {
    // Adds up the frames of the chosen values and turns them into a line rate. Two values of 2 and
    // 4 bytes make 8 + 10 = 18 bytes; every 10 ms that is 18 * 10 * 1000 / 10 = 18000 bit/s. At
    // 115200 baud this fits; at 9600 it does not, and the warning names 1.9 times the rate.
    LineLoad load;
    load.values = values;
    load.periodMs = periodMs;
    load.lineBitsPerSecond = baud;
    int count = 0;
    for (const tables::ParameterRow& row : tables::ControlParameters) {
        if ((values & (1u << row.index)) == 0) continue;
        // Frame: start, ID, length, checksum; payload: command, index, value.
        load.bytesPerPeriod += 4 + 2 + row.width;
        ++count;
    }
    // Without a period there is no rate, and the division below would be by zero. The result then
    // has the byte count, a rate of 0 and `fits` still true.
    if (periodMs == 0) return load;
    // 8N1: ten bits on the line per byte.
    load.bitsPerSecond = std::uint64_t{load.bytesPerPeriod} * 10 * 1000 / periodMs;
    load.fits = load.bitsPerSecond <= baud;
    if (!load.fits) {
        // Long enough: six frames of at most 10 bytes every 1 ms need 600000 bit/s, so even at 1
        // baud the text is "600000.0".
        char ratio[16];
        std::snprintf(ratio, sizeof ratio, "%.1f", static_cast<double>(load.bitsPerSecond) / baud);
        load.warning = "periodic replies of " + std::to_string(count) + (count == 1 ? " value" : " values") +
                       " every " + std::to_string(periodMs) + " ms need " + std::to_string(load.bitsPerSecond) +
                       " bit/s, " + ratio + " times what " + std::to_string(baud) +
                       " bit/s carries: the board falls behind or drops replies (choose a longer period, fewer "
                       "values or a higher rate)";
    }
    return load;
}

// The steps build on each other: check the arguments, read mode and period, write the period while
// still in Config mode, switch to Control mode, then start the values one by one. If a start
// fails, its exception leaves the method and the values before it stay started. Values outside the
// mask that already run are not stopped.
LineLoad Board::StartPeriodic(std::uint8_t values, std::optional<std::uint16_t> periodMs, const CallOptions& call) {
    // A bit above the sixth is refused even beside valid ones: 0x41 throws, although bit 0 stands
    // for a value.
    if (values == 0 || (values & ~kAllControlValues) != 0)
        throw ArgumentError("periodic replies need a mask of control values within 0x3F, not " +
                            std::to_string(values));
    if (periodMs && *periodMs == 0) throw ArgumentError("a reply period of 0 ms");
    BoardImpl& d = Use(impl_);
    const std::uint8_t mode = ReadMode(call);
    // Read even when no period is given, since the line load below is worked out from it.
    std::int64_t period = ReadParameter(kReplyPeriod, call);
    // Asking for the period already set is no change, so it works in any mode and sends no
    // ConfigSet.
    if (periodMs && period != *periodMs) {
        // The board takes settings in Config mode only; leaving Control mode
        // for it would stop the motor, which is not this call's to do.
        if (mode != Modes::Config)
            throw ArgumentError("ReplyPeriod changes in Config mode only: set it to " + std::to_string(*periodMs) +
                                " ms there, or start the replies without a period");
        // From here on the value the board reports counts, not the one asked for, and the line
        // load uses it.
        period = WriteParameter(kReplyPeriod, *periodMs, call);
    }
    // Periodic replies run in Control mode; from Config mode, where the motor
    // is off, switching to it drives nothing.
    if (mode != Modes::Control) SetMode(Modes::Control, call);
    for (std::uint8_t i = 0; i < kControlCount; ++i) {
        if ((values & (1u << i)) == 0) continue;
        Record r = Indexed(Commands::ReplyStart, i);
        r.ReplyStart = 1;
        d.Exchange(r, call);
    }
    LineLoad load = PeriodicLoad(values, static_cast<std::uint16_t>(period), d.baud);
    // A pseudo-terminal moves bytes as fast as both ends take them, whatever its rate.
    if (Port().rfind("pts/", 0) == 0) load.warning.clear();
    return load;
}

// Copies the mask and releases the mutex before sending. With `closing` false a failed stop is
// thrown to the caller, and the values after it are not tried in that call.
void Board::StopPeriodic(const CallOptions& call) {
    BoardImpl& d = Use(impl_);
    std::uint8_t started;
    {
        std::lock_guard<std::mutex> lock(d.m);
        started = d.periodic;
    }
    StopReplies(d, started, call, false);
}

std::uint8_t Board::PeriodicValues() const noexcept {
    if (!impl_) return 0;
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->periodic;
}

// Takes the sample out of the queue. WaitSample, WaitSamples and the subscriptions all draw from
// this one queue, so each sample reaches just one of them.
std::optional<Sample> Board::WaitSample(std::chrono::milliseconds timeout, std::stop_token stop) {
    std::vector<Sample> one;
    if (WaitSamples(one, 1, timeout, std::move(stop)) == 0) return std::nullopt;
    return one.front();
}

// The time-out covers the wait for the first sample; after that whatever is queued is taken
// without waiting. With 5 samples queued and `most` 3, the 3 oldest are appended and 2 stay.
// Samples already in `out` are kept.
std::size_t Board::WaitSamples(std::vector<Sample>& out, std::size_t most, std::chrono::milliseconds timeout,
                               std::stop_token stop) {
    BoardImpl& d = Use(impl_);
    const Clock::time_point deadline = detail::DeadlineAfter(timeout);
    detail::StopWake wake(d, stop);
    std::unique_lock<std::mutex> lk(d.m);
    // Returns false when the deadline passes with the queue still empty, which is reported as 0
    // samples. Cancelling arrives as an exception instead.
    if (!d.Await(
            lk, [&] { return !d.samples.empty(); }, deadline, stop))
        return 0;
    std::size_t n = 0;
    while (n < most && !d.samples.empty()) {
        out.push_back(d.samples.front());
        d.samples.pop_front();
        ++n;
    }
    return n;
}

// Hands over one event per call, the oldest, and removes it from the queue that the subscriptions
// also empty.
std::optional<BoardErrorEvent> Board::WaitBoardError(std::chrono::milliseconds timeout, std::stop_token stop) {
    BoardImpl& d = Use(impl_);
    const Clock::time_point deadline = detail::DeadlineAfter(timeout);
    detail::StopWake wake(d, stop);
    std::unique_lock<std::mutex> lk(d.m);
    if (!d.Await(
            lk, [&] { return !d.boardErrors.empty(); }, deadline, stop))
        return std::nullopt;
    BoardErrorEvent e = d.boardErrors.front();
    d.boardErrors.pop_front();
    return e;
}

// ---------------------------------------------------------------- subscriptions

namespace detail {
struct SubscriptionState {
    // Shared with the thread, which may outlive this state when a listener
    // stopped its own subscription (the thread is then detached).
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(true);
    // Declared last and so destroyed first: its destructor asks the thread to stop and joins it
    // while the other member still exists.
    std::jthread thread;
};
}  // namespace detail

Subscription::Subscription() noexcept = default;
Subscription::Subscription(std::unique_ptr<detail::SubscriptionState> state) noexcept : state_(std::move(state)) {}
Subscription::Subscription(Subscription&&) noexcept = default;

// Stop comes before the old state is replaced. Just dropping the state would leave it to the
// jthread destructor, which joins, and a thread assigning to its own subscription from a listener
// cannot join itself.
Subscription& Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        Stop();
        state_ = std::move(other.state_);
    }
    return *this;
}

Subscription::~Subscription() { Stop(); }

// The stop request comes before the join, as the thread would otherwise go on waiting and the join
// with it. After a join or detach the thread is no longer joinable, so a second call, such as the
// destructor's, does nothing more. The state is kept so that Active() can still be asked.
void Subscription::Stop() noexcept {
    if (!state_) return;
    state_->thread.request_stop();
    if (state_->thread.joinable()) {
        if (state_->thread.get_id() == std::this_thread::get_id())
            state_->thread.detach();  // stopped from its own listener: it ends when the listener returns
        else
            state_->thread.join();
    }
}

bool Subscription::Active() const noexcept { return state_ && state_->active->load(); }

Subscription Board::Subscribe(Listener listener) {
    // The thread gets its own share of the board's state, so that state outlives the Board object
    // if the subscription does. The call to Use is there just to refuse a moved-from board before
    // a thread is started.
    std::shared_ptr<BoardImpl> impl = impl_;
    Use(impl);
    auto state = std::make_unique<detail::SubscriptionState>();
    state->thread = std::jthread([impl, active = state->active, listener = std::move(listener)](std::stop_token stop) {
        std::vector<Sample> samples;
        std::vector<BoardErrorEvent> errors;
        BoardImpl& d = *impl;
        // An exception thrown by a callback ends the loop like a port failure and is handed to
        // `failed`. Cancelled is the exception: a stop request or Interrupt ends the thread
        // without calling `failed`.
        try {
            // Tested between batches, so a batch already taken from the queues is delivered to the
            // end even when a stop comes meanwhile.
            while (!stop.stop_requested()) {
                samples.clear();
                errors.clear();
                {
                    // The queues are emptied into local vectors within this block, and the mutex
                    // is released at its end. The listener thus runs without the lock and may call
                    // the board itself.
                    detail::StopWake wake(d, stop);
                    std::unique_lock<std::mutex> lk(d.m);
                    const bool any = d.Await(
                        lk, [&] { return !d.samples.empty() || !d.boardErrors.empty(); },
                        detail::DeadlineAfter(std::chrono::minutes(1)), stop);
                    // The minute has passed with nothing to deliver, which is no error: the loop
                    // simply waits again.
                    if (!any) continue;
                    samples.assign(d.samples.begin(), d.samples.end());
                    d.samples.clear();
                    errors.assign(d.boardErrors.begin(), d.boardErrors.end());
                    d.boardErrors.clear();
                }
                // In the order they came.
                auto e = errors.begin();
                // Merges the two lists by arrival time, an error going before a sample of the same
                // time. With errors at 5 and 12 and samples at 10 and 20, the calls come as 5, 10,
                // 12, 20; errors later than the last sample follow in the loop after this one.
                for (const Sample& sample : samples) {
                    for (; e != errors.end() && e->time <= sample.time; ++e)
                        if (listener.boardError) listener.boardError(*e);
                    if (listener.sample) listener.sample(sample);
                }
                for (; e != errors.end(); ++e)
                    if (listener.boardError) listener.boardError(*e);
            }
        } catch (const Cancelled&) {
        } catch (...) {
            if (listener.failed) listener.failed(std::current_exception());
        }
        // Reached on every way out, after `failed` has returned, so Active() is still true inside
        // that callback.
        active->store(false);
    });
    return Subscription(std::move(state));
}

// ---------------------------------------------------------------- cancelling, tracing

void Board::Interrupt() noexcept {
    if (!impl_) return;
    // The flag is set before the running wait is cancelled, so a wait woken by it already finds
    // the flag. No mutex is taken, since a signal handler could interrupt the very thread that
    // holds it. A negative index means there is no wait to cancel.
    impl_->interrupted.store(true);
    const std::int32_t index = impl_->waitIndex.load();
    if (index >= 0) QacsCancelWait(index);
}

void Board::ClearInterrupt() noexcept {
    if (impl_) impl_->interrupted.store(false);
}

bool Board::Interrupted() const noexcept { return impl_ && impl_->interrupted.load(); }

void Board::SetFrameHook(FrameHook hook) {
    BoardImpl& d = Use(impl_);
    // The hook has a mutex of its own, apart from the board's. It is held through a shared
    // pointer, so a thread with its own copy of the pointer can finish with the old hook while a
    // new one is set. An empty function removes the hook.
    std::lock_guard<std::mutex> lock(d.hookMutex);
    d.hook = hook ? std::make_shared<const FrameHook>(std::move(hook)) : nullptr;
    d.hasHook.store(d.hook != nullptr);
}

Counters Board::Stats() const {
    if (!impl_) return {};
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->counters;
}

// ---------------------------------------------------------------- bridge and line

namespace {

// The board restarted: nothing of the conversation holds, and what it sent
// while starting is dropped.
void Restarted(BoardImpl& d) {
    // The kept state is dropped even when the line is not open; the purge needs an open port.
    // TakePort and GivePort form a pair around the purge, which runs without the board's mutex.
    std::unique_lock<std::mutex> lk(d.m);
    d.Forget();
    d.driven = false;
    if (d.line != BoardImpl::Line::Open) return;
    d.TakePort(lk);
    const detail::Slot slot = d.slot;
    lk.unlock();
    {
        detail::TableLock table;
        // The slot was copied earlier, so it is checked again under the table lock: if the port
        // table changed since, its index may no longer mean this port, and nothing is purged.
        if (table.Intact(slot)) QacsPurgeRx(slot.index);
    }
    lk.lock();
    d.GivePort();
}

void BridgeCall(const std::string& bridge, std::int32_t (*call)(const char*), const char* doing) {
    // A board opened by port name has an empty bridge and ends here with ArgumentError, so its
    // reset methods neither touch a bridge nor forget any state.
    if (bridge.empty() || bridge.size() >= QACS_SERIAL_SIZE)
        throw ArgumentError(std::string(doing) + " needs a bridge serial number of 1 to 15 characters");
    const std::int32_t rc = call(bridge.c_str());
    if (rc != QACS_None) throw detail::Failure("bridge " + bridge, rc, doing);
}

}  // namespace

void Board::HardwareReset() {
    BoardImpl& d = Use(impl_);
    BridgeCall(d.bridge, QacsHardwareReset, "reset the board through");
    // Reached when the bridge call has succeeded; if it throws, the board did not restart as far
    // as is known and the kept state stays.
    Restarted(d);
}

void Board::DefaultBoot() {
    BoardImpl& d = Use(impl_);
    BridgeCall(d.bridge, QacsDeafultBoot, "restart the board in its default boot through");
    Restarted(d);
}

void Board::HardwareReset(const std::string& bridge) {
    BridgeCall(bridge, QacsHardwareReset, "reset the board through");
}

void Board::DefaultBoot(const std::string& bridge) {
    BridgeCall(bridge, QacsDeafultBoot, "restart the board in its default boot through");
}

bool Board::Connected() const noexcept {
    if (!impl_) return false;
    std::lock_guard<std::mutex> lock(impl_->m);
    return impl_->line == BoardImpl::Line::Open;
}

void Board::Reconnect(std::chrono::milliseconds timeout, std::stop_token stop) { Use(impl_).Reconnect(timeout, stop); }

std::vector<std::string> Board::PortNames() {
    std::vector<char> names(std::size_t{QACS_MAX_PORTS} * QACS_NAME_SIZE);
    std::uint32_t count = 0;
    const std::int32_t rc = QacsGetPortNames(&count, names.data());
    if (rc != QACS_None) throw detail::Failure("the serial ports", rc, "list");
    std::vector<std::string> out;
    for (std::uint32_t i = 0; i < count && i < QACS_MAX_PORTS; ++i) {
        const char* entry = names.data() + std::size_t{i} * QACS_NAME_SIZE;
        // Entries lie at fixed distances of QACS_NAME_SIZE. The bounded length also copes with a
        // name that fills its entry without a terminating zero.
        out.emplace_back(entry, strnlen(entry, QACS_NAME_SIZE));
    }
    return out;
}

std::vector<PortInfo> Board::Ports() {
    // Room for a few ports more than counted: one may come between the calls.
    std::uint32_t count = 0;
    std::int32_t rc = QacsGetPortDetails(0, nullptr, &count);
    std::vector<QACS_PORT_DETAIL> records;
    // Asks again while the list outgrows the room. With 5 ports counted there is room for 13; if
    // 14 are then reported, the next try has room for 22. After three tries the loop below takes
    // the records that fit.
    for (int attempt = 0; rc == QACS_None && attempt < 3; ++attempt) {
        records.resize(std::size_t{count} + 8);
        const auto room = static_cast<std::uint32_t>(records.size());
        rc = QacsGetPortDetails(room, records.data(), &count);
        if (rc == QACS_None && count <= room) break;
    }
    if (rc != QACS_None) throw detail::Failure("the serial ports", rc, "list");
    std::vector<PortInfo> out;
    for (std::uint32_t i = 0; i < count && i < records.size(); ++i) {
        const QACS_PORT_DETAIL& r = records[i];
        PortInfo p;
        p.name = r.Name;
        p.opens = r.NameFits != 0;
        p.kind = r.Kind == QACS_PORT_KIND_USB     ? PortInfo::Kind::Usb
                 : r.Kind == QACS_PORT_KIND_OTHER ? PortInfo::Kind::Other
                                                  : PortInfo::Kind::Unknown;
        p.vendorId = r.VendorId;
        p.productId = r.ProductId;
        // 0xFF marks an interface that is not known; the optional then stays empty and does not
        // show 255 as a number.
        if (r.Interface != 0xFF) p.interfaceNumber = r.Interface;
        p.manufacturer = r.Manufacturer;
        p.product = r.Product;
        p.serialNumber = r.SerialNumber;
        p.location = r.Location;
        p.driver = r.Driver;
        p.bridge = r.BridgeSerial;
        p.bridgePort = r.BridgePort != 0;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<BridgeInfo> Board::Bridges() {
    std::vector<char> serials(std::size_t{QACS_MAX_PORTS} * QACS_SERIAL_SIZE);
    std::uint32_t count = 0;
    const std::int32_t rc = QacsGetSerialNumbers(&count, serials.data());
    if (rc != QACS_None) throw detail::Failure("the USB bridges", rc, "list");
    std::vector<BridgeInfo> out;
    for (std::uint32_t i = 0; i < count && i < QACS_MAX_BRIDGES; ++i) {
        const char* entry = serials.data() + std::size_t{i} * QACS_SERIAL_SIZE;
        BridgeInfo b;
        b.serial.assign(entry, strnlen(entry, QACS_SERIAL_SIZE));
        char name[QACS_NAME_SIZE + 1] = {};
        // A bridge without a name to report does not end the listing. QACS_UsbGetConfig is taken
        // as a bridge that has no serial port, leaving the port empty and the code 0; any other
        // failure is kept in `code` for that bridge, and the loop goes on to the next.
        const std::int32_t got = QacsGetVcpPortName(b.serial.c_str(), name);
        if (got == QACS_None)
            b.port = name;
        else if (got != QACS_UsbGetConfig)
            b.code = got;
        out.push_back(std::move(b));
    }
    return out;
}

}  // namespace modelq
