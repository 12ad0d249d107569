#include "Controller.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <tuple>

namespace modelq::serve {
namespace {

using namespace std::chrono_literals;

// How often the streams get samples at the latest, and how long an idle board
// thread sleeps when nothing is due.
constexpr auto kSampleSlice = 20ms;
constexpr auto kIdle = 1s;
constexpr auto kRetry = 2s;
constexpr auto kStopRetry = 200ms;
// How often a lost board is looked for, and a quiet line looked at.
constexpr auto kReconnect = 250ms;
constexpr auto kLineCheck = 500ms;

const ParameterFacts& Parameter(const Facts& facts, const char* name) {
    for (const ParameterFacts& p : facts.parameters)
        if (p.name == name) return p;
    throw Error(std::string("the board link names no parameter ") + name);
}

std::string ModeText(const Code& mode) { return mode.name + " mode (" + mode.ja + ")"; }

std::string Milliseconds(std::chrono::milliseconds ms) { return std::to_string(ms.count()) + " ms"; }

}  // namespace

// ------------------------------------------------------------------ feed

Feed::Feed(std::size_t capacity) : ring_(capacity) {}

void Feed::SetListener(std::function<void()> changed) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(changed);
}

void Feed::Append(const std::vector<Sample>& samples, std::vector<std::string> lastTexts) {
    if (samples.empty()) return;
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        for (const Sample& s : samples) ring_[next_++ % ring_.size()] = s;
        lastTexts_ = std::move(lastTexts);
        listener = listener_;
    }
    if (listener) listener();
}

void Feed::Publish(const Status& status) {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        if (status == status_) return;
        status_ = status;
        ++statusVersion_;
        listener = listener_;
    }
    if (listener) listener();
}

void Feed::Close() {
    std::function<void()> listener;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        listener = listener_;
    }
    if (listener) listener();
}

Feed::News Feed::Take(std::uint64_t& position, std::uint64_t& statusVersion, bool samples) {
    std::lock_guard lock(mutex_);
    News news;
    news.closed = closed_;
    if (statusVersion_ != statusVersion) {
        news.status = status_;
        statusVersion = statusVersion_;
    }
    if (samples && next_ > position) {
        const std::uint64_t oldest = next_ > ring_.size() ? next_ - ring_.size() : 0;
        if (position < oldest) {
            news.lost = oldest - position;
            position = oldest;
        }
        news.first = position;
        news.texts = lastTexts_;
        news.samples.reserve(static_cast<std::size_t>(next_ - position));
        for (; position < next_; ++position) news.samples.push_back(ring_[position % ring_.size()]);
    }
    return news;
}

std::uint64_t Feed::Next() const {
    std::lock_guard lock(mutex_);
    return next_;
}

// ------------------------------------------------------------ controller

Controller::Controller(BoardLink& link, std::chrono::milliseconds deadman, std::chrono::milliseconds requestWait,
                       std::function<void(const std::string&)> log)
    : link_(link), deadman_(deadman), requestWait_(requestWait), log_(std::move(log)), feed_(1 << 16) {
    thread_ = std::thread([this] { Loop(); });
}

Controller::~Controller() { Close(); }

void Controller::Close() {
    {
        std::lock_guard lock(mutex_);
        if (quit_ && !thread_.joinable()) return;
        quit_ = true;
    }
    if (stepping_) link_.Interrupt();
    Wake();
    if (thread_.joinable()) thread_.join();
    feed_.Close();
}

void Controller::Wake() {
    std::lock_guard lock(mutex_);
    poked_ = true;
    // A step goes on whatever else is asked; STOP and the end interrupt it themselves.
    if (waitingForSamples_ && !stepping_) link_.Interrupt();
    wake_.notify_one();
}

void Controller::Post(Task task, bool first) {
    {
        std::lock_guard lock(mutex_);
        if (quit_) throw Refused(503, "the server is ending");
        if (first)
            tasks_.push_front(std::move(task));
        else
            tasks_.push_back(std::move(task));
    }
    Wake();
}

template <class F>
auto Controller::Call(F fn, bool first, Clock::duration longer) -> decltype(fn()) {
    using R = decltype(fn());
    // 0 queued, 1 running, 2 given up by the caller: a request that waited in
    // vain is not carried out later.
    auto state = std::make_shared<std::atomic<int>>(0);
    auto task = std::make_shared<std::packaged_task<R()>>([this, fn = std::move(fn), state]() mutable -> R {
        int queued = 0;
        if (!state->compare_exchange_strong(queued, 1)) throw Refused(504, "given up");
        if (!lost_.empty()) throw Refused(503, "board lost: " + lost_ + "; the server looks for it again", "lost");
        try {
            return fn();
        } catch (const LinkError& e) {
            if (!Lost(e)) throw;
            throw Refused(503, "board lost: " + lost_ + "; the server looks for it again", "lost");
        }
    });
    auto future = task->get_future();
    // The queue holds the only reference: a request dropped at the end answers at once (broken promise).
    Post([task = std::move(task)] { (*task)(); }, first);
    if (future.wait_for(requestWait_) != std::future_status::ready) {
        int queued = 0;
        if (state->compare_exchange_strong(queued, 2))
            throw Refused(504, "the board was busy for " + Milliseconds(requestWait_) + "; the request was not sent");
        // Under way: the board's own time-outs end it.
        if (future.wait_for(requestWait_ + longer) != std::future_status::ready)
            throw Refused(504, "the board did not finish the request within " +
                                   Milliseconds(2 * requestWait_ +
                                                std::chrono::duration_cast<std::chrono::milliseconds>(longer)));
    }
    try {
        return future.get();
    } catch (const std::future_error&) {
        throw Refused(503, "the server is ending");
    }
}

// ------------------------------------------------------------ operations

BoardInfo Controller::Info() {
    return Call([this] {
        BoardInfo info = link_.Info();
        // Renews the cached mode, which otherwise stays as last read or set.
        mode_ = info.mode;
        return info;
    });
}

std::vector<Controller::Row> Controller::ReadConfig(std::optional<Code>& mode) {
    auto [rows, m] = Call([this] {
        std::vector<Row> rows;
        for (const ParameterFacts& p : link_.GetFacts().parameters) {
            // 21 requests take a while: a STOP does not wait for them all.
            if (stopsWaiting_ > 0) throw Refused(503, "a STOP came first: read the settings again");
            Safety();
            const std::int64_t v = link_.GetParameter(p.index);
            rows.push_back({&p, v, link_.Display(p.index, v)});
        }
        return std::pair{rows, KnownMode()};
    });
    mode = m;
    return rows;
}

Controller::Row Controller::SetParameter(const ParameterFacts& facts, std::int64_t value, Notes& notes) {
    RefuseWhileStepping("change a setting");
    auto [row, n] = Call([this, &facts, value] {
        Notes n;
        RefuseWhileStepping("change a setting");
        const std::int64_t v = Noting(n, [&] { return link_.SetParameter(facts.index, value); });
        return std::pair{Row{&facts, v, link_.Display(facts.index, v)}, n};
    });
    notes.insert(notes.end(), n.begin(), n.end());
    return row;
}

void Controller::Run(Action action, Notes& notes) {
    RefuseWhileStepping("change the settings");
    Notes n = Call([this, action] {
        Notes n;
        RefuseWhileStepping("change the settings");
        Noting(n, [&] {
            switch (action) {
            case Action::Save: link_.SaveUser(); break;
            case Action::Load: link_.LoadUser(); break;
            case Action::Defaults: link_.LoadDefaults(); break;
            }
        });
        return n;
    });
    notes.insert(notes.end(), n.begin(), n.end());
}

Code Controller::SetMode(int mode, Notes& notes) {
    RefuseWhileStepping("change the mode");
    auto [m, n] = Call([this, mode] {
        Notes n;
        RefuseWhileStepping("change the mode");
        const Code before = KnownMode();
        const Code after = link_.SetMode(mode);
        mode_ = after;
        if (before.name == "Control" && after.code != before.code) {
            LeftControlMode();
            n.push_back("leaving Control mode stopped the motor");
        }
        if (after.name == "Reset") {
            // The board resets and comes back in its start mode: ask it again.
            mode_.reset();
            LeftControlMode();
            n.push_back("the board resets and starts again in Config mode");
        }
        return std::pair{after, n};
    });
    notes.insert(notes.end(), n.begin(), n.end());
    return m;
}

std::optional<std::int32_t> Controller::Drive(std::int32_t value, Notes& notes, std::string& text,
                                              std::optional<std::uint64_t> askedAt) {
    const std::uint64_t stops = askedAt.value_or(stops_);  // a STOP from then on refuses this request
    RefuseWhileStepping("drive the motor");
    auto [applied, n, shown] = Call([this, value, stops] {
        RefuseAfterStop(stops);
        Notes n;
        RefuseWhileStepping("drive the motor");
        {
            // The request itself shows that its client is alive.
            std::lock_guard lock(mutex_);
            lastHeartbeat_ = Clock::now();
        }
        const auto applied = Noting(n, [&] { return link_.Drive(value); });
        driven_ = value != 0;
        output_ = value;
        if (!applied) n.push_back("the board carries motor commands out without a reply (ReplyMode)");
        return std::tuple{applied, n, link_.DriveText(applied.value_or(value))};
    });
    notes.insert(notes.end(), n.begin(), n.end());
    text = shown;
    return applied;
}

void Controller::Stop(bool brake, std::function<void(Notes, std::exception_ptr)> done) {
    ++stops_;
    // Counted from now until it runs.
    ++stopsWaiting_;
    // A step ends at once: the board's library stops the motor it drove.
    if (stepping_) link_.Interrupt();
    try {
        Post(
            [this, brake, done = std::move(done)] {
                --stopsWaiting_;
                Notes n;
                std::exception_ptr error;
                try {
                    n = StopNow(brake);
                } catch (...) {
                    error = std::current_exception();
                }
                done(std::move(n), error);
            },
            true);
    } catch (...) {
        --stopsWaiting_;
        throw;
    }
}

Notes Controller::StopNow(bool brake) {
    Notes n;
    if (!lost_.empty()) {
        // Whatever the motor does now, it gets a stop first when the board is back.
        lostDriven_ = true;
        throw Refused(
            503, "board lost: " + lost_ + "; the motor's state is unknown: it gets a stop as soon as the board is back",
            "lost");
    }
    try {
        // The board's library asks the board for its mode and stops the
        // motor in Control mode, or where the board cannot say.
        if (!StopMotor(brake)) {
            LeftControlMode();
            std::string mode = "not in Control mode";
            try {
                mode_ = link_.Mode();
                mode = "in " + ModeText(*mode_);
            } catch (const LinkError& e) {
                if (e.GetKind() == LinkError::Kind::Lost) throw;
            }
            n.push_back("the board is " + mode + ": the motor is not driven");
        }
    } catch (const LinkError& e) {
        if (!Lost(e)) throw;
        lostDriven_ = true;
        throw Refused(
            503, "board lost: " + lost_ + "; the motor's state is unknown: it gets a stop as soon as the board is back",
            "lost");
    }
    return n;
}

void Controller::Heartbeat() {
    std::lock_guard lock(mutex_);
    lastHeartbeat_ = Clock::now();
}

StepResult Controller::Step(const StepRequest& request, std::optional<std::uint64_t> askedAt) {
    const std::uint64_t stops = askedAt.value_or(stops_);  // a STOP from then on refuses this request
    RefuseWhileStepping("start a step capture");
    const auto span = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(request.before + request.duration) + 2 * requestWait_);
    return Call(
        [this, request, stops] {
            RefuseAfterStop(stops);
            RefuseWhileStepping("start a step capture");
            return RunStep(request);
        },
        false, span);
}

StepResult Controller::RunStep(const StepRequest& request) {
    const Facts& facts = link_.GetFacts();
    StepResult result;
    result.request = request;
    StepSpec spec;
    spec.target = request.output;
    spec.before = std::chrono::milliseconds(std::lround(request.before * 1000));
    spec.duration = std::chrono::milliseconds(std::lround(request.duration * 1000));
    // The board's library checks the step (its ControlMethod's range, the duty limits in OpenLoop) before
    // anything of it starts.
    link_.CheckStep(spec);
    // The samples of the step, which the streams see too; the board's library switches to Control mode for them.
    if (!sampling_) Noting(result.notes, [&] { StartSampling(Clock::now()); });
    // The tuning in force, also for a run that ends early; the library's capture says it again.
    for (const char* name : {"ControlMethod", "ControlPeriod", "ProportionalGain", "IntegralGain", "DerivativeGain",
                             "PositiveMax", "NegativeMax", "ReplyPeriod"}) {
        const ParameterFacts& p = Parameter(facts, name);
        result.parameters.emplace_back(p.name, link_.GetParameter(p.index));
    }
    {
        std::lock_guard lock(mutex_);
        lastHeartbeat_ = Clock::now();
    }
    const std::uint64_t stops = stops_;
    std::string deadman;  // why the dead-man ended the step
    std::vector<Sample> seen, batch;
    auto lastStatus = Clock::now();
    auto onSample = [&](const Sample& s) {
        batch.push_back(s);
        seen.push_back(batch.back());
        seen.back().t += sampleBase_;
        const auto now = Clock::now();
        // The streams get the samples in slices, as they do between steps.
        if (now - lastStatus >= kSampleSlice) {
            lastStatus = now;
            Distribute(batch);
            batch.clear();
            PublishStatus();
        }
        Clock::time_point heartbeat;
        {
            std::lock_guard lock(mutex_);
            heartbeat = lastHeartbeat_;
        }
        if (deadman.empty() && now - heartbeat >= deadman_) {
            deadman = "no heartbeat for " + Milliseconds(deadman_);
            link_.Interrupt();
        }
        if (stopsWaiting_ > 0) link_.Interrupt();
    };

    stepping_ = true;
    driven_ = request.output != 0;
    output_ = request.output;
    PublishStatus();
    struct Done {
        Controller& c;
        std::vector<Sample>& batch;
        ~Done() {
            c.stepping_ = false;
            c.driven_ = false;
            c.output_ = 0;
            c.Distribute(batch);
        }
    } done{*this, batch};
    try {
        StepCapture capture = Noting(result.notes, [&] { return link_.Step(spec, onSample); });
        result.samples = std::move(capture.samples);
        for (const auto& [name, value] : capture.settings)
            for (auto& [known, was] : result.parameters)
                if (known == name) was = value;
        capture.samples.clear();
        result.metrics = std::move(capture);
    } catch (const LinkError& e) {
        // A step that the line ended drove the motor: it gets a stop when the board is back.
        if (e.GetKind() == LinkError::Kind::Lost) lostDriven_ = true;
        if (e.GetKind() != LinkError::Kind::Cancelled) throw;
        // Ended early: the samples so far, their time counted from where the step was due.
        result.stopped = true;
        result.reason = stops_ != stops      ? std::string("STOP")
                        : !deadman.empty()   ? "dead-man: " + deadman
                                             : std::string("the server is ending");
        if (!deadman.empty()) {
            try {
                StopMotor(false);
            } catch (const LinkError& again) {
                if (!Lost(again)) stopRetryAt_ = Clock::now() + kStopRetry;
            }
            Event("dead-man: " + deadman + ", the motor was stopped");
        }
        const double zero = seen.empty() ? 0 : seen.front().t - 0.001 + request.before;
        for (Sample s : seen) {
            s.t -= zero;
            result.samples.push_back(s);
        }
    }
    return result;
}

// The count tells Housekeeping whether anyone wants samples, and Wake makes it look now. Wake
// takes the same mutex, so the block around the count must end first.
Controller::Subscription::Subscription(Controller& c) : c_(c) {
    {
        std::lock_guard lock(c_.mutex_);
        ++c_.subscribers_;
    }
    c_.Wake();
}

Controller::Subscription::~Subscription() {
    {
        std::lock_guard lock(c_.mutex_);
        --c_.subscribers_;
    }
    c_.Wake();
}

// ------------------------------------------------------ board thread

Code Controller::KnownMode() {
    // Asks the board only when the mode is unknown, as at the start or after a reset. If that
    // fails, mode_ stays empty and the LinkError goes to the caller.
    if (!mode_) mode_ = link_.Mode();
    return *mode_;
}

void Controller::TookModeChanges(Notes& notes) {
    for (ModeChange& change : link_.TakeModeChanges()) {
        if (change.from.name == "Control" && change.to.name != "Control") LeftControlMode();
        mode_ = change.to;
        notes.push_back(std::move(change.message));
    }
}

template <class F>
auto Controller::Noting(Notes& notes, F fn) -> decltype(fn()) {
    // Said also when the operation fails after its switch.
    struct Take {
        Controller& c;
        Notes& notes;
        ~Take() { c.TookModeChanges(notes); }
    } take{*this, notes};
    return fn();
}

void Controller::StartSampling(Clock::time_point now) {
    lineWarning_ = link_.StartSamples();
    sampling_ = true;
    sampleBase_ = std::chrono::duration<double>(now - start_).count();
    lastSampleT_ = std::numeric_limits<double>::quiet_NaN();
    samplingProblem_.clear();
}

// Changes only the flags and sends nothing: leaving Control mode ends the drive and the periodic
// replies on the board itself. With sampling_ false, Housekeeping starts the samples again once
// the board is back in Control mode.
void Controller::LeftControlMode() {
    sampling_ = driven_ = false;
    output_ = 0;
}

void Controller::RefuseWhileStepping(const char* what) const {
    if (stepping_) throw Refused(409, std::string("a step capture is running: STOP ends it, then ") + what);
}

void Controller::RefuseAfterStop(std::uint64_t stops) const {
    if (stops_ != stops) throw Refused(409, "a STOP came after this request");
}

bool Controller::StopMotor(bool brake) {
    const bool sent = link_.Stop(brake);
    driven_ = false;
    output_ = 0;
    stopProblem_.clear();
    return sent;
}

void Controller::Event(const std::string& text) {
    event_ = text;
    // Tells a repeated event with the same text from the one before.
    ++eventSeq_;
}

void Controller::ReadSamples(Clock::time_point until) {
    buffer_.clear();
    try {
        link_.WaitSamples(buffer_, until);
    } catch (const LinkError& e) {
        sampling_ = false;
        if (!Lost(e)) {
            samplingProblem_ = std::string("the periodic replies failed: ") + e.what();
            samplingRetryAt_ = Clock::now() + kRetry;
        }
    }
    Distribute(buffer_);
}

void Controller::Distribute(std::vector<Sample>& samples) {
    for (Sample& s : samples) {
        s.t += sampleBase_;
        lastSampleT_ = s.t;
    }
    feed_.Append(samples, samples.empty() ? std::vector<std::string>{} : link_.LastSampleTexts());
}

void Controller::PublishStatus() {
    Status s;
    s.mode = mode_;
    s.driven = driven_;
    s.output = output_;
    s.outputText = link_.DriveText(output_);
    s.sampling = sampling_;
    s.stepping = stepping_;
    {
        std::lock_guard lock(mutex_);
        s.subscribers = subscribers_;
    }
    s.problem = !stopProblem_.empty()       ? stopProblem_
                : !samplingProblem_.empty() ? samplingProblem_
                : sampling_                 ? lineWarning_
                                            : "";
    s.event = event_;
    s.eventSeq = eventSeq_;
    s.lost = lost_;
    if (!lost_.empty()) s.mode.reset();
    feed_.Publish(s);
}

void Controller::Safety() {
    if (!lost_.empty()) return;
    const auto now = Clock::now();
    Clock::time_point heartbeat;
    {
        std::lock_guard lock(mutex_);
        heartbeat = lastHeartbeat_;
    }
    // Dead-man: a driven motor needs a client that shows it is alive.
    if (driven_ && now - heartbeat >= deadman_ && now >= stopRetryAt_) {
        const std::string why = "no heartbeat for " + Milliseconds(deadman_);
        try {
            StopMotor(false);
            Event("dead-man: " + why + ", the motor was stopped");
        } catch (const LinkError& e) {
            if (Lost(e)) return;
            stopProblem_ = "dead-man: " + why + ", but the stop failed: " + e.what();
            stopRetryAt_ = now + kStopRetry;
        }
    }

}

void Controller::Housekeeping() {
    const auto now = Clock::now();
    int subscribers;
    {
        std::lock_guard lock(mutex_);
        subscribers = subscribers_;
    }
    Safety();
    if (!lost_.empty()) {
        if (now >= reconnectAt_) TryReconnect(now);
        return;
    }
    // Without periodic replies nothing reads the line: look at it now and
    // then while a page watches, so that a board that went shows.
    if (!sampling_ && subscribers > 0 && now >= lineCheckAt_) {
        lineCheckAt_ = now + kLineCheck;
        const std::string why = link_.LineLost();
        if (!why.empty()) {
            BoardLost(why);
            return;
        }
    }

    // The board is asked only for what a client wants: the mode when samples are wanted.
    const bool want = subscribers > 0;
    if (want && !mode_ && now >= modeRetryAt_) {
        try {
            KnownMode();
        } catch (const LinkError& e) {
            if (Lost(e)) return;
            samplingProblem_ = std::string("cannot read the board's mode: ") + e.what();
            modeRetryAt_ = now + kRetry;
        }
    }
    if (want && !sampling_) {
        if (!mode_) {
            // samplingProblem_ says why.
        } else if (mode_->name != "Control") {
            // A stream asks for no switch of mode: samples come once a client chose Control mode.
            samplingProblem_ = "the board is in " + ModeText(*mode_) + ": samples come in Control mode";
        } else if (now >= samplingRetryAt_) {
            try {
                Notes notes;
                Noting(notes, [&] { StartSampling(now); });
                // The board was in another mode than known: the library switched it.
                for (const std::string& note : notes) Event(note);
            } catch (const LinkError& e) {
                if (Lost(e)) return;
                samplingProblem_ = std::string("cannot start the periodic replies: ") + e.what();
                samplingRetryAt_ = now + kRetry;
            }
        }
    } else if (!want) {
        samplingProblem_.clear();
        if (sampling_) {
            sampling_ = false;
            try {
                link_.StopSamples();
            } catch (const LinkError&) {
                // The board stops them itself when it leaves Control mode or resets.
            }
        }
    }
}

Clock::time_point Controller::NextDeadline(Clock::time_point now) {
    Clock::time_point heartbeat;
    int subscribers;
    {
        std::lock_guard lock(mutex_);
        heartbeat = lastHeartbeat_;
        subscribers = subscribers_;
    }
    auto deadline = now + kIdle;
    auto consider = [&](Clock::time_point t) { deadline = std::min(deadline, std::max(t, now)); };
    if (sampling_) consider(now + kSampleSlice);
    if (driven_ && lost_.empty()) consider(std::max(heartbeat + deadman_, stopRetryAt_));
    if (!mode_ && modeRetryAt_ > now) consider(modeRetryAt_);
    if (!sampling_ && mode_ && samplingRetryAt_ > now) consider(samplingRetryAt_);
    if (!lost_.empty()) consider(reconnectAt_);
    if (lost_.empty() && !sampling_ && subscribers > 0) consider(lineCheckAt_);
    return deadline;
}

void Controller::Log(const std::string& line) const {
    if (log_) log_(line);
}

bool Controller::Lost(const LinkError& e) {
    if (e.GetKind() != LinkError::Kind::Lost) return false;
    BoardLost(e.what());
    return true;
}

void Controller::BoardLost(const std::string& reason) {
    if (!lost_.empty()) return;
    lost_ = reason.empty() ? "the line failed" : reason;
    lostDriven_ = lostDriven_ || driven_;
    // Nothing of the board's state holds until it is back.
    sampling_ = driven_ = false;
    output_ = 0;
    mode_.reset();
    samplingProblem_.clear();
    stopProblem_.clear();
    // The port goes, so that its name can come back.
    link_.Release();
    reconnectAt_ = Clock::now();
    reconnectNote_.clear();
    Event("board lost: " + lost_);
    Log("board lost: " + lost_ + (lostDriven_ ? " while the motor was driven" : "") +
        "; looking for it again (STOP and the page wait for it)");
}

void Controller::TryReconnect(Clock::time_point now) {
    reconnectAt_ = now + kReconnect;
    const BoardLink::Found found = link_.Reopen();
    if (!found.note.empty() && found.note != reconnectNote_) {
        reconnectNote_ = found.note;
        Log(found.note);
    }
    if (!found.taken) return;
    std::string how;
    if (lostDriven_) {
        // The motor may still run as it was driven: the board's first request is a stop.
        try {
            how = link_.Stop(false)
                      ? "; the motor was driven when the line went: its first request stopped it"
                      : "; the motor was driven when the line went, and the board is not in Control mode";
        } catch (const LinkError& e) {
            if (e.GetKind() == LinkError::Kind::Lost) {
                link_.Release();
                return;
            }
            // An error reply: not in Control mode, so the motor stands.
            how = "; the motor was driven when the line went, and the board is not in Control mode";
        }
    }
    lost_.clear();
    lostDriven_ = false;
    mode_.reset();
    modeRetryAt_ = samplingRetryAt_ = stopRetryAt_ = {};
    Event("board back" + how);
    Log("board back" + how);
}

void Controller::ShutdownBoard() {
    if (!lost_.empty()) return;
    // The motor may run from before the server started: the board's library
    // stops it in Control mode (or where the board cannot say its mode).
    try {
        StopMotor(false);
    } catch (const LinkError&) {
        // The board is gone: nothing more to do here.
    }
    if (sampling_) {
        sampling_ = false;
        try {
            link_.StopSamples();
        } catch (const LinkError&) {
        }
    }
}

void Controller::Loop() {
    std::unique_lock lock(mutex_);
    Clock::time_point housekeepingDue{};
    for (;;) {
        if (quit_) {
            // Requests still queued are not carried out: their callers hear that the server ends.
            tasks_.clear();
            break;
        }
        if (!tasks_.empty() && Clock::now() < housekeepingDue) {
            Task task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            // The dead-man has its own deadline, whatever the queue holds.
            Safety();
            task();
            lock.lock();
            continue;
        }
        poked_ = false;
        lock.unlock();
        Housekeeping();
        PublishStatus();
        const auto deadline = NextDeadline(Clock::now());
        // Requests that keep coming do not hold up the streams and the rest.
        housekeepingDue = Clock::now() + kSampleSlice;
        lock.lock();
        if (!tasks_.empty() || quit_ || poked_) {
            if (sampling_ && !quit_) {
                lock.unlock();
                ReadSamples(Clock::now());
                lock.lock();
            }
            continue;
        }
        if (sampling_) {
            waitingForSamples_ = true;
            lock.unlock();
            ReadSamples(deadline);
            lock.lock();
            waitingForSamples_ = false;
        } else {
            wake_.wait_until(lock, deadline, [&] { return !tasks_.empty() || quit_ || poked_; });
        }
    }
    lock.unlock();
    ShutdownBoard();
    PublishStatus();
}

}  // namespace modelq::serve
