// The dashboard as a module of its own, which the tool loads for `serve`
// only: the tool's other commands start without the server's code. Two
// entry points of C linkage, found by name; the tool and the module are built
// together, so they share the C++ types of their arguments.
#pragma once

#include <string>

#include <modelq/Board.hpp>

#include "modelq/serve/Run.hpp"

#if defined(_WIN32)
#  define MODELQ_SERVE_MODULE_API extern "C" __declspec(dllexport)
#else
#  define MODELQ_SERVE_MODULE_API extern "C" __attribute__((visibility("default")))
#endif

// The module's file name, next to the tool (and, installed on Linux, in the
// kit's library folder under modelq/).
#if defined(_WIN32)
#  define MODELQ_SERVE_MODULE_FILE "modelq-serve.dll"
#  define MODELQ_SERVE_MODULE_FILE_W L"modelq-serve.dll"
#else
#  define MODELQ_SERVE_MODULE_FILE "modelq-serve.so"
#endif

// The entry points' names and types. Each returns 0, or 1 with the reason in
// `*error` (options that do not hold, or an address the server cannot take);
// failures of the board go on as the client library's exceptions.
#define MODELQ_SERVE_CHECK "ModelqServeCheck"
#define MODELQ_SERVE_RUN "ModelqServeRun"
using ModelqServeCheckFn = int (*)(const modelq::serve::RunOptions* options, std::string* error);
using ModelqServeRunFn = int (*)(modelq::Board* board, const modelq::serve::RunOptions* options, std::string* error);
