// The board's one thread: every board operation of the server runs on it, in
// order, between the waits for periodic replies. It also keeps the motor safe:
// the dead-man stop, the step capture that STOP pre-empts, the stop at the end.
#pragma once

#include "modelq/serve/BoardLink.hpp"
#include "modelq/serve/Server.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace modelq::serve {

// A request the server turns down, with the HTTP status to answer.
class Refused : public Error {
public:
    Refused(int status, const std::string& message, std::string kind = "refused")
        : Error(message), status_(status), kind_(std::move(kind)) {}
    int Status() const { return status_; }
    const std::string& Kind() const { return kind_; }  // of the error's JSON: "refused", "lost"

private:
    int status_;
    std::string kind_;
};

using Notes = std::vector<std::string>;

// What the page shows of the server's state.
struct Status {
    std::optional<Code> mode;  // nothing until known
    bool driven = false;       // output not 0, or a step running
    std::int32_t output = 0;   // last output asked for
    std::string outputText;    // it as text, in its unit
    bool sampling = false;     // periodic replies on
    bool stepping = false;
    int subscribers = 0;
    std::string problem;  // why there are no samples, or what failed last
    std::string event;    // the last thing the server did on its own (dead-man stop, ...)
    std::string lost;     // why the board is away ("hung up"); "" while it is there
    std::uint64_t eventSeq = 0;
    bool operator==(const Status&) const = default;
};

// Samples for the streams, numbered from 0, and the status, with one wake-up
// for both. Keeps the last `capacity` samples; a reader that falls further
// behind is told how many it lost.
class Feed {
public:
    explicit Feed(std::size_t capacity);

    // The samples, and the texts of the control values of the last of them.
    void Append(const std::vector<Sample>& samples, std::vector<std::string> lastTexts = {});
    void Publish(const Status& status);
    void Close();  // for good
    // Called, on the thread that changed the feed, after every change.
    void SetListener(std::function<void()> changed);

    struct News {
        std::vector<Sample> samples;
        std::uint64_t first = 0;  // number of samples[0]
        std::uint64_t lost = 0;   // samples between the reader's position and `first` that are gone
        std::optional<Status> status;
        std::vector<std::string> texts;  // of the last sample, when there are samples
        bool closed = false;
    };
    // Takes a status newer than `statusVersion` and, with `samples`, the
    // samples after `position`, and moves the marks past them. Never waits.
    News Take(std::uint64_t& position, std::uint64_t& statusVersion, bool samples);
    std::uint64_t Next() const;

private:
    mutable std::mutex mutex_;
    std::function<void()> listener_;
    std::vector<Sample> ring_;
    std::uint64_t next_ = 0;
    std::vector<std::string> lastTexts_;
    Status status_;
    std::uint64_t statusVersion_ = 1;
    bool closed_ = false;
};

struct StepRequest {
    std::int32_t output = 0;  // tenths of a percent
    double duration = 1.0;    // seconds of output
    double before = 0.2;      // seconds recorded before the step
};

struct StepResult {
    StepRequest request;
    bool stopped = false;  // ended before its time
    std::string reason;
    std::vector<Sample> samples;                                   // t in seconds from the step
    std::vector<std::pair<std::string, std::int64_t>> parameters;  // the tuning in force
    Notes notes;
    std::optional<StepCapture> metrics;  // the library's metrics of a run that ended in time (its samples moved out)
};

class Controller {
public:
    // `log`: what the server says on its own (a lost board, a reconnect), on the board's thread.
    Controller(BoardLink& link, std::chrono::milliseconds deadman, std::chrono::milliseconds requestWait,
               std::function<void(const std::string&)> log = nullptr);
    // Ends the thread; on the way the motor stops and the periodic replies end.
    ~Controller();
    // The same, at once: later requests are refused.
    void Close();
    Controller(const Controller&) = delete;
    Controller& operator=(const Controller&) = delete;

    const Facts& GetFacts() const { return link_.GetFacts(); }
    // Seconds on the samples' clock (that of Sample::t).
    double Now() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
    Feed& GetFeed() { return feed_; }

    BoardInfo Info();
    struct Row {
        const ParameterFacts* facts;
        std::int64_t value;
        std::string display;
    };
    std::vector<Row> ReadConfig(std::optional<Code>& mode);
    Row SetParameter(const ParameterFacts& facts, std::int64_t value, Notes& notes);
    enum class Action { Save, Load, Defaults };
    void Run(Action action, Notes& notes);
    Code SetMode(int mode, Notes& notes);
    // STOP requests so far. A drive or a step capture asked for at `askedAt`
    // (this count when its request came) is refused after a later STOP.
    std::uint64_t StopCount() const { return stops_; }
    // `text`: the output applied (or asked for, without a reply) as text, in its unit.
    std::optional<std::int32_t> Drive(std::int32_t value, Notes& notes, std::string& text,
                                      std::optional<std::uint64_t> askedAt = {});
    // Goes before everything queued and pre-empts a step capture; `done` runs
    // on the board thread with the notes or the failure.
    void Stop(bool brake, std::function<void(Notes, std::exception_ptr)> done);
    void Heartbeat();
    StepResult Step(const StepRequest& request, std::optional<std::uint64_t> askedAt = {});

    // A stream client: while one is held, the periodic replies run (in Control mode).
    class Subscription {
    public:
        explicit Subscription(Controller& c);
        ~Subscription();
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;

    private:
        Controller& c_;
    };

private:
    using Task = std::function<void()>;

    // Runs `fn` on the board thread and waits for it (requestWait at most);
    // rethrows what it throws. A STOP goes before everything queued.
    // `longer`: how much longer than requestWait the operation may take once under way.
    template <class F>
    auto Call(F fn, bool first = false, Clock::duration longer = {}) -> decltype(fn());
    void Post(Task task, bool first);
    void Wake();

    void Loop();
    // What must not wait for the queue: the dead-man, before every task and
    // between the reads of a long one.
    void Safety();
    void Housekeeping();
    Notes StopNow(bool brake);
    // The line to the board went: the motor's state is unknown until it is back.
    void BoardLost(const std::string& reason);
    // True when the failure was the line going.
    bool Lost(const LinkError& e);
    void TryReconnect(Clock::time_point now);
    void Log(const std::string& line) const;
    Clock::time_point NextDeadline(Clock::time_point now);
    void Distribute(std::vector<Sample>& samples);
    // The samples the line holds, waiting for them until `until`, handed to
    // the streams; a failure ends sampling (a lost line is Lost's to handle).
    // Runs on the board thread without the lock.
    void ReadSamples(Clock::time_point until);
    void PublishStatus();
    void Event(const std::string& text);

    // Board thread only.
    Code KnownMode();
    // The switches of mode that the board's library made: known, and said in `notes`.
    void TookModeChanges(Notes& notes);
    // Runs `fn`, a link operation; what it switched goes to `notes`, also when it fails.
    template <class F>
    auto Noting(Notes& notes, F fn) -> decltype(fn());
    // The periodic replies for the streams and the step capture.
    void StartSampling(Clock::time_point now);
    // Outside Control mode (or after a reset) the board sends no periodic
    // replies and its motor is stopped.
    void LeftControlMode();
    void RefuseWhileStepping(const char* what) const;
    // A request that moves the motor, queued before a STOP that went ahead of
    // it, would start the motor again: refused when `stops` (the STOP count
    // when it was asked for) is not the count any more.
    void RefuseAfterStop(std::uint64_t stops) const;
    // False when the board was not in Control mode: the motor stood, nothing was sent.
    bool StopMotor(bool brake);
    // Runs the board's step; its samples go to the streams as they come.
    StepResult RunStep(const StepRequest& request);
    void ShutdownBoard();

    BoardLink& link_;
    const std::chrono::milliseconds deadman_;
    const std::chrono::milliseconds requestWait_;
    const std::function<void(const std::string&)> log_;
    const Clock::time_point start_ = Clock::now();
    Feed feed_;

    // Shared with the request threads, under mutex_.
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool quit_ = false;
    bool waitingForSamples_ = false;
    bool poked_ = false;
    Clock::time_point lastHeartbeat_{};
    int subscribers_ = 0;
    std::atomic<int> stopsWaiting_{0};     // STOP requests not carried out yet
    std::atomic<std::uint64_t> stops_{0};  // STOP requests so far, counted before they are queued
    std::atomic<bool> stepping_{false};    // a step capture runs on the board thread

    // Board thread only.
    std::optional<Code> mode_;
    bool sampling_ = false;
    bool driven_ = false;
    std::int32_t output_ = 0;
    double sampleBase_ = 0;  // seconds from start_ to the start of the periodic replies
    double lastSampleT_ = std::numeric_limits<double>::quiet_NaN();
    // Next tries after a failure, so that a board that keeps failing is not asked in a loop.
    Clock::time_point modeRetryAt_{};
    Clock::time_point samplingRetryAt_{};
    Clock::time_point stopRetryAt_{};
    std::string samplingProblem_;  // why there are no samples
    std::string stopProblem_;      // a stop that failed
    std::string lineWarning_;      // the line cannot carry the periodic replies
    std::string event_;
    std::uint64_t eventSeq_ = 0;
    std::string lost_;         // why the board is away; "" while it is there
    bool lostDriven_ = false;  // the motor was driven when the line went, or a STOP came since
    Clock::time_point reconnectAt_{};
    Clock::time_point lineCheckAt_{};
    std::string reconnectNote_;  // the last said, so that a board that keeps failing is named once
    std::vector<Sample> buffer_;

    std::thread thread_;
};

}  // namespace modelq::serve
