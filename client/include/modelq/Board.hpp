// A ModelQ board on a serial port or behind a USB bridge: requests with their
// replies, typed commands, periodic replies as samples, cancellable waits.
//
//     modelq::Board board({.port = "ttyUSB0"});
//     std::cout << board.ReadProductInfo().typeName << "\n";
//
// Every call may come from any thread; several boards may be used at once.
// Codes are the typed names of <modelq/Names.hpp> (modelq::Mode::Control,
// modelq::ControlParameterIndex::Output, ...); their names, texts and units
// are in <modelq/Codes.hpp>.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include <qfmt.h>

#include "modelq/Codes.hpp"
#include "modelq/Error.hpp"
#include "modelq/Export.hpp"

namespace modelq {

struct StepOptions;   // <modelq/Step.hpp>
struct StepResponse;  //

namespace detail {
struct BoardImpl;
struct PendingState;
struct SubscriptionState;
}  // namespace detail

using Clock = std::chrono::steady_clock;
// One decoded command or reply (libqfmt's record).
using Record = QFMT_PARA_DATA_FORMAT;

// Motor output at full duty, in tenths of a percent: a motor output (Drive)
// runs from -kFullDuty, full reverse, to kFullDuty, full forward.
inline constexpr std::int32_t kFullDuty = 1000;

// Every control value, as periodic replies start them.
inline constexpr ControlValues kAllControlValues = ControlValues::All();

// What the library does with a command that the board's current mode does
// not take (settings change in Config mode, the motor runs in Control mode).
enum class ModePolicy : std::uint8_t {
    Switch,  // switch the board to the mode the command needs, announce it, then send the command
    Refuse,  // ArgumentError before anything is sent, naming the mode to choose
};

// A switch of mode that the library made for a command (ModePolicy::Switch).
struct ModeSwitch {
    Mode from;
    Mode to;
    Command command;  // the command that needed it
    // It left Control mode while this board drove the motor: the board stopped the motor.
    bool stopsMotor = false;
    // For people, in English: "switched the board from Control to Config mode for ConfigSet (Change
    // setting); leaving Control mode stops the motor". Every front door shows this text.
    std::string message{};
};
// Called on the thread of the call that switched, after the switch and before the command.
using ModeSwitchHook = std::function<void(const ModeSwitch&)>;

struct BoardOptions {
    std::string port{};    // the port: a name (ttyUSB0, ttyUSB10, pts/3, COM3) or a path (/dev/ttyUSB0, a
                           // /dev/serial/by-id/ link; on Windows \\.\COM12), or
    std::string bridge{};  // the serial number of the USB bridge the board is behind
    std::uint32_t baudRate = 115200;
    std::chrono::milliseconds timeout{500};  // for each request unless the call says otherwise
    // Samples kept until taken; beyond that the oldest go, counted as dropped.
    std::size_t sampleCapacity = 10000;
    ModePolicy modePolicy = ModePolicy::Switch;
    ModeSwitchHook onModeSwitch{};  // every switch the library makes; none: not announced
};

// Per call: a time-out other than the board's, and a stop token that ends
// the call's waiting with Cancelled.
struct CallOptions {
    std::optional<std::chrono::milliseconds> timeout{};
    std::stop_token stop{};
};

struct ProductInfo {
    std::string typeName{};      // last 4 characters of the model name
    std::string serialNumber{};  // 4 characters
    std::uint32_t hardwareVersion = 0;
    std::uint32_t firmwareVersion = 0;
    std::string hardwareText{};  // "1.0.0"
    std::string firmwareText{};
};

// One period of periodic replies: the control values that came, in one record.
struct Sample {
    Clock::time_point time;  // arrival of its last frame
    std::uint64_t sequence;  // 1, 2, ... since the board was opened
    ControlValues present;   // the values that came, in `values`
    QFMT_PARA_CONTROL_PARAM values;
    bool Has(ControlParameterIndex value) const noexcept { return present.Has(value); }
};

// An error reply that the board sent with no request waiting for it (for
// example every ErrorPeriod ms with ErrorMode Periodic).
struct BoardErrorEvent {
    Clock::time_point time;
    std::uint8_t id;
    ErrorCode code;
};

// What periodic replies ask of the line.
struct LineLoad {
    std::uint16_t periodMs = 0;
    ControlValues values{};
    std::uint32_t bytesPerPeriod = 0;  // their frames
    std::uint64_t bitsPerSecond = 0;   // with start and stop bits
    std::uint32_t lineBitsPerSecond = 0;
    bool fits = true;
    std::string warning{};  // when it does not fit; empty on a pseudo-terminal, which has no rate
};

// A frame sent or received, for tracing.
struct FrameEvent {
    enum class Kind { Sent, Received, Refused };  // Refused: bad checksum, length or payload
    Kind kind;
    Clock::time_point time;
    std::uint8_t id;
    std::array<std::uint8_t, QFMT_MAX_FRAME> bytes;  // the frame as on the wire (Sent, Received)
    std::uint8_t size;
    Record data;  // decoded (Sent, Received)
};
// Called on the thread that sent or received the frame; it must not call the board.
using FrameHook = std::function<void(const FrameEvent&)>;

struct Counters {
    std::uint64_t framesSent = 0;
    std::uint64_t framesReceived = 0;  // well-formed frames, whatever they are
    std::uint64_t replies = 0;         // taken as the reply of a request
    std::uint64_t lateReplies = 0;     // replies to requests that had given up
    std::uint64_t periodicFrames = 0;  // periodic replies (ControlGet replies nobody asked for)
    std::uint64_t samples = 0;
    std::uint64_t samplesDropped = 0;  // queued samples nobody took in time
    // Periods while periodic replies start, which carry only the values
    // started before them: dropped, the first sample is the first period with all.
    std::uint64_t partialPeriods = 0;
    std::uint64_t boardErrors = 0;         // error replies nobody asked for
    std::uint64_t boardErrorsDropped = 0;  // queued error events nobody took in time
    std::uint64_t otherFrames = 0;         // any other frame nobody asked for
    std::uint64_t badFrames = 0;           // checksum, length or payload refused, or an echo of another length
    std::uint64_t timeouts = 0;
    // Times the port said that bytes were lost before they were read (its
    // overrun flags, asked for by the waits that take samples).
    std::uint64_t lineOverruns = 0;
};

// What a subscription calls, on its own thread, in the order things arrived.
struct Listener {
    std::function<void(const Sample&)> sample{};
    std::function<void(const BoardErrorEvent&)> boardError{};
    // The port failed (or the board closed): the subscription ends.
    std::function<void(std::exception_ptr)> failed{};
};

// A thread that hands a board's samples and error events to a Listener until
// it is stopped or destroyed (either ends it within 10 ms).
class MODELQ_CLIENT_API Subscription {
public:
    Subscription() noexcept;
    ~Subscription();
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    void Stop() noexcept;
    bool Active() const noexcept;

private:
    friend class Board;
    explicit Subscription(std::unique_ptr<detail::SubscriptionState> state) noexcept;
    std::unique_ptr<detail::SubscriptionState> state_;
};

struct BridgeInfo {
    std::string serial{};
    std::string port{};     // empty when the bridge has no serial port
    std::int32_t code = 0;  // the libqacs code when its port could not be asked for
};

// What the system knows about a serial port.
struct PortInfo {
    enum class Kind { Unknown, Usb, Other };  // Other: not on USB (a UART on the mainboard, PCI, ...)
    std::string name{};                       // as BoardOptions::port takes it
    // Whether BoardOptions::port opens it by this name: every listed port,
    // ttyUSB10 too (a name too long for QacsOpen opens through QacsOpenPath).
    bool opens = true;
    Kind kind = Kind::Unknown;
    std::uint16_t vendorId = 0;  // USB IDs; 0: not known
    std::uint16_t productId = 0;
    std::optional<std::uint8_t> interfaceNumber{};          // the port's USB interface
    std::string manufacturer{}, product{}, serialNumber{};  // the USB device's strings; empty: not known
    std::string location{};   // where the system places the device: 1-1.2:1.0, 00:01, \Device\VCP0
    std::string driver{};     // ftdi_sio, cdc_acm, serial
    std::string bridge{};     // serial number of the bridge the port belongs to; empty: none
    bool bridgePort = false;  // the port that BoardOptions::bridge opens for `bridge`
};

// A request that was sent and whose reply is not taken yet (Board::Start):
// its reply comes while the caller does other things, and WaitAll or WaitAny
// wait for the replies of several at once, on one board or on many. A
// PendingReply is used by one thread at a time; several of one board may be
// under way at once. It keeps its board's line, not the Board: a board closed
// meanwhile makes Get throw PortError.
class MODELQ_CLIENT_API PendingReply {
public:
    PendingReply() noexcept;
    // A reply not taken is given up: when it comes it counts as late.
    ~PendingReply();
    PendingReply(PendingReply&&) noexcept;
    PendingReply& operator=(PendingReply&&) noexcept;

    // It holds a request: not made empty, moved from or taken by Get.
    bool Valid() const noexcept;
    // True when Get would not wait: the reply came, or the request's
    // deadline passed, its wait was cancelled (its stop token, Interrupt) or
    // its line failed. Takes the frames its port holds, without waiting;
    // false for an empty one.
    bool Ready();
    // The reply, waiting for it until the request's deadline; throws what
    // Request throws (BoardError, TimeoutError, PortError, Cancelled), and
    // after a ModeRun refusal tries once more as Request does. Takes the
    // request: afterwards Valid() is false. PortError for an empty one.
    Record Get();

private:
    friend class Board;
    friend MODELQ_CLIENT_API void WaitAll(std::span<PendingReply> pending, std::stop_token stop);
    friend MODELQ_CLIENT_API std::size_t WaitAny(std::span<PendingReply> pending, std::stop_token stop);
    explicit PendingReply(std::unique_ptr<detail::PendingState> state) noexcept;
    std::unique_ptr<detail::PendingState> state_;
};

// Waits until every request of `pending` (the empty ones passed over) is
// Ready; their Get then takes each reply or failure without waiting. A
// request's own deadline, stop token and Interrupt end its wait as they
// would end Get's; `stop` ends the whole wait with Cancelled and leaves the
// requests under way. Replies of one board that come while another is
// waited for are taken when its turn comes.
MODELQ_CLIENT_API void WaitAll(std::span<PendingReply> pending, std::stop_token stop = {});
// Waits until one request of `pending` is Ready and returns its index (when
// several are, the lowest of those found). The boards are looked at in turn, each waited on
// for at most 1 ms while none is ready, so a reply is seen within about that
// of its arrival. ArgumentError when `pending` holds no request; `stop` as
// for WaitAll.
MODELQ_CLIENT_API std::size_t WaitAny(std::span<PendingReply> pending, std::stop_token stop = {});

class Board;
// Every control value of each board, with all the requests of all the boards
// under way at once: about one round trip's time, however many boards. Once
// every reply is taken, throws the failure of the first board (in the order
// given) that failed.
MODELQ_CLIENT_API std::vector<QFMT_PARA_CONTROL_PARAM> ReadControlValues(std::span<Board* const> boards,
                                                                         const CallOptions& call = {});

class MODELQ_CLIENT_API Board {
public:
    // Opens the board's port (by name, or the port of the bridge with that
    // serial number; one of the two). Throws ArgumentError or PortError.
    explicit Board(BoardOptions options);
    // Stops the motor if this board drove it (unless KeepMotorRunningOnClose),
    // stops the periodic replies it started, and closes the port.
    ~Board();
    Board(Board&&) noexcept;
    Board& operator=(Board&&) noexcept;
    Board(const Board&) = delete;
    Board& operator=(const Board&) = delete;

    void Close() noexcept;
    bool IsOpen() const noexcept;
    // The port's own name as it was opened: ttyUSB0 for /dev/ttyUSB0 or its
    // by-id link, the bridge's port for a board opened by its bridge.
    std::string Port() const;
    const std::string& Bridge() const noexcept;
    std::uint32_t BaudRate() const noexcept;
    std::chrono::milliseconds Timeout() const noexcept;

    // ------------------------------------------------------ request and reply

    // Sends the command with the next frame ID and waits for the reply with
    // that ID and the reply code (or the error reply): returns the reply.
    // Throws BoardError, TimeoutError, PortError, Cancelled; ArgumentError for
    // a record that does not pass the checks of every request (nothing sent):
    // it encodes; a motor output within the drive range of the board's
    // ControlMethod; a mode that can be chosen; a setting within its field
    // and, when coded, one of its codes; a known index and a value 0 or 1 for
    // ReplyStart and MotorStop. The mode policy applies to it like to every
    // typed call.
    Record Request(const Record& request, const CallOptions& call = {});
    // Sends the command without waiting (for commands the board carries out
    // without a reply); the same checks.
    void Send(const Record& request);
    // Request in two halves: checks, applies the mode policy (a switch of
    // mode, when needed, waits for its own reply first) and sends the
    // command, then returns without waiting for the reply; its deadline runs
    // from now. Throws what Request throws before anything is sent. Several
    // boards' requests under way at once are waited for with WaitAll or WaitAny.
    PendingReply Start(const Record& request, const CallOptions& call = {});

    // What the board does with a command its mode does not take (BoardOptions::modePolicy).
    void SetModePolicy(ModePolicy policy) noexcept;
    ModePolicy GetModePolicy() const noexcept;
    // Every switch the library makes from now on goes to `hook` (none: not announced).
    void SetModeSwitchHook(ModeSwitchHook hook);

    // ------------------------------------------------------ typed commands

    ProductInfo ReadProductInfo(const CallOptions& call = {});
    Mode ReadMode(const CallOptions& call = {});
    Mode SetMode(Mode mode, const CallOptions& call = {});  // returns the mode the board reports
    ErrorCode ReadError(const CallOptions& call = {});      // the board's last error; reading clears it

    // A configuration parameter (ConfigParameters()); by name or index too.
    std::int64_t ReadParameter(const Parameter& parameter, const CallOptions& call = {});
    std::int64_t ReadParameter(ConfigParameterIndex index, const CallOptions& call = {});
    std::int64_t ReadParameter(std::string_view nameOrIndex, const CallOptions& call = {});
    // Sets it; the value must fit the field and, for a coded parameter, be
    // one of its codes (else ArgumentError, nothing sent). Returns the value
    // the board reports. Needs Config mode (the mode policy applies).
    std::int64_t WriteParameter(const Parameter& parameter, std::int64_t value, const CallOptions& call = {});
    std::int64_t WriteParameter(ConfigParameterIndex index, std::int64_t value, const CallOptions& call = {});
    std::int64_t WriteParameter(std::string_view nameOrIndex, std::int64_t value, const CallOptions& call = {});
    // The same with any value that fits the field, a code of no list
    // included: for values read from a board and written back as they were.
    std::int64_t WriteParameterRaw(const Parameter& parameter, std::int64_t value, const CallOptions& call = {});
    // All 21, one request each.
    QFMT_PARA_CONFIG_PARAM ReadConfig(const CallOptions& call = {});
    void SaveUserConfig(const CallOptions& call = {});
    void LoadUserConfig(const CallOptions& call = {});
    void LoadDefaults(const CallOptions& call = {});

    // False in the reply modes None and GetOnly, where the board carries out
    // motor commands without a reply (ReplyMode, read once and kept).
    bool AnswersMotorCommands(const CallOptions& call = {});
    // The drive range of the control method the board is set to
    // (ControlMethod, read once and kept like ReplyMode). ArgumentError for a
    // method this library does not know.
    DriveRange DriveLimits(const CallOptions& call = {});
    // Motor output, within DriveLimits() (in OpenLoop tenths of a percent of
    // full duty); the value the board applied, or none when it does not
    // answer motor commands. Needs Control mode (the mode policy applies).
    std::optional<std::int32_t> Drive(std::int32_t value, const CallOptions& call = {});
    // Stops the motor: running free, or braked. Outside Control mode the
    // motor does not run (the board stops it when it leaves Control mode), so
    // nothing is sent and the result is false; true when the stop was sent.
    bool Stop(bool brake = false, const CallOptions& call = {});
    // A board that sent a motor command (Drive, Request, Send, ...) stops its
    // motor when it is closed, unless told to keep it running.
    void KeepMotorRunningOnClose(bool keep = true) noexcept;
    // Stops the motor as closing would, and leaves the board open: when this
    // board sent a motor command and was not told to keep it running. True
    // when the stop was sent.
    bool StopIfDriven(const CallOptions& call = {});
    void ClearEncoder(const CallOptions& call = {});
    std::vector<std::uint8_t> Echo(std::span<const std::uint8_t> bytes, const CallOptions& call = {});  // 0 to 6
    std::int16_t Blink(std::int16_t period, const CallOptions& call = {});

    // A control value (ControlParameters()), and all of them at once (the
    // requests under way together).
    std::int64_t ReadControl(ControlParameterIndex index, const CallOptions& call = {});
    QFMT_PARA_CONTROL_PARAM ReadControlValues(const CallOptions& call = {});

    // ------------------------------------------------------ periodic replies

    // Starts periodic replies of the control values in `values`, every
    // `periodMs` (ReplyPeriod) when given. A new ReplyPeriod is a setting
    // (Config mode) and the replies come in Control mode: the mode policy
    // applies to both. Returns what the replies ask of the line.
    LineLoad StartPeriodic(ControlValues values, std::optional<std::uint16_t> periodMs = {},
                           const CallOptions& call = {});
    // Stops the periodic replies this board started.
    void StopPeriodic(const CallOptions& call = {});
    ControlValues PeriodicValues() const noexcept;
    // The oldest sample not yet taken, waiting up to `timeout`; none when
    // none came. Every wait for samples or board errors first takes what the
    // port holds (a time-out of 0 takes every frame that has arrived), then
    // looks at the time; while nobody waits, nothing reads the port.
    std::optional<Sample> WaitSample(std::chrono::milliseconds timeout, std::stop_token stop = {});
    // Appends up to `most` samples to `out`, waiting up to `timeout` for the
    // first; returns how many (with a time-out of 0, those that have arrived).
    std::size_t WaitSamples(std::vector<Sample>& out, std::size_t most, std::chrono::milliseconds timeout,
                            std::stop_token stop = {});
    std::optional<BoardErrorEvent> WaitBoardError(std::chrono::milliseconds timeout, std::stop_token stop = {});
    // Hands samples and error events to `listener` on a thread of its own.
    Subscription Subscribe(Listener listener);

    // A step response (<modelq/Step.hpp>): checks the start and the target
    // against DriveLimits() before anything is sent, starts the periodic
    // replies (the mode policy applies), drives the start and holds it for
    // `before`, drives the target and takes the samples for `duration`, then
    // stops the motor (stopAfter) and the replies it started. The samples of
    // the step are those after the board's reply to the target's
    // MotorControl. Every sample the board makes meanwhile is the step's.
    StepResponse Step(const StepOptions& options, const CallOptions& call = {});
    // Step's checks, which it makes first: the options, the start and the
    // target within DriveLimits() and, in OpenLoop, within the duty limits
    // (PositiveMax, NegativeMax; a raw 0 is no limit). Sends only reads of
    // the board's settings; throws ArgumentError. For a caller that must
    // refuse a step before it starts anything of its own.
    void CheckStep(const StepOptions& options, const CallOptions& call = {});

    // ------------------------------------------------------ cancelling

    // Ends every wait of this board, now or later, with Cancelled until
    // ClearInterrupt; requests are refused before anything is sent. Safe in
    // a signal handler.
    void Interrupt() noexcept;
    void ClearInterrupt() noexcept;
    bool Interrupted() const noexcept;

    // ------------------------------------------------------ tracing

    void SetFrameHook(FrameHook hook);
    Counters Stats() const;

    // ------------------------------------------------------ bridge and line

    // Reset and default boot through the bridge's pins (a board opened by
    // bridge serial number only); each takes about one second. The board
    // starts afresh: nothing of the conversation before holds.
    void HardwareReset();
    void DefaultBoot();
    // The same for a bridge whose board is not open here. Throw PortError.
    static void HardwareReset(const std::string& bridge);
    static void DefaultBoot(const std::string& bridge);
    // False once the line failed (a bridge unplugged, read fault) until Reconnect.
    bool Connected() const noexcept;
    // Waits up to `timeout` until the port can be opened again (for a bridge:
    // on whatever port it then has) and reopens it. Sends nothing.
    void Reconnect(std::chrono::milliseconds timeout, std::stop_token stop = {});

    // The serial ports that the system lists (ttyUSB10 too), and the
    // attached bridges with their ports. Throw PortError when the list cannot be read.
    static std::vector<std::string> PortNames();
    static std::vector<BridgeInfo> Bridges();
    // Every port the system lists, with what it knows about each (docs/ports.md, port details).
    static std::vector<PortInfo> Ports();

private:
    std::shared_ptr<detail::BoardImpl> impl_;
};

// The line load of periodic replies of `values` every `periodMs` at `baud`.
MODELQ_CLIENT_API LineLoad PeriodicLoad(ControlValues values, std::uint16_t periodMs, std::uint32_t baud);

}  // namespace modelq
