// The tool's exit codes, which scripts rely on.
#pragma once

namespace modelq::tool {

enum ExitCode : int {
    kExitSuccess = 0,
    // An error reply, a time-out, a port or bridge failure, an echo that
    // differs, no board found where one was to be taken, a file not written.
    kExitFailure = 1,
    // The command line or its input: an unknown command or option, a bad name
    // or value, a settings file that does not pass its checks.
    kExitUsage = 2,
};

}  // namespace modelq::tool
