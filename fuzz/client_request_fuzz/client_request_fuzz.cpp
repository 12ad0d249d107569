// libFuzzer target: the client library's request loop (Board::Request) over a
// scripted port whose far end answers each request with an arbitrary stream:
// the reply, error replies, replies under other IDs or indexes, periodic
// replies nobody asked for, cut frames and loose bytes. The scripted waits
// move the port's virtual clock, so nothing sleeps.
//
// Input: steps, each a request and the far end's answer to it:
//   a length byte (% 9) and that many payload bytes, decoded into the request
//   (a payload that does not decode leaves a record that may not encode);
//   a byte whose low 2 bits + 1 give the number of actions, each a byte:
//     0  the reply                         1  an error reply, code: next byte
//     2  the reply under ID 0              3  the reply with the next index
//     4  a periodic reply (index: next byte % 6; bit 3: under the request's
//        ID, else 0)
//     5  (next byte % 16) loose bytes      6  the reply cut to (next byte % 12) bytes
//     7  nothing
//   the byte's bit 2 says whether the request is answered (below).
//
// Each step says whether the request is answered: then the far end makes
// sure that an answer comes and the request waits up to 2 s for it; else
// none of the frames it sends answers, and the request waits 1 ms. The
// outcome is judged against the frames of the whole stream in their order:
// the client takes the first frame that answers the request (its ID, and
// its reply code with its index, or the error reply) after those it has
// taken already. After a time-out it may or may not have taken the frames
// that had come, so any answer among those counts too. A request that the
// library refuses (it does not encode, or a value its checks refuse) sends
// nothing. Requests that need a mode of the board (settings, motor
// commands, periodic replies) are not sent: the library asks the board for
// its mode and switches it on the way, more than the one request per step
// that this model follows; the tests against the virtual board cover them.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "modelq/Board.hpp"
#include "modelq/Error.hpp"
#include "check.hpp"
#include "input.hpp"
#include "scripted_port.hpp"

namespace {

namespace scripted = qacs::scripted;
using fuzz::Bytes;
using fuzz::Check;
using fuzz::Frame;
using fuzz::Input;
using namespace std::chrono_literals;

constexpr std::uint8_t kReplyBit = 0x80;
constexpr std::uint8_t kErrorReply = 0xFF;

// The requests whose reply must carry their index too. Written out here on
// purpose: the oracle states the rule on its own rather than reading it from
// the library under test.
bool Indexed(std::uint8_t command) {
    switch (command) {
    case 0x01:  // Test
    case 0x03:  // ProductGet
    case 0x11:  // ConfigGet
    case 0x12:  // ConfigSet
    case 0x22:  // ControlGet
    case 0x23:  // ReplyStart
        return true;
    default: return false;
    }
}

// The requests that only one mode of the board takes (Config: 0x10, 0x12 to
// 0x14; Control: 0x20, 0x21, 0x23), written out on purpose like Indexed.
bool NeedsMode(std::uint8_t command) {
    switch (command) {
    case 0x10:
    case 0x12:
    case 0x13:
    case 0x14:
    case 0x20:
    case 0x21:
    case 0x23: return true;
    default: return false;
    }
}

std::optional<Bytes> Encoded(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& record) {
    std::uint8_t payload[QFMT_MAX_DATA];
    std::uint32_t length = 0;
    if (QfmtDataFormatToBytes(record, &length, payload) != QFMT_None) return std::nullopt;
    return Frame(id, payload, length);
}

// A frame of the stream that decodes: what the client may take it for.
struct Received {
    std::uint8_t id;
    std::uint8_t command;
    std::uint8_t index;  // payload byte 1 (the index of an indexed reply, the code of an error reply)
};

bool Answers(const Received& frame, std::uint8_t id, const QFMT_PARA_DATA_FORMAT& request) {
    if (frame.id != id) return false;
    if (frame.command == kErrorReply) return true;
    if (frame.command != (request.Command | kReplyBit)) return false;
    return !Indexed(request.Command) || frame.index == request.Index;
}

// Everything that arrives, parsed as the port's receiver does.
struct Stream {
    QFMT_PARA_COMM_FORMAT rx;
    std::vector<Received> frames;

    Stream() { QfmtInitCommFormat(&rx); }
    void Feed(const Bytes& bytes) {
        for (std::uint8_t byte : bytes) {
            QfmtCreateCommFormat(&rx, byte);
            if (rx.State != QFMT_STATE_COMPLETE) continue;
            QFMT_PARA_DATA_FORMAT record;
            QfmtInitDataFormat(&record);
            if (QfmtBytesToDataFormat(rx.Length, rx.Data, &record) != QFMT_None) continue;  // refused, not taken
            frames.push_back({rx.ID, rx.Data[0], rx.Length >= 2 ? rx.Data[1] : std::uint8_t{0}});
        }
    }
};

// The far end's answer to one written request frame.
Bytes Answer(const Bytes& written, const Bytes& actions) {
    QFMT_PARA_COMM_FORMAT frame;
    QfmtInitCommFormat(&frame);
    for (std::uint8_t byte : written) QfmtCreateCommFormat(&frame, byte);
    Check(frame.State == QFMT_STATE_COMPLETE);
    QFMT_PARA_DATA_FORMAT reply;
    QfmtInitDataFormat(&reply);
    Check(QfmtBytesToDataFormat(frame.Length, frame.Data, &reply) == QFMT_None);
    reply.Command = static_cast<std::uint8_t>(reply.Command | kReplyBit);
    const std::uint8_t id = frame.ID;

    Bytes out;
    auto append = [&](const std::optional<Bytes>& bytes) {
        if (bytes) out.insert(out.end(), bytes->begin(), bytes->end());
    };
    for (std::size_t i = 0; i < actions.size(); ++i) {
        const std::uint8_t action = actions[i];
        const std::uint8_t operand = i + 1 < actions.size() ? actions[i + 1] : 0;
        switch (action & 7) {
        case 0: append(Encoded(id, reply)); break;
        case 1: {
            const std::uint8_t error[2] = {kErrorReply, operand};
            append(Frame(id, error, 2));
            ++i;
            break;
        }
        case 2: append(Encoded(0, reply)); break;
        case 3: {
            QFMT_PARA_DATA_FORMAT other = reply;
            ++other.Index;
            append(Encoded(id, other));
            break;
        }
        case 4: {
            QFMT_PARA_DATA_FORMAT periodic;
            QfmtInitDataFormat(&periodic);
            periodic.Command = 0x22 | kReplyBit;
            periodic.Index = operand % 6;
            append(Encoded((action & 8) ? id : 0, periodic));
            ++i;
            break;
        }
        case 5: {
            const std::size_t n = std::min<std::size_t>(operand % 16, actions.size() - i - 2);
            out.insert(out.end(), actions.begin() + i + 2, actions.begin() + i + 2 + n);
            i += 1 + n;
            break;
        }
        case 6:
            if (const auto whole = Encoded(id, reply)) {
                out.insert(out.end(), whole->begin(),
                           whole->begin() + std::min<std::size_t>(operand % 12, whole->size()));
            }
            ++i;
            break;
        case 7: break;
        }
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::ResetScriptedPort();  // the board opens the port itself
    Input input(data, size);
    Stream stream;
    // The client has taken the frames before some position from `taken` to
    // `takenUpTo`: one position, unless a time-out left it open.
    std::size_t taken = 0, takenUpTo = 0;
    std::uint64_t sent = 0, replies = 0, timeouts = 0;
    {
        modelq::BoardOptions options;
        options.port = fuzz::kPort;
        options.timeout = 1ms;  // what closing the board asks
        modelq::Board board(options);

        for (int steps = 0; steps < 16 && !input.Empty(); ++steps) {
            QFMT_PARA_DATA_FORMAT request;
            QfmtInitDataFormat(&request);
            Bytes payload = input.Take(input.Byte() % (QFMT_MAX_DATA + 1));
            const std::size_t length = payload.size();
            payload.resize(QFMT_MAX_DATA);
            QfmtBytesToDataFormat(static_cast<std::uint32_t>(length), payload.data(), &request);
            const std::uint8_t shape = input.Byte();
            if (NeedsMode(request.Command)) continue;
            // Answered: the far end makes sure an answer comes, and the
            // request waits up to 2 s for it. Otherwise none of the frames
            // sent now answers, and the request waits 1 ms.
            const bool answered = (shape & 4) != 0;
            Bytes actions;
            for (std::size_t i = 0, n = (shape & 3) + 1u; i < n && !input.Empty(); ++i) {
                const std::uint8_t action = input.Byte();
                actions.push_back(action);
                const int kind = action & 7;
                if (kind == 1 || kind == 4 || kind == 5 || kind == 6) actions.push_back(input.Byte());
                if (kind == 5) {
                    const Bytes loose = input.Take(actions.back() % 16);
                    actions.back() = static_cast<std::uint8_t>(loose.size());
                    actions.insert(actions.end(), loose.begin(), loose.end());
                }
            }

            std::optional<std::uint8_t> id;
            const std::size_t takenBefore = takenUpTo;
            scripted::SetResponder(fuzz::kPort, [&](const Bytes& written) {
                QFMT_PARA_COMM_FORMAT frame;
                QfmtInitCommFormat(&frame);
                for (std::uint8_t byte : written) QfmtCreateCommFormat(&frame, byte);
                id = frame.ID;
                Bytes answer = Answer(written, actions);
                const auto answers = [&](const Bytes& bytes) {
                    Stream after = stream;
                    after.Feed(bytes);
                    for (std::size_t f = takenBefore; f < after.frames.size(); ++f)
                        if (Answers(after.frames[f], *id, request)) return true;
                    return false;
                };
                if (!answered && answers(answer)) answer.clear();
                if (answered && !answers(answer)) {
                    // A frame begun before may swallow the reply, and a reply
                    // whose data hold start codes may never let the receiver
                    // get in step again: 12 zero bytes end any frame begun.
                    answer.insert(answer.end(), QFMT_MAX_FRAME, 0x00);
                    const Bytes reply = Answer(written, Bytes{0});
                    answer.insert(answer.end(), reply.begin(), reply.end());
                }
                stream.Feed(answer);
                return answer;
            });

            std::optional<modelq::Record> reply;
            std::optional<std::uint8_t> boardError;
            bool timedOut = false, refused = false;
            try {
                modelq::CallOptions call;
                call.timeout = answered ? 2000ms : 1ms;
                reply = board.Request(request, call);
            } catch (const modelq::BoardError& e) {
                boardError = static_cast<std::uint8_t>(e.Code());
            } catch (const modelq::TimeoutError&) {
                timedOut = true;
            } catch (const modelq::ArgumentError&) {
                refused = true;
            }
            scripted::SetResponder(fuzz::kPort, nullptr);
            const Bytes written = scripted::TakeWritten(fuzz::kPort);

            if (refused) {
                Check(!id && written.empty());  // refused before anything is sent
                continue;
            }
            Check(Encoded(0, request) && id && *id != 0 && !written.empty());
            ++sent;

            // The first answer at or after `takenUpTo`, which the client is
            // certain to reach; none unless the far end made sure of one.
            std::size_t reached = stream.frames.size();
            for (std::size_t f = takenUpTo; f < stream.frames.size(); ++f)
                if (Answers(stream.frames[f], *id, request)) {
                    reached = f;
                    break;
                }
            if (answered) Check(reached < stream.frames.size());
            if (timedOut) {
                Check(!answered);  // 2 s are ample for an answer that has come
                ++timeouts;
                takenUpTo = stream.frames.size();
                continue;
            }
            // The outcome is one of the answers from `taken` to `reached`.
            ++replies;
            std::size_t first = SIZE_MAX, last = 0;
            for (std::size_t f = taken; f < stream.frames.size() && f <= reached; ++f) {
                const Received& frame = stream.frames[f];
                if (!Answers(frame, *id, request)) continue;
                const bool same = boardError ? frame.command == kErrorReply && frame.index == *boardError
                                             : frame.command == reply->Command && frame.command != kErrorReply &&
                                                   (!Indexed(request.Command) || reply->Index == request.Index);
                if (!same) continue;
                first = std::min(first, f);
                last = f;
            }
            Check(first != SIZE_MAX);
            taken = first + 1;
            takenUpTo = last + 1;
        }
        const modelq::Counters counters = board.Stats();
        Check(counters.framesSent == sent && counters.replies == replies && counters.timeouts == timeouts);
    }
    Check(scripted::OpenHandles() == 0 && scripted::LiveAllocations() == 0);
    return 0;
}
