// Helpers of the fuzz targets that read their input as steps and build wire
// frames by hand.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "qfmt.h"

namespace fuzz {

using Bytes = std::vector<std::uint8_t>;

// The input, read from the front; past its end every byte reads 0.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool Empty() const { return at_ >= size_; }
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Up to n bytes, fewer at the end.
    Bytes Take(std::size_t n) {
        n = std::min(n, size_ - at_);
        Bytes out(data_ + at_, data_ + at_ + n);
        at_ += n;
        return out;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

// The wire frame of an ID and a payload, with its checksum.
inline Bytes Frame(std::uint8_t id, const std::uint8_t* data, std::uint32_t length) {
    Bytes frame = {QFMT_CODE_START, id, static_cast<std::uint8_t>(length)};
    std::uint8_t sum = static_cast<std::uint8_t>(id + length);
    for (std::uint32_t i = 0; i < length; ++i) {
        frame.push_back(data[i]);
        sum = static_cast<std::uint8_t>(sum + data[i]);
    }
    frame.push_back(sum);
    return frame;
}

}  // namespace fuzz
