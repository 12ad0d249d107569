// Scripted port details (see scripted_port_details.h).
#include "platform/scripted_port_details.h"

#include <new>

namespace qacs {
namespace {

// Serves port details from one shared script: ListPortDetails throws before touching the caller's
// vector when memory is scripted to run out, and otherwise copies the ports even if the result
// reports failure.
scripted::DetailScript& Script() {
    static scripted::DetailScript script;
    return script;
}

}  // namespace

void scripted::SetDetailScript(const DetailScript& script) { Script() = script; }

platform::DetailResult platform::ListPortDetails(std::vector<PortDetail>& ports) {
    const scripted::DetailScript& script = Script();
    if (script.outOfMemory) throw std::bad_alloc();
    ports = script.ports;
    return script.result;
}

}  // namespace qacs
