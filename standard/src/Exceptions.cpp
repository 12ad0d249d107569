/*
 * Exception types built on the standard logic-error classes, so handlers for std::out_of_range
 * also catch a bad argument range and a missing key.
 */
#include "Orvane/Libraries/Standard/Exceptions.hpp"

namespace Orvane::Libraries::Standard {

InvalidOperationException::InvalidOperationException(const std::string& message) : std::logic_error(message) {}

// The parameter name is kept apart from the message: what() returns the message alone, and
// ParamName gives the name.
ArgumentOutOfRangeException::ArgumentOutOfRangeException(const std::string& paramName, const std::string& message)
    : std::out_of_range(message), param(paramName) {}

const std::string& ArgumentOutOfRangeException::ParamName() const noexcept { return param; }

KeyNotFoundException::KeyNotFoundException(const std::string& message) : std::out_of_range(message) {}

ArgumentException::ArgumentException(const std::string& paramName, const std::string& message)
    : std::invalid_argument(message), param(paramName) {}

const std::string& ArgumentException::ParamName() const noexcept { return param; }

}  // namespace Orvane::Libraries::Standard
