// _modelq: the client library for Python. The package modelq builds its
// enums, result classes and iterators on top of this module; nothing here is
// meant to be used directly.
//
// Waiting: every call that waits for the board runs without the GIL. On the
// main thread SIGINT, SIGTERM and SIGHUP also end the wait when Python has a
// handler for them: a handler of ours, put before Python's, interrupts the
// waiting board (Board::Interrupt is async-signal-safe and ends the wait at
// once) and passes the signal on to Python's handler, which marks it pending.
// Back with the GIL, the call clears the interrupt and runs
// PyErr_CheckSignals, which runs the Python handler: KeyboardInterrupt for
// SIGINT, the package's stop of the motors for SIGTERM and SIGHUP (or
// whatever the program's handler does). Nothing polls: the wait sleeps in the
// kernel until the board answers, its deadline passes or a signal comes.
#include <Python.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <modelq/Board.hpp>
#include <modelq/Step.hpp>

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace py = pybind11;
using namespace pybind11::literals;

namespace {

// ---------------------------------------------------------------- exceptions

// The package's exception classes, handed over by modelq._errors when it is
// imported. Kept for the life of the process.
struct ErrorClasses {
    py::handle error, argument, board, timeout, port, cancelled;
} g_errors;

// The package's function that says a switch of mode (a ModeSwitchWarning),
// handed over by modelq._board when it is imported.
py::handle g_announce;

void Raise(py::handle cls, const py::object& instance) { PyErr_SetObject(cls.ptr(), instance.ptr()); }

std::optional<double> Seconds(std::chrono::milliseconds ms) { return std::chrono::duration<double>(ms).count(); }

void TranslateError(std::exception_ptr failure) {
    if (!g_errors.error) std::rethrow_exception(failure);  // pybind11 reports it as RuntimeError
    try {
        try {
            std::rethrow_exception(failure);
        } catch (const modelq::BoardError& e) {
            Raise(g_errors.board, g_errors.board(e.what(), static_cast<int>(e.Code()), e.Name(), e.Japanese(),
                                                 e.English(), static_cast<int>(e.Request())));
        } catch (const modelq::TimeoutError& e) {
            Raise(g_errors.timeout,
                  g_errors.timeout(e.what(), Seconds(e.Timeout()), e.Port(), static_cast<int>(e.Request())));
        } catch (const modelq::PortError& e) {
            py::object system = e.SystemError() != 0 ? py::object(py::int_(e.SystemError())) : py::none();
            Raise(g_errors.port,
                  g_errors.port(e.what(), system, e.Port(), e.Code(), std::string(modelq::ToString(e.Why()))));
        } catch (const modelq::ArgumentError& e) {
            Raise(g_errors.argument, g_errors.argument(e.what()));
        } catch (const modelq::Cancelled& e) {
            Raise(g_errors.cancelled, g_errors.cancelled(e.what()));
        } catch (const modelq::Error& e) {
            Raise(g_errors.error, g_errors.error(e.what()));
        }
    } catch (py::error_already_set& e) {
        e.restore();  // building the exception failed: that failure is raised
    }
}

void SetErrors(py::object error, py::object argument, py::object board, py::object timeout, py::object port,
               py::object cancelled) {
    // Once per process: the classes stay referenced until it ends.
    for (py::object* cls : {&error, &argument, &board, &timeout, &port, &cancelled})
        if (!PyExceptionClass_Check(cls->ptr())) throw py::type_error("an exception class is needed");
    g_errors = {error.release(),   argument.release(), board.release(),
                timeout.release(), port.release(),     cancelled.release()};
}

// ---------------------------------------------------------------- signals

// The signals that end a wait: Ctrl-C, and the two that end a program from
// outside (kill, a closed terminal).
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// The boards the main thread waits on.
struct WaitingBoards {
    modelq::Board* const* boards;
    std::size_t count;
};
std::atomic<const WaitingBoards*> g_waiting{nullptr};
std::atomic<int> g_inHandler{0};                 // handlers running now (on any thread)
struct sigaction g_previous[NSIG] {};            // the handlers ours stand in for

extern "C" void OnInterrupt(int signal, siginfo_t* info, void* context) {
    const int saved = errno;
    g_inHandler.fetch_add(1);
    if (const WaitingBoards* waiting = g_waiting.load())
        for (std::size_t i = 0; i < waiting->count; ++i) waiting->boards[i]->Interrupt();
    const struct sigaction& previous = g_previous[signal];
    if ((previous.sa_flags & SA_SIGINFO) != 0)
        previous.sa_sigaction(signal, info, context);
    else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN)
        previous.sa_handler(signal);
    g_inHandler.fetch_sub(1);
    errno = saved;
}

bool IsHandler(const struct sigaction& action) {
    return (action.sa_flags & SA_SIGINFO) != 0 || (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

// Puts OnInterrupt before the handler of `signal` that is installed
// (Python's, or the one a later signal.signal() installed instead of ours);
// with SIG_DFL or SIG_IGN the signal keeps doing what it did. Once in place
// it stays: it passes every signal on, so outside a wait nothing changes. One
// system call when it is in place. Main thread, with the GIL.
bool TakeSignal(int signal) {
    struct sigaction current {};
    if (sigaction(signal, nullptr, &current) != 0) return false;
    if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == OnInterrupt) return true;
    if (!IsHandler(current)) return false;
    // An OnInterrupt that was replaced may still be running on another thread
    // (a few instructions from its end); it reads g_previous.
    while (g_inHandler.load() != 0) std::this_thread::yield();
    g_previous[signal] = current;
    struct sigaction ours = current;
    ours.sa_flags = current.sa_flags | SA_SIGINFO;
    ours.sa_sigaction = OnInterrupt;
    return sigaction(signal, &ours, nullptr) == 0;
}

// Whether one of the signals now interrupts a wait.
bool TakeSignals() {
    bool any = false;
    for (int signal : kSignals) any = TakeSignal(signal) || any;
    return any;
}

// While the main thread waits on `boards`, the signals interrupt them. Built
// and ended with the GIL held; the boards outlive it.
class InterruptScope {
public:
    explicit InterruptScope(std::span<modelq::Board* const> boards) : waiting_{boards.data(), boards.size()} {
        // Python runs signal handlers on the main thread only.
        if (!_PyOS_IsMainThread() || !TakeSignals()) return;
        g_waiting.store(&waiting_);
        active_ = true;
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    ~InterruptScope() { End(); }

    void End() noexcept {
        if (!active_) return;
        g_waiting.store(nullptr);
        // A handler that runs on another thread at this moment is a few
        // instructions from its end; the boards must outlive it.
        while (g_inHandler.load() != 0) std::this_thread::yield();
        for (std::size_t i = 0; i < waiting_.count; ++i) waiting_.boards[i]->ClearInterrupt();
        active_ = false;
    }

private:
    WaitingBoards waiting_;
    bool active_ = false;
};

void CheckSignals() {
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
}

// Runs `call` (which waits for the boards) without the GIL, interruptible by
// the signals on the main thread. Signals that came meanwhile are handled before
// the call's result or failure is passed on.
template <class Call>
auto Blocking(std::span<modelq::Board* const> boards, Call&& call) -> decltype(call()) {
    using Result = decltype(call());
    InterruptScope scope(boards);
    CheckSignals();  // a signal that came before the handler was ours
    std::exception_ptr failure;
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    {
        py::gil_scoped_release unlocked;
        try {
            if constexpr (std::is_void_v<Result>)
                call();
            else
                result.emplace(call());
        } catch (...) {
            failure = std::current_exception();
        }
    }
    scope.End();
    CheckSignals();
    if (failure) std::rethrow_exception(failure);
    if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

template <class Call>
auto Blocking(modelq::Board& board, Call&& call) -> decltype(call()) {
    modelq::Board* const one[] = {&board};
    return Blocking(std::span<modelq::Board* const>(one), std::forward<Call>(call));
}

// ---------------------------------------------------------------- enums

// An enum class of the package with its map from code to member, asked for
// the first time a call returns one of its values.
struct EnumClass {
    const char* list;
    py::handle cls, members;
};

// The package's function that gives the enum of a code list (building it
// the first time), handed over by modelq._codes. The enums whose members the
// board's own calls return; each kept for the life of the process.
py::handle g_enumOf;
EnumClass g_mode{"ModeCodeList", {}, {}}, g_error{"ErrorCodeList", {}, {}};

// The member of the enum with this code (or the value that stands for a code
// the list does not have); the plain number before the package is there.
py::object Member(EnumClass& e, int code) {
    if (!e.cls) {
        if (!g_enumOf) return py::int_(code);
        py::object cls = g_enumOf(e.list);
        py::object members = cls.attr("_value2member_map_");
        e.cls = cls.release();
        e.members = members.release();
    }
    const py::int_ key(code);
    if (PyObject* found = PyDict_GetItemWithError(e.members.ptr(), key.ptr()))
        return py::reinterpret_borrow<py::object>(found);
    if (PyErr_Occurred()) throw py::error_already_set();
    return e.cls(key);
}

template <class Enum>
py::object Member(EnumClass& e, Enum code) {
    return Member(e, static_cast<int>(code));
}

void SetEnums(py::object enumOf) {
    if (!PyCallable_Check(enumOf.ptr())) throw py::type_error("a function is needed");
    g_enumOf = enumOf.release();
}

// ---------------------------------------------------------------- conversions

// Seconds from Python as the client's milliseconds; None: no limit.
std::chrono::milliseconds Milliseconds(std::optional<double> seconds, const char* what) {
    if (!seconds) return std::chrono::hours(24 * 365 * 100);
    if (!std::isfinite(*seconds) || *seconds < 0)
        throw modelq::ArgumentError(std::string(what) + " must be a number of seconds of at least 0, or None");
    const double ms = std::ceil(*seconds * 1000.0);
    if (ms > 1e12) return std::chrono::hours(24 * 365 * 100);
    return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

double ToSeconds(modelq::Clock::time_point t) { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

py::tuple CodeTuple(const modelq::Code& c) { return py::make_tuple(c.code, c.name, c.japanese, c.english); }

// The name of the list a parameter takes its codes from; None for a number.
py::object ListName(modelq::CodeList codes) {
    if (codes.empty()) return py::none();
    for (std::string_view name : modelq::CodeListNames())
        if (modelq::Codes(name).data() == codes.data()) return py::str(std::string(name));
    return py::none();
}

py::list Parameters(modelq::ParameterList list) {
    py::list out;
    for (const modelq::Parameter& p : list) {
        auto text = [](std::string_view unit) {
            return unit.empty() ? py::object(py::none()) : py::str(std::string(unit));
        };
        out.append(py::dict("index"_a = p.index, "name"_a = p.name, "text"_a = p.japanese, "text_en"_a = p.english,
                            "codes"_a = ListName(p.codes), "width"_a = p.width, "signed"_a = p.isSigned,
                            "min"_a = p.min, "max"_a = p.max, "unit"_a = text(p.shownUnit),
                            "raw_unit"_a = text(p.rawUnit), "scale"_a = p.scale, "no_limit"_a = p.zeroIsNoLimit));
    }
    return out;
}

const modelq::Parameter& ConfigParameter(std::uint8_t index) {
    const modelq::Parameter* p = modelq::FindParameter(modelq::ConfigParameters(), index);
    if (p == nullptr) throw modelq::ArgumentError("no configuration parameter with index " + std::to_string(index));
    return *p;
}

// The control values: codes as they are, the others in their units.
py::tuple InUnits(const QFMT_PARA_CONTROL_PARAM& values, modelq::ControlValues present, const modelq::Scale& scale) {
    const modelq::ParameterList list = modelq::ControlParameters();
    py::tuple out(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const modelq::Parameter& p = list[i];
        if (!present.Has(static_cast<modelq::ControlParameterIndex>(p.index))) {
            out[i] = py::none();
            continue;
        }
        const std::int64_t raw = modelq::ValueOf(p, values);
        const auto q = modelq::InUnits(p, raw, scale);
        out[i] = q ? py::object(py::float_(q->value)) : py::object(py::int_(raw));
    }
    return out;
}

// The control values as they came, None for those that did not.
py::tuple Raw(const QFMT_PARA_CONTROL_PARAM& values, modelq::ControlValues present) {
    const modelq::ParameterList list = modelq::ControlParameters();
    py::tuple out(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const modelq::Parameter& p = list[i];
        out[i] = present.Has(static_cast<modelq::ControlParameterIndex>(p.index))
                     ? py::object(py::int_(modelq::ValueOf(p, values)))
                     : py::object(py::none());
    }
    return out;
}

modelq::Scale ScaleOf(std::int32_t pulses, std::int32_t intervalMs) {
    modelq::Scale s;
    s.pulsesPerRevolution = pulses;
    s.intervalMs = intervalMs;
    return s;
}

// ---------------------------------------------------------------- the board

// A board as Python holds it: built unopened, so that the Python object is
// whole even when opening fails; then opened once. Closing waits for the
// board (the motor's stop, the periodic replies' end), so it never holds the
// GIL meanwhile.
class PyBoard {
public:
    PyBoard() : switches_(std::make_shared<Switches>()) {}
    PyBoard(const PyBoard&) = delete;
    PyBoard& operator=(const PyBoard&) = delete;
    ~PyBoard() {
        if (!board_) return;
        if (Py_IsInitialized() && PyGILState_Check()) {
            py::gil_scoped_release unlocked;
            board_->Close();
        } else {
            board_->Close();
        }
    }

    void Open(const std::string& port, const std::string& bridge, std::uint32_t baud, std::optional<double> timeout,
              bool switchModes) {
        if (board_) throw modelq::ArgumentError("the board is open already");
        modelq::BoardOptions options;
        options.port = port;
        options.bridge = bridge;
        options.baudRate = baud;
        options.timeout = Milliseconds(timeout, "timeout");
        options.modePolicy = switchModes ? modelq::ModePolicy::Switch : modelq::ModePolicy::Refuse;
        // Switches come on the thread of the call, without the GIL: kept
        // until the call is back, then said (Announce).
        options.onModeSwitch = [switches = switches_](const modelq::ModeSwitch& change) {
            std::lock_guard<std::mutex> lock(switches->mutex);
            switches->list.push_back(change);
        };
        py::gil_scoped_release unlocked;
        board_.emplace(options);
    }

    // Says the switches of mode that the last call made, through the
    // package's function (with the GIL).
    void Announce() {
        std::vector<modelq::ModeSwitch> list;
        {
            std::lock_guard<std::mutex> lock(switches_->mutex);
            list.swap(switches_->list);
        }
        if (!g_announce) return;
        for (const modelq::ModeSwitch& c : list)
            g_announce(c.message, Member(g_mode, c.from), Member(g_mode, c.to), static_cast<int>(c.command),
                       c.stopsMotor);
    }

    bool Opened() const { return board_.has_value(); }

    modelq::Board& board() {
        if (!board_) throw modelq::PortError("(none)", 0, 0, modelq::PortError::Reason::Closed, "use");
        return *board_;
    }

    void Close() {
        if (!board_) return;
        py::gil_scoped_release unlocked;
        board_->Close();
    }

private:
    struct Switches {
        std::mutex mutex;
        std::vector<modelq::ModeSwitch> list;
    };
    std::shared_ptr<Switches> switches_;
    std::optional<modelq::Board> board_;
};

// A call on the board that waits (Blocking), then what it switched said. A
// failure of the call goes before one of saying so.
template <class Call>
auto Waiting(PyBoard& self, Call&& call) -> decltype(call()) {
    modelq::Board& board = self.board();
    using Result = decltype(call());
    std::conditional_t<std::is_void_v<Result>, bool, std::optional<Result>> result{};
    try {
        if constexpr (std::is_void_v<Result>)
            Blocking(board, call);
        else
            result.emplace(Blocking(board, call));
    } catch (...) {
        try {
            self.Announce();
        } catch (py::error_already_set&) {
        }
        throw;
    }
    self.Announce();
    if constexpr (!std::is_void_v<Result>) return std::move(*result);
}

// A call on the board that waits: `call(board)` without the GIL, interruptible.
template <class Call>
auto On(Call call) {
    return [call](PyBoard& self) {
        modelq::Board& b = self.board();
        return Waiting(self, [&] { return call(b); });
    };
}

// Every function's docstring starts with its signature in the form Python's
// inspect reads ("name(self, x)\n--\n\n"): help() shows the signature, stubtest
// checks the stub against it, and pybind11's own (with types such as
// "-> object") is turned off.
// A metric of a step: None where the run does not show it.
py::object Metric(double value) { return std::isnan(value) ? py::none() : py::object(py::float_(value)); }
py::object SampleIndex(std::ptrdiff_t index) { return index < 0 ? py::none() : py::object(py::int_(index)); }

// Board::Step, its response as plain values for the package's Step.
py::dict Step(PyBoard& self, std::int64_t target, std::optional<std::int64_t> start, double before, double duration,
              std::optional<std::uint16_t> periodMs, std::uint8_t values, bool stopAfter, std::int32_t pulses) {
    modelq::Board& b = self.board();
    // Beyond 32 bits no method takes a drive: the library's check says why.
    for (const std::optional<std::int64_t>& v : {std::optional<std::int64_t>(target), start})
        if (v && (*v < INT32_MIN || *v > INT32_MAX)) {
            const modelq::ControlMethod method = Waiting(self, [&] { return b.DriveLimits().method; });
            modelq::CheckDriveValue(method, *v);
        }
    modelq::StepOptions o;
    o.target = static_cast<std::int32_t>(target);
    if (start) o.start = static_cast<std::int32_t>(*start);
    o.before = Milliseconds(before, "before");
    o.duration = Milliseconds(duration, "duration");
    o.values = modelq::ControlValues::FromMask(values);
    o.periodMs = periodMs;
    o.stopAfter = stopAfter;
    const modelq::StepResponse r = Waiting(self, [&] { return b.Step(o); });

    std::int64_t controlPeriod = 1;
    py::dict settings;
    for (const modelq::StepSetting& x : r.settings) {
        settings[py::str(std::string(x.parameter->name))] = x.value;
        if (x.parameter->index == static_cast<std::uint8_t>(modelq::ConfigParameterIndex::ControlPeriod))
            controlPeriod = x.value;
    }
    const modelq::Scale scale = ScaleOf(pulses, static_cast<std::int32_t>(std::max<std::int64_t>(1, controlPeriod)));
    py::list t, y, samples;
    for (const modelq::StepPoint& p : r.points) {
        t.append(p.t);
        y.append(p.value);
        samples.append(py::make_tuple(ToSeconds(p.sample.time), p.sample.sequence,
                                      InUnits(p.sample.values, p.sample.present, scale),
                                      Raw(p.sample.values, p.sample.present)));
    }
    const modelq::StepMetrics& m = r.metrics;
    py::dict metrics("initial"_a = Metric(m.initial), "final"_a = Metric(m.final), "rise_time"_a = Metric(m.riseTime),
                     "rise_start"_a = Metric(m.riseStart), "rise_end"_a = Metric(m.riseEnd),
                     "peak"_a = Metric(m.peak), "overshoot"_a = Metric(m.overshoot),
                     "settling_time"_a = Metric(m.settlingTime),
                     "steady_state_error"_a = Metric(m.steadyStateError),
                     "steady_state_share"_a = Metric(m.steadyStateShare),
                     "initial_sample"_a = SampleIndex(m.initialSample),
                     "rise_start_sample"_a = SampleIndex(m.riseStartSample),
                     "rise_end_sample"_a = SampleIndex(m.riseEndSample), "peak_sample"_a = SampleIndex(m.peakSample),
                     "settled_sample"_a = SampleIndex(m.settledSample),
                     "final_sample"_a = SampleIndex(m.finalSample));
    return py::dict("method"_a = static_cast<int>(r.method), "target"_a = r.target,
                    "start"_a = r.start ? py::object(py::int_(*r.start)) : py::object(py::none()),
                    "unit"_a = std::string(r.unit), "quantity"_a = std::string(r.quantity),
                    "drive_unit"_a = std::string(r.range.shownUnit), "period_ms"_a = r.periodMs, "t"_a = t,
                    "values"_a = y, "samples"_a = samples, "metrics"_a = metrics, "settings"_a = settings,
                    "warning"_a = r.load.warning, "stopped"_a = r.stopped,
                    "scale"_a = py::make_tuple(scale.pulsesPerRevolution, scale.intervalMs));
}

void BindBoard(py::module_& m) {
    using modelq::Board;
    // The calls that need no more than the client library are final here;
    // the package's Board (a subclass) adds the others over the _ ones.
    py::class_<PyBoard>(m, "Board", py::dynamic_attr())
        .def(py::init<>(), "__init__(self)\n--\n\nAn unopened board.")
        .def("_open", &PyBoard::Open, "port"_a, "bridge"_a, "baud"_a, "timeout"_a, "switch_modes"_a,
             "_open(self, port, bridge, baud, timeout, switch_modes)\n--\n\n")
        .def("close", &PyBoard::Close,
             "close(self)\n--\n\n"
             "Stops the motor if this board drove it, stops its periodic replies and closes the port.")
        .def_property_readonly(
            "port", [](PyBoard& s) { return s.board().Port(); },
            "The port name (for a board opened by serial number, its bridge's port).")
        .def_property_readonly(
            "baud", [](PyBoard& s) { return s.board().BaudRate(); }, "The line's rate in bit/s.")
        .def_property_readonly(
            "timeout", [](PyBoard& s) { return *Seconds(s.board().Timeout()); },
            "Seconds that each request waits for its reply.")
        .def(
            "mode", [](PyBoard& s) { return Member(g_mode, Waiting(s, [&] { return s.board().ReadMode(); })); },
            "mode(self)\n--\n\nThe board's mode, a Mode.")
        .def(
            "error",
            [](PyBoard& s) { return Member(g_error, Waiting(s, [&] { return s.board().ReadError(); })); },
            "error(self)\n--\n\nThe board's last error, an ErrorCode; reading clears it.")
        .def("save", On([](Board& b) { b.SaveUserConfig(); }),
             "save(self)\n--\n\nSaves the parameters as the user settings (in Config mode).")
        .def("load", On([](Board& b) { b.LoadUserConfig(); }),
             "load(self)\n--\n\nLoads the saved user settings (in Config mode).")
        .def("defaults", On([](Board& b) { b.LoadDefaults(); }),
             "defaults(self)\n--\n\nLoads the initial settings (in Config mode).")
        .def(
            "stop",
            [](PyBoard& s, bool brake) {
                Board& b = s.board();
                return Waiting(s, [&] { return b.Stop(brake); });
            },
            "brake"_a = false,
            "stop(self, brake=False)\n--\n\n"
            "Stops the motor: running free, or braked. Returns True when the stop was sent; False when the board "
            "is not in Control mode, where the motor does not run: nothing is sent then.")
        .def("clear_encoder", On([](Board& b) { b.ClearEncoder(); }),
             "clear_encoder(self)\n--\n\nClears the encoder counts.")
        .def(
            "stats",
            [](PyBoard& s) {
                const modelq::Counters c = s.board().Stats();
                return py::dict("frames_sent"_a = c.framesSent, "frames_received"_a = c.framesReceived,
                                "replies"_a = c.replies, "late_replies"_a = c.lateReplies,
                                "periodic_frames"_a = c.periodicFrames, "samples"_a = c.samples,
                                "samples_dropped"_a = c.samplesDropped, "partial_periods"_a = c.partialPeriods,
                                "board_errors"_a = c.boardErrors, "board_errors_dropped"_a = c.boardErrorsDropped,
                                "other_frames"_a = c.otherFrames, "bad_frames"_a = c.badFrames,
                                "timeouts"_a = c.timeouts, "line_overruns"_a = c.lineOverruns);
            },
            "stats(self)\n--\n\nCounts of frames and samples since the board was opened, a dict by name.")
        .def("reset", On([](Board& b) { b.HardwareReset(); }),
             "reset(self)\n--\n\n"
             "Resets the board through its bridge's pins (a board opened by serial; about one second).")
        .def("default_boot", On([](Board& b) { b.DefaultBoot(); }),
             "default_boot(self)\n--\n\n"
             "Restarts the board in its default boot through its bridge's pins (about one second).")
        .def(
            "reconnect",
            [](PyBoard& s, std::optional<double> timeout) {
                Board& b = s.board();
                const auto limit = Milliseconds(timeout, "timeout");
                Waiting(s, [&] { b.Reconnect(limit); });
            },
            "timeout"_a = 5.0,
            "reconnect(self, timeout=5.0)\n--\n\n"
            "After a hang-up (PortError): waits up to timeout seconds (None: no limit) until the port can be "
            "opened again and reopens it.")

        .def_property_readonly("_is_open", [](PyBoard& s) { return s.Opened() && s.board().IsOpen(); })
        .def_property_readonly("_opened", &PyBoard::Opened)
        .def_property_readonly("_bridge", [](PyBoard& s) { return s.board().Bridge(); })
        .def(
            "_keep_motor_running_on_close", [](PyBoard& s, bool keep) { s.board().KeepMotorRunningOnClose(keep); },
            "keep"_a, "_keep_motor_running_on_close(self, keep)\n--\n\n")
        .def(
            "_stop_if_driven",
            [](PyBoard& s) {
                Board& b = s.board();
                return Waiting(s, [&] { return b.StopIfDriven(); });
            },
            "_stop_if_driven(self)\n--\n\n")
        .def(
            "_product_info",
            [](PyBoard& s) {
                Board& b = s.board();
                const modelq::ProductInfo i = Waiting(s, [&] { return b.ReadProductInfo(); });
                return py::make_tuple(i.typeName, i.serialNumber, i.hardwareText, i.firmwareText);
            },
            "_product_info(self)\n--\n\n")
        .def(
            "_set_mode",
            [](PyBoard& s, std::uint8_t mode) {
                Board& b = s.board();
                return Member(g_mode, Waiting(s, [&] { return b.SetMode(static_cast<modelq::Mode>(mode)); }));
            },
            "mode"_a, "_set_mode(self, mode)\n--\n\n")
        .def(
            "_read_parameter",
            [](PyBoard& s, std::uint8_t index) {
                Board& b = s.board();
                const modelq::Parameter& p = ConfigParameter(index);
                return Waiting(s, [&] { return b.ReadParameter(p); });
            },
            "index"_a, "_read_parameter(self, index)\n--\n\n")
        .def(
            "_write_parameter",
            [](PyBoard& s, std::uint8_t index, std::int64_t value, bool raw) {
                Board& b = s.board();
                const modelq::Parameter& p = ConfigParameter(index);
                return Waiting(s, [&] { return raw ? b.WriteParameterRaw(p, value) : b.WriteParameter(p, value); });
            },
            "index"_a, "value"_a, "raw"_a, "_write_parameter(self, index, value, raw)\n--\n\n")
        .def(
            "_drive",
            [](PyBoard& s, std::int64_t value) -> std::optional<std::int32_t> {
                Board& b = s.board();
                // Beyond 32 bits no method takes it: the library's check says why.
                if (value < INT32_MIN || value > INT32_MAX) {
                    const modelq::ControlMethod method = Waiting(s, [&] { return b.DriveLimits().method; });
                    modelq::CheckDriveValue(method, value);
                }
                return Waiting(s, [&] { return b.Drive(static_cast<std::int32_t>(value)); });
            },
            "value"_a, "_drive(self, value)\n--\n\n")
        .def(
            "_read_config",
            [](PyBoard& s) {
                Board& b = s.board();
                const QFMT_PARA_CONFIG_PARAM config = Waiting(s, [&] { return b.ReadConfig(); });
                py::list out;
                for (const modelq::Parameter& p : modelq::ConfigParameters())
                    out.append(py::make_tuple(p.index, modelq::ValueOf(p, config)));
                return out;
            },
            "_read_config(self)\n--\n\n")
        .def(
            "_echo",
            [](PyBoard& s, const py::bytes& data) {
                Board& b = s.board();
                const std::string in = data;
                const std::vector<std::uint8_t> bytes(in.begin(), in.end());
                const std::vector<std::uint8_t> got = Waiting(s, [&] { return b.Echo(bytes); });
                return py::bytes(reinterpret_cast<const char*>(got.data()), got.size());
            },
            "data"_a, "_echo(self, data)\n--\n\n")
        .def(
            "_blink",
            [](PyBoard& s, std::int16_t period) {
                Board& b = s.board();
                return Waiting(s, [&] { return b.Blink(period); });
            },
            "period"_a, "_blink(self, period)\n--\n\n")
        .def(
            "_read_control_values",
            [](PyBoard& s, std::int32_t pulses, std::int32_t intervalMs) {
                Board& b = s.board();
                const QFMT_PARA_CONTROL_PARAM values = Waiting(s, [&] { return b.ReadControlValues(); });
                return py::make_tuple(InUnits(values, modelq::kAllControlValues, ScaleOf(pulses, intervalMs)),
                                      Raw(values, modelq::kAllControlValues));
            },
            "pulses"_a, "interval_ms"_a, "_read_control_values(self, pulses, interval_ms)\n--\n\n")
        .def(
            "_start_periodic",
            [](PyBoard& s, std::uint8_t values, std::optional<std::uint16_t> periodMs) {
                Board& b = s.board();
                const modelq::LineLoad load =
                    Waiting(s, [&] { return b.StartPeriodic(modelq::ControlValues::FromMask(values), periodMs); });
                return py::make_tuple(load.periodMs, load.warning);
            },
            "values"_a, "period_ms"_a, "_start_periodic(self, values, period_ms)\n--\n\n")
        .def("_stop_periodic", On([](Board& b) { b.StopPeriodic(); }), "_stop_periodic(self)\n--\n\n")
        .def_property_readonly("_periodic_values", [](PyBoard& s) { return s.board().PeriodicValues().Mask(); })
        .def(
            "_wait_samples",
            [](PyBoard& s, std::size_t most, std::optional<double> timeout, std::int32_t pulses,
               std::int32_t intervalMs) {
                Board& b = s.board();
                const auto limit = Milliseconds(timeout, "timeout");
                std::vector<modelq::Sample> samples;
                samples.reserve(std::min<std::size_t>(most, 4096));
                Waiting(s, [&] { return b.WaitSamples(samples, most, limit); });
                const modelq::Scale scale = ScaleOf(pulses, intervalMs);
                py::list out;
                for (const modelq::Sample& x : samples)
                    out.append(py::make_tuple(ToSeconds(x.time), x.sequence, InUnits(x.values, x.present, scale),
                                              Raw(x.values, x.present)));
                return out;
            },
            "most"_a, "timeout"_a, "pulses"_a, "interval_ms"_a,
            "_wait_samples(self, most, timeout, pulses, interval_ms)\n--\n\n")
        .def("_step", &Step, "target"_a, "start"_a, "before"_a, "duration"_a, "period_ms"_a, "values"_a,
             "stop_after"_a, "pulses"_a,
             "_step(self, target, start, before, duration, period_ms, values, stop_after, pulses)\n--\n\n");
}

}  // namespace

PYBIND11_MODULE(_modelq, m) {
    py::options options;
    options.disable_function_signatures();  // each docstring starts with its own (BindBoard)
    m.doc() = "The ModelQ client library (private to the package modelq).";
    m.attr("__version__") = MODELQ_VERSION;
    py::register_exception_translator(TranslateError);
    m.def("_set_enums", &SetEnums, "enum_of"_a, "_set_enums(enum_of)\n--\n\n");
    m.def("_set_errors", &SetErrors, "error"_a, "argument"_a, "board"_a, "timeout"_a, "port"_a, "cancelled"_a,
          "_set_errors(error, argument, board, timeout, port, cancelled)\n--\n\n");
    m.def(
        "_set_announce", [](py::object announce) { g_announce = announce.release(); }, "announce"_a,
        "_set_announce(announce)\n--\n\n");

    m.def(
        "code_lists",
        [] {
            py::list out;
            for (std::string_view name : modelq::CodeListNames()) {
                py::list codes;
                for (const modelq::Code& c : modelq::Codes(name)) codes.append(CodeTuple(c));
                out.append(py::make_tuple(std::string(name), codes));
            }
            return out;
        },
        "code_lists()\n--\n\nThe code lists: (name, [(code, constant name, Japanese, English), ...]).");
    m.def(
        "find_code",
        [](const std::string& list, const std::string& nameOrText) -> std::optional<int> {
            const modelq::Code* c = modelq::Find(modelq::Codes(list), nameOrText);
            if (c == nullptr) return std::nullopt;
            return c->code;
        },
        "list"_a, "name_or_text"_a,
        "find_code(list, name_or_text)\n--\n\nThe code of the list with this constant name (any case) or text; "
        "None when there is none.");
    m.def(
        "config_parameters", [] { return Parameters(modelq::ConfigParameters()); },
        "config_parameters()\n--\n\nThe configuration parameters, a dict of each one's fields.");
    m.def(
        "format_value",
        [](bool control, std::uint8_t index, std::int64_t raw, bool japanese, std::int32_t pulses,
           std::int32_t intervalMs) {
            const modelq::Parameter* p =
                modelq::FindParameter(control ? modelq::ControlParameters() : modelq::ConfigParameters(), index);
            if (p == nullptr) throw modelq::ArgumentError("no parameter with index " + std::to_string(index));
            return modelq::FormatValue(*p, raw, japanese ? modelq::Language::Japanese : modelq::Language::English,
                                       ScaleOf(pulses, intervalMs));
        },
        "control"_a, "index"_a, "raw"_a, "japanese"_a, "pulses"_a, "interval_ms"_a,
        "format_value(control, index, raw, japanese, pulses, interval_ms)\n--\n\n"
        "A raw value of a parameter as text in its unit.");
    m.def(
        "control_parameters", [] { return Parameters(modelq::ControlParameters()); },
        "control_parameters()\n--\n\nThe control values, a dict of each one's fields.");
    m.def(
        "port_names",
        [] {
            py::gil_scoped_release unlocked;
            return modelq::Board::PortNames();
        },
        "port_names()\n--\n\nThe names of the serial ports the system lists.");
    m.def(
        "bridges",
        [] {
            std::vector<modelq::BridgeInfo> bridges;
            {
                py::gil_scoped_release unlocked;
                bridges = modelq::Board::Bridges();
            }
            py::list out;
            for (const modelq::BridgeInfo& b : bridges) out.append(py::make_tuple(b.serial, b.port));
            return out;
        },
        "bridges()\n--\n\nThe USB bridges: (serial number, port name or '').");
    BindBoard(m);
    // The status of each board, with every request of every board under way
    // at once: ControlPeriod (for the units) and the six control values.
    m.def(
        "_status_all",
        [](const std::vector<PyBoard*>& pyBoards, const std::vector<std::int32_t>& pulses) {
            if (pulses.size() != pyBoards.size()) throw modelq::ArgumentError("one pulse count per board");
            std::vector<modelq::Board*> boards;
            for (PyBoard* b : pyBoards) {
                if (b == nullptr) throw modelq::ArgumentError("a board is needed, not None");
                boards.push_back(&b->board());
            }
            const modelq::Parameter& period = modelq::ParameterOf(modelq::ConfigParameterIndex::ControlPeriod);
            modelq::Record request;
            QfmtInitDataFormat(&request);
            request.Command = static_cast<std::uint8_t>(modelq::Command::ConfigGet);
            request.Index = period.index;
            std::vector<QFMT_PARA_CONTROL_PARAM> values;
            std::vector<std::int32_t> intervals;
            Blocking(boards, [&] {
                std::vector<modelq::PendingReply> periods;
                for (modelq::Board* b : boards) periods.push_back(b->Start(request));
                values = modelq::ReadControlValues(boards);
                for (modelq::PendingReply& p : periods)
                    intervals.push_back(static_cast<std::int32_t>(modelq::ValueOf(period, p.Get().Config)));
            });
            py::list out;
            for (std::size_t i = 0; i < boards.size(); ++i)
                out.append(py::make_tuple(InUnits(values[i], modelq::kAllControlValues, ScaleOf(pulses[i], intervals[i])),
                                          Raw(values[i], modelq::kAllControlValues), intervals[i]));
            return out;
        },
        "boards"_a, "pulses"_a);
}
