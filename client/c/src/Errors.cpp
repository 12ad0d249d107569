/*
 * Keeps the last error of each thread and turns C++ exceptions into the status codes of the C
 * interface. A failure resets the thread's record, fills in the fields that apply and stores the
 * message; modelq_last_error and modelq_last_message then read it. They must be called on the
 * thread that failed, and before its next call, since a later success clears the record.
 */
#include "Errors.hpp"

#include <cstdlib>
#include <new>
#include <type_traits>

namespace modelq::c {
namespace {

struct LastError {
    // -1 marks a field that does not apply to the failure at hand.
    modelq_error error{MODELQ_OK, -1, -1, -1, -1, -1, -1};
    std::string message;
};

thread_local LastError last;

void Reset(std::int32_t status) noexcept {
    last.error = {status, -1, -1, -1, -1, -1, -1};
    last.message.clear();
}

// Copying the text can itself throw, which must not happen while an error is being reported.
void SetMessage(const char* text) noexcept {
    try {
        last.message = text;
    } catch (...) {
        last.message.clear();  // out of memory: the status says what happened
    }
}

// The reasons of the C interface are the client library's, by value.
using Reason = PortError::Reason;
// The reason is cast to a number in FailCurrent and back in modelq_port_reason_name, so a value
// that differs has to stop the build.
static_assert(static_cast<int>(Reason::Missing) == MODELQ_PORT_MISSING);
static_assert(static_cast<int>(Reason::Busy) == MODELQ_PORT_BUSY);
static_assert(static_cast<int>(Reason::NoPermission) == MODELQ_PORT_NO_PERMISSION);
static_assert(static_cast<int>(Reason::NotATerminal) == MODELQ_PORT_NOT_A_TERMINAL);
static_assert(static_cast<int>(Reason::HungUp) == MODELQ_PORT_HUNG_UP);
static_assert(static_cast<int>(Reason::TableReset) == MODELQ_PORT_TABLE_RESET);
static_assert(static_cast<int>(Reason::Closed) == MODELQ_PORT_CLOSED);
static_assert(static_cast<int>(Reason::Other) == MODELQ_PORT_OTHER);

}  // namespace

std::int32_t Succeed() noexcept {
    // Skips the reset when the record is already clean, the usual case on a run of successes.
    if (last.error.status != MODELQ_OK) Reset(MODELQ_OK);
    return MODELQ_OK;
}

std::int32_t Fail(std::int32_t status, std::string message) {
    Reset(status);
    last.message = std::move(message);
    return status;
}

std::int32_t FailTimeout(const TimeoutError& e) noexcept {
    Reset(MODELQ_TIMEOUT);
    last.error.request = static_cast<std::int32_t>(e.Request());
    last.error.timeout_ms = static_cast<std::int32_t>(e.Timeout().count());
    SetMessage(e.what());
    return MODELQ_TIMEOUT;
}

std::int32_t FailCurrent() noexcept {
    try {
        // Rethrows the exception being handled to sort it by type, so this may only be called from
        // within a catch block; elsewhere it would end the program.
        throw;
    } catch (const BoardError& e) {
        Reset(MODELQ_BOARD_ERROR);
        last.error.board_code = static_cast<std::int32_t>(e.Code());
        last.error.request = static_cast<std::int32_t>(e.Request());
        SetMessage(e.what());
    } catch (const TimeoutError& e) {
        return FailTimeout(e);
    } catch (const PortError& e) {
        Reset(MODELQ_PORT_ERROR);
        last.error.port_reason = static_cast<std::int32_t>(e.Why());
        last.error.port_code = e.Code();
        last.error.system_error = e.SystemError();
        SetMessage(e.what());
    } catch (const ArgumentError& e) {
        Reset(MODELQ_ARGUMENT_ERROR);
        SetMessage(e.what());
    } catch (const Cancelled& e) {
        Reset(MODELQ_CANCELLED);
        SetMessage(e.what());
    } catch (const std::bad_alloc&) {
        Reset(MODELQ_OTHER_ERROR);
        SetMessage("out of memory");
    } catch (const std::exception& e) {
        Reset(MODELQ_OTHER_ERROR);
        SetMessage(e.what());
    } catch (...) {
        Reset(MODELQ_OTHER_ERROR);
        SetMessage("unknown failure");
    }
    return last.error.status;
}

std::int32_t CopyText(std::string_view text, char* out, std::size_t size, std::size_t* length) {
    if (length) *length = text.size();
    // The closing zero needs a byte too: a text of 4 characters fails with a size of 4 and fits
    // with 5. As length is already set, a first call with NULL can ask for the size.
    if (out == nullptr || size <= text.size()) {
        if (out != nullptr && size > 0) out[0] = '\0';
        return Fail(MODELQ_ARGUMENT_ERROR, "the text needs " + std::to_string(text.size() + 1) +
                                               " bytes, the buffer has " + std::to_string(out ? size : 0));
    }
    std::memcpy(out, text.data(), text.size());
    out[text.size()] = '\0';
    return Succeed();
}

}  // namespace modelq::c

using namespace modelq::c;

extern "C" {

MODELQC_API int32_t modelq_last_error(modelq_error* out) {
    if (out) *out = last.error;
    return last.error.status;
}

// The pointer leads into the thread's own record, so the text has to be copied before the next
// call changes it.
MODELQC_API const char* modelq_last_message(void) { return last.message.c_str(); }

MODELQC_API const char* modelq_port_reason_name(int32_t reason) {
    // Relies on the reasons being numbered without gaps from MISSING to OTHER.
    if (reason < MODELQ_PORT_MISSING || reason > MODELQ_PORT_OTHER) return "";
    // The names are literals of the client library.
    return modelq::ToString(static_cast<modelq::PortError::Reason>(reason)).data();
}

// Only for memory from malloc; the handles are made with new and have their own functions.
MODELQC_API void modelq_free(void* memory) { std::free(memory); }

}  // extern "C"
