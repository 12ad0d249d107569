// Wire frames built by hand for the port tests, independent of the codec
// under test: start code, ID, length, payload, checksum.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace wire {

using Bytes = std::vector<std::uint8_t>;

inline Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

inline Bytes Frame(std::uint8_t id, const Bytes& payload) {
    Bytes frame{0x02, id, static_cast<std::uint8_t>(payload.size())};
    std::uint8_t sum = static_cast<std::uint8_t>(id + payload.size());
    for (std::uint8_t b : payload) {
        frame.push_back(b);
        sum = static_cast<std::uint8_t>(sum + b);
    }
    frame.push_back(sum);
    return frame;
}

// Reply to MotorControl carrying a control value: 9 bytes on the wire.
inline Bytes ControlReply(std::int32_t value) {
    const auto v = static_cast<std::uint32_t>(value);
    return Frame(0x00, {0xA1, static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                        static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)});
}

}  // namespace wire
