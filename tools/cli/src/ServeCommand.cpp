// serve: the dashboard for the board, where the build has it (docs/dashboard.md).
// Its code is a module of its own (modelq-serve), loaded here for `serve`
// only, so that the tool's other commands start without it.
#include "Commands.hpp"
#include "Errors.hpp"

#ifdef MODELQ_TOOL_SERVE
#  include <string>
#  include <vector>

#  include "modelq/serve/Module.hpp"

#  ifdef _WIN32
#    include <windows.h>
#  else
#    include <dlfcn.h>
#    include <unistd.h>
#  endif
#endif

namespace modelq::tool {

#ifdef MODELQ_TOOL_SERVE

namespace {

// Used by both the check and the run, so the options that are checked are the ones that are run.
serve::RunOptions ServeOptions(const CommandLine& line) { return {line.listen, line.allowHosts, line.pulses}; }

// The module's entry points, loaded once; it stays loaded until the process ends.
struct Module {
    ModelqServeCheckFn check = nullptr;
    ModelqServeRunFn run = nullptr;
};

#  ifdef _WIN32

std::wstring ToolFolder() {
    std::vector<wchar_t> path(MAX_PATH);
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) return L".";
        if (n < path.size()) break;
        path.resize(path.size() * 2);
    }
    std::wstring p(path.data());
    const std::size_t slash = p.find_last_of(L"\\/");
    return slash == std::wstring::npos ? L"." : p.substr(0, slash);
}

Module Load() {
    const std::wstring file = ToolFolder() + L"\\" MODELQ_SERVE_MODULE_FILE_W;
    // The module's own DLLs (the kit's) are found beside it, where the tool's are.
    HMODULE h = LoadLibraryExW(file.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (h == nullptr)
        throw ToolError(kExitFailure, "the dashboard's module " MODELQ_SERVE_MODULE_FILE " cannot be loaded (error " +
                                          std::to_string(GetLastError()) + ")");
    return {reinterpret_cast<ModelqServeCheckFn>(reinterpret_cast<void*>(GetProcAddress(h, MODELQ_SERVE_CHECK))),
            reinterpret_cast<ModelqServeRunFn>(reinterpret_cast<void*>(GetProcAddress(h, MODELQ_SERVE_RUN)))};
}

#  else

std::string ToolFolder() {
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0) return ".";
    path.resize(static_cast<std::size_t>(n));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

Module Load() {
    // Beside the tool in the build tree; in the kit's library folder once installed.
    const std::string folder = ToolFolder();
    std::string reasons;
    for (const std::string& file : {folder + "/" MODELQ_SERVE_MODULE_FILE, folder + "/" MODELQ_SERVE_MODULE_INSTALLED}) {
        void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (h != nullptr)
            return {reinterpret_cast<ModelqServeCheckFn>(dlsym(h, MODELQ_SERVE_CHECK)),
                    reinterpret_cast<ModelqServeRunFn>(dlsym(h, MODELQ_SERVE_RUN))};
        reasons += std::string("; ") + dlerror();
    }
    throw ToolError(kExitFailure, "the dashboard's module " MODELQ_SERVE_MODULE_FILE " cannot be loaded" + reasons);
}

#  endif

const Module& Dashboard() {
    static const Module module = [] {
        Module m = Load();
        if (m.check == nullptr || m.run == nullptr)
            throw ToolError(kExitFailure, "the dashboard's module " MODELQ_SERVE_MODULE_FILE " lacks its entry points");
        return m;
    }();
    return module;
}

}  // namespace

void CheckServe(const CommandLine& line) {
    const serve::RunOptions options = ServeOptions(line);
    std::string error;
    if (Dashboard().check(&options, &error) != 0) throw UsageError(error);
}

int RunServe(Board& board, const CommandLine& line) {
    const serve::RunOptions options = ServeOptions(line);
    std::string error;
    if (Dashboard().run(&board, &options, &error) != 0) throw ToolError(kExitFailure, error);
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
