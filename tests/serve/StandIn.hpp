// A board for the server's tests: keeps its mode, parameters and output,
// writes down every operation the server calls, and makes one sample per
// millisecond while its periodic replies run.
#pragma once

#include "modelq/serve/BoardLink.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace modelq::serve::test {

class StandIn : public BoardLink {
public:
    StandIn();

    const Facts& GetFacts() const override { return facts_; }
    std::vector<ModeChange> TakeModeChanges() override;
    BoardInfo Info() override;
    Code Mode() override;
    Code SetMode(int mode) override;
    std::int64_t GetParameter(std::uint8_t index) override;
    std::int64_t SetParameter(std::uint8_t index, std::int64_t value) override;
    std::string Display(std::uint8_t index, std::int64_t value) const override;
    void SaveUser() override { Setting("SaveUser"); }
    void LoadUser() override { Setting("LoadUser"); }
    void LoadDefaults() override { Setting("LoadDefaults"); }
    std::optional<std::int32_t> Drive(std::int32_t value) override;
    bool Stop(bool brake) override;
    std::string StartSamples() override;
    void StopSamples() override;
    void WaitSamples(std::vector<Sample>& out, Clock::time_point deadline) override;
    void Interrupt() override;
    std::vector<std::string> LastSampleTexts() override;
    std::string DriveText(std::int32_t value) override { return std::to_string(value) + " (output)"; }
    // Holds, drives the target and stops as the board's library does, with
    // its samples; the metrics from the library's measure of the speed.
    StepCapture Step(const StepSpec& spec, const std::function<void(const Sample&)>& onSample) override;
    void CheckStep(const StepSpec&) override {}  // the board's library's checks are not the stand-in's
    std::string LineLost() override;
    void Release() override;
    Found Reopen() override;

    // What the server asked, in order: "Drive 300", "Stop free", "SetParameter 0x32 2048", ...
    std::vector<std::string> Calls() const;
    // Calls that change something (reads left out).
    std::vector<std::string> Changes() const;
    void ClearCalls();
    // Waits until a call that starts with `prefix` came (true) or `timeout` passed.
    bool WaitForCall(const std::string& prefix, std::chrono::milliseconds timeout);
    std::int32_t Output() const;
    // The next operations fail with this error reply, or with a time-out.
    void FailWith(std::optional<Code> errorReply, bool timeout = false);
    // Each parameter read takes this long from now on.
    void SlowReads(std::chrono::milliseconds delay);
    // The line goes: every operation fails as a lost board until Reopen finds
    // it again, which it does once Return says what comes back.
    void HangUp();
    enum class Back { Nothing, Another, Same };
    void Return(Back back);

private:
    void Note(const std::string& call);
    void Check();  // throws the failure that FailWith set
    // As the board's library does: a command for the other mode switches
    // to it first ("SetMode 2"), and the switch is kept for TakeModeChanges.
    void SwitchFor(int mode, const char* command);  // under mutex_
    void Setting(const std::string& call);

    Facts facts_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<ModeChange> changes_;
    int mode_ = 2;
    std::map<int, std::int64_t> parameters_;
    std::int32_t output_ = 0;
    bool sampling_ = false;
    bool interrupted_ = false;
    bool stepping_ = false;
    bool stepCancelled_ = false;  // Interrupt during a Step
    Clock::time_point samplingSince_{};
    std::uint64_t emitted_ = 0;
    std::optional<Code> failReply_;
    bool failTimeout_ = false;
    std::chrono::milliseconds readDelay_{0};
    bool hungUp_ = false;
    Back back_ = Back::Nothing;
};

}  // namespace modelq::serve::test
