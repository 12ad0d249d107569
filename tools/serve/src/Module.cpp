// The entry points of the dashboard's module (Module.hpp).
#include "modelq/serve/Module.hpp"

#include "modelq/serve/Server.hpp"

MODELQ_SERVE_MODULE_API int ModelqServeCheck(const modelq::serve::RunOptions* options, std::string* error) {
    try {
        modelq::serve::CheckRunOptions(*options);
        return 0;
    } catch (const modelq::serve::Error& e) {
        *error = e.what();
        return 1;
    }
}

MODELQ_SERVE_MODULE_API int ModelqServeRun(modelq::Board* board, const modelq::serve::RunOptions* options,
                                           std::string* error) {
    try {
        modelq::serve::Run(*board, *options);
        return 0;
    } catch (const modelq::serve::Error& e) {
        *error = e.what();
        return 1;
    }
}

// Each entry point has the type the tool calls it through.
[[maybe_unused]] constexpr ModelqServeCheckFn kCheck = &ModelqServeCheck;
[[maybe_unused]] constexpr ModelqServeRunFn kRun = &ModelqServeRun;
