// Exceptions of the standard utility library. Each derives from the matching
// standard exception, so callers may catch either.
#pragma once

#include <stdexcept>
#include <string>

#include "Export.hpp"

namespace Orvane::Libraries::Standard {

// An operation that is not valid in the object's current state.
class STANDARD_API InvalidOperationException : public std::logic_error {
public:
    explicit InvalidOperationException(const std::string& message);
};

// An argument outside its allowed range; ParamName() names the argument.
class STANDARD_API ArgumentOutOfRangeException : public std::out_of_range {
public:
    ArgumentOutOfRangeException(const std::string& paramName, const std::string& message);
    const std::string& ParamName() const noexcept;

private:
    std::string param;
};

// A key that a dictionary does not hold.
class STANDARD_API KeyNotFoundException : public std::out_of_range {
public:
    explicit KeyNotFoundException(const std::string& message);
};

// An invalid argument, such as a duplicate key or a null object; ParamName()
// names the argument.
class STANDARD_API ArgumentException : public std::invalid_argument {
public:
    ArgumentException(const std::string& paramName, const std::string& message);
    const std::string& ParamName() const noexcept;

private:
    std::string param;
};

}  // namespace Orvane::Libraries::Standard
