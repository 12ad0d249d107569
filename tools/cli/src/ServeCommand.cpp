// serve: the dashboard for the board, where the build has it (docs/dashboard.md).
#include "Commands.hpp"
#include "Errors.hpp"

#ifdef MODELQ_TOOL_SERVE
#  include "modelq/serve/Run.hpp"
#  include "modelq/serve/Server.hpp"
#endif

namespace modelq::tool {

#ifdef MODELQ_TOOL_SERVE

namespace {

// Used by both the check and the run, so the options that are checked are the ones that are run.
serve::RunOptions ServeOptions(const CommandLine& line) { return {line.listen, line.allowHosts, line.pulses}; }

}  // namespace

// Needs no board, so bad options can be reported as a usage error before one is opened.
void CheckServe(const CommandLine& line) {
    try {
        serve::CheckRunOptions(ServeOptions(line));
    } catch (const serve::Error& e) {
        throw UsageError(e.what());
    }
}

int RunServe(Board& board, const CommandLine& line) {
    serve::Run(board, ServeOptions(line));
    return kExitSuccess;
}

#else

void CheckServe(const CommandLine&) {
    throw UsageError("the dashboard (serve) is not part of this build: see docs/dashboard.md");
}

// CheckServe throws in this build, so the return only satisfies the signature.
int RunServe(Board&, const CommandLine& line) {
    CheckServe(line);
    return kExitUsage;
}

#endif

}  // namespace modelq::tool
