// The dashboard's board link over the client library: a modelq::Board with
// the library's names, texts, widths, ranges and unit conversions.
#pragma once

#include "modelq/serve/BoardLink.hpp"

#include <modelq/Board.hpp>
#include <modelq/Step.hpp>

#include <condition_variable>
#include <mutex>

namespace modelq::serve {

// The client library's metrics of a step, into the capture the server sends.
void SetMetrics(StepCapture& capture, const modelq::StepMetrics& metrics);

class ClientLink : public BoardLink {
public:
    // `pulsesPerRevolution`: of the encoder, for degrees and rpm.
    // Takes over the board's announcements of mode switches (as notes of
    // the operations) until it goes.
    ClientLink(modelq::Board& board, std::int32_t pulsesPerRevolution);
    ~ClientLink() override;
    ClientLink(const ClientLink&) = delete;
    ClientLink& operator=(const ClientLink&) = delete;

    const Facts& GetFacts() const override { return facts_; }
    std::vector<ModeChange> TakeModeChanges() override;
    BoardInfo Info() override;
    Code Mode() override;
    Code SetMode(int mode) override;
    std::int64_t GetParameter(std::uint8_t index) override;
    std::int64_t SetParameter(std::uint8_t index, std::int64_t value) override;
    std::string Display(std::uint8_t index, std::int64_t value) const override;
    void SaveUser() override;
    void LoadUser() override;
    void LoadDefaults() override;
    std::optional<std::int32_t> Drive(std::int32_t value) override;
    bool Stop(bool brake) override;
    std::string StartSamples() override;
    void StopSamples() override;
    void WaitSamples(std::vector<Sample>& out, Clock::time_point deadline) override;
    void Interrupt() override;
    std::vector<std::string> LastSampleTexts() override;
    std::string DriveText(std::int32_t value) override;
    StepCapture Step(const StepSpec& spec, const std::function<void(const Sample&)>& onSample) override;
    void CheckStep(const StepSpec& spec) override;
    std::string LineLost() override;
    void Release() override;
    Found Reopen() override;

private:
    // Appends the sample in units.
    void Take(const modelq::Sample& sample, std::vector<Sample>& out);
    // The sample's values in units.
    void Convert(const modelq::Sample& sample, Sample& out) const;

    template <class F>
    auto Translate(F fn) -> decltype(fn());

    modelq::Board& board_;
    const std::int32_t pulses_;
    // How to open the board again, and what it was (from the last product information read).
    modelq::BoardOptions reopen_;
    std::optional<std::pair<std::string, std::string>> identity_;  // type name, serial number
    std::string lostWhy_;
    Facts facts_;

    // Samples: the board thread's own.
    std::optional<std::uint64_t> base_;   // sequence before the first sample since the start
    std::optional<modelq::Sample> last_;  // the last sample taken
    modelq::ControlMethod method_ = modelq::ControlMethod::OpenLoop;  // as last known, for DriveText
    double periodS_ = 0.001;                                          // ReplyPeriod
    modelq::Scale scale_;
    std::vector<modelq::Sample> taken_;

    std::mutex mutex_;
    std::condition_variable interrupt_;
    bool interrupted_ = false;
    bool stepping_ = false;  // a Step runs: Interrupt ends its waits
    std::vector<ModeChange> changes_;  // under mutex_
};

}  // namespace modelq::serve
