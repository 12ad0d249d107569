// The C interface's status codes and the per-thread last error: every entry
// point runs its body through Guard, which turns the client library's
// exceptions into a status and the thread's last error.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "modelq/Error.hpp"
#include "modelq/modelq.h"

namespace modelq::c {

// Records a failure of the C layer's own checks (a null pointer, a buffer too
// small) on this thread and returns its status.
std::int32_t Fail(std::int32_t status, std::string message);
// Records what the current exception says; call inside a catch block.
std::int32_t FailCurrent() noexcept;
// A success: the thread's last error cleared.
std::int32_t Succeed() noexcept;
// Records a time-out of a wait that sent nothing.
std::int32_t FailTimeout(const TimeoutError& error) noexcept;

template <class Body>
std::int32_t Guard(Body&& body) noexcept {
    try {
        body();
        return Succeed();
    } catch (...) {
        return FailCurrent();
    }
}

// Copies `text` with its NUL into a caller's buffer of `size` bytes; the
// whole length goes to `length`. MODELQ_ARGUMENT_ERROR, and "" in the buffer,
// when it does not fit.
std::int32_t CopyText(std::string_view text, char* out, std::size_t size, std::size_t* length);

// Into a fixed field of a struct, cut at its size.
template <std::size_t N>
void CopyField(char (&field)[N], std::string_view text) noexcept {
    const std::size_t n = text.size() < N - 1 ? text.size() : N - 1;
    std::memcpy(field, text.data(), n);
    field[n] = '\0';
}

}  // namespace modelq::c

// A null argument that the call needs.
#define MODELQC_NEED(pointer) \
    do { \
        if ((pointer) == nullptr) return ::modelq::c::Fail(MODELQ_ARGUMENT_ERROR, #pointer " is NULL"); \
    } while (0)
