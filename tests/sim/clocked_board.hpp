// A BoardModel on a virtual clock with a client's side in frames: requests
// answered at once, periodic replies gathered as the clock moves on in
// milliseconds. No line, no thread, no sleep.
#pragma once

#include "modelq/sim/BoardModel.hpp"

#include <qfmt.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <vector>

namespace simtest {

// One period's periodic replies: the board's millisecond and its values.
struct Sample {
    std::int64_t ms;
    QFMT_PARA_CONTROL_PARAM values;
};

class ClockedBoard {
public:
    using Clock = modelq::sim::BoardModel::Clock;

    explicit ClockedBoard(modelq::sim::BoardOptions options = {}) : now_(Clock::time_point{}), board_(options, now_) {
        QfmtInitCommFormat(&rx_);
    }

    // Sends the request and returns its reply (an error reply too); periodic
    // replies that came before it are kept as samples.
    QFMT_PARA_DATA_FORMAT Ask(const QFMT_PARA_DATA_FORMAT& request) {
        const std::uint8_t id = ++id_ == 0 ? ++id_ : id_;
        QFMT_PARA_COMM_FORMAT frame;
        QfmtInitCommFormat(&frame);
        std::uint32_t n = 0;
        if (QfmtDataFormatToBytes(request, &n, frame.Data) != QFMT_None)
            throw std::logic_error("request does not encode");
        frame.ID = id;
        frame.Length = static_cast<std::uint8_t>(n);
        std::uint8_t bytes[QFMT_MAX_FRAME];
        std::uint32_t size = 0;
        QfmtCreateCommBytes(&frame, &size, bytes);
        board_.Receive(bytes, size, now_);
        QFMT_PARA_DATA_FORMAT reply;
        if (!Take(id, &reply)) throw std::runtime_error("no reply");
        return reply;
    }

    QFMT_PARA_DATA_FORMAT Command(std::uint8_t code, std::uint8_t index = QFMT_INDEX_NONE) {
        QFMT_PARA_DATA_FORMAT r;
        QfmtInitDataFormat(&r);
        r.Command = code;
        r.Index = index;
        return r;
    }

    void Mode(std::uint8_t mode) {
        QFMT_PARA_DATA_FORMAT r = Command(0x07);
        r.Mode = mode;
        Ask(r);
    }
    // A configuration parameter by its index; the field is set through a record of initial values.
    template <typename Field>
    void Set(std::uint8_t index, Field QFMT_PARA_CONFIG_PARAM::*field, Field value) {
        QFMT_PARA_DATA_FORMAT r = Command(0x12, index);
        r.Config.*field = value;
        if (Ask(r).Command != 0x92) throw std::runtime_error("setting refused");
    }
    // Reply code and value of a MotorControl.
    QFMT_PARA_DATA_FORMAT Drive(std::int32_t value) {
        QFMT_PARA_DATA_FORMAT r = Command(0x21);
        r.ControlValue = value;
        return Ask(r);
    }
    QFMT_PARA_DATA_FORMAT Stop(bool brake) {
        QFMT_PARA_DATA_FORMAT r = Command(0x20);
        r.MotorStop = brake ? 1 : 0;
        return Ask(r);
    }
    QFMT_PARA_CONTROL_PARAM Values() {
        QFMT_PARA_CONTROL_PARAM v{};
        for (std::uint8_t i = 0; i < 6; ++i) {
            const QFMT_PARA_DATA_FORMAT r = Ask(Command(0x22, i));
            switch (i) {
            case 0: v.State = r.Control.State; break;
            case 1: v.Output = r.Control.Output; break;
            case 2: v.Temperature = r.Control.Temperature; break;
            case 3: v.Current = r.Control.Current; break;
            case 4: v.Absolute = r.Control.Absolute; break;
            default: v.Relative = r.Control.Relative; break;
            }
        }
        return v;
    }
    // Periodic replies of all six values every millisecond.
    void StartSamples() {
        for (std::uint8_t i = 0; i < 6; ++i) {
            QFMT_PARA_DATA_FORMAT r = Command(0x23, i);
            r.ReplyStart = 1;
            Ask(r);
        }
    }

    // Moves the clock on by `ms`, one millisecond at a time.
    void Run(int ms) {
        for (int i = 0; i < ms; ++i) {
            now_ += std::chrono::milliseconds(1);
            board_.Tick(now_);
            Take(0, nullptr);
        }
    }
    void Jump(Clock::duration d) {
        now_ += d;
        board_.Tick(now_);
        Take(0, nullptr);
    }

    std::vector<Sample>& Samples() { return samples_; }
    modelq::sim::BoardModel& Board() { return board_; }
    std::int64_t Ms() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(now_ - Clock::time_point{}).count();
    }

private:
    // Parses the board's output; true when the reply with `id` was among it.
    bool Take(std::uint8_t id, QFMT_PARA_DATA_FORMAT* reply) {
        bool found = false;
        std::vector<std::uint8_t>& out = board_.Output();
        for (const std::uint8_t byte : out) {
            QfmtCreateCommFormat(&rx_, byte);
            if (rx_.State != QFMT_STATE_COMPLETE) continue;
            QFMT_PARA_DATA_FORMAT r;
            QfmtInitDataFormat(&r);
            QfmtBytesToDataFormat(rx_.Length, rx_.Data, &r);
            if (id != 0 && rx_.ID == id) {
                *reply = r;
                found = true;
            } else if (r.Command == 0xA2) {
                if (samples_.empty() || samples_.back().ms != Ms() || part_ >= r.Index) {
                    samples_.push_back({Ms(), {}});
                }
                part_ = r.Index;
                Sample& s = samples_.back();
                switch (r.Index) {
                case 0: s.values.State = r.Control.State; break;
                case 1: s.values.Output = r.Control.Output; break;
                case 2: s.values.Temperature = r.Control.Temperature; break;
                case 3: s.values.Current = r.Control.Current; break;
                case 4: s.values.Absolute = r.Control.Absolute; break;
                default: s.values.Relative = r.Control.Relative; break;
                }
            }
        }
        out.clear();
        return found;
    }

    Clock::time_point now_;
    modelq::sim::BoardModel board_;
    QFMT_PARA_COMM_FORMAT rx_;
    std::uint8_t id_ = 0;
    std::uint8_t part_ = 0;
    std::vector<Sample> samples_;
};

}  // namespace simtest
