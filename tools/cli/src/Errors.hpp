// The failure that ends a command with a message and an exit code.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "ExitCodes.hpp"

namespace modelq::tool {

class ToolError : public std::runtime_error {
public:
    // `hints`: lines that say what to do, shown after the message.
    ToolError(ExitCode code, const std::string& message, std::vector<std::string> hints = {})
        : std::runtime_error(message), code_(code), hints_(std::move(hints)) {}
    ExitCode Code() const noexcept { return code_; }
    const std::vector<std::string>& Hints() const noexcept { return hints_; }

    // A port failure's reason ("busy", "missing", ...) and port, for --json.
    std::string reason, port;

private:
    ExitCode code_;
    std::vector<std::string> hints_;
};

// Bad input on the command line or in a file given on it: nothing was sent.
inline ToolError UsageError(const std::string& message, std::vector<std::string> hints = {}) {
    return ToolError(kExitUsage, message, std::move(hints));
}

}  // namespace modelq::tool
