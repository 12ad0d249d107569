// Uses the installed kit the way an application would: one call into each of
// the five libraries and the client library's C interface.
#include <Orvane/Kinetrix/ModelQ/CodeLists.hpp>
#include <Orvane/Libraries/Standard/Counter.hpp>
#include <qacs.h>
#include <qfmt.h>

#include <modelq/Board.hpp>
#include <modelq/modelq.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

int main() {
    QFMT_PARA_COMM_FORMAT frame;
    QfmtInitCommFormat(&frame);
    frame.ID = 0x00;
    frame.Length = 5;
    const std::uint8_t data[5] = {0x21, 0xE8, 0x03, 0x00, 0x00};
    std::memcpy(frame.Data, data, sizeof data);
    std::uint8_t out[QFMT_MAX_FRAME];
    std::uint32_t length = 0;
    if (QfmtCreateCommBytes(&frame, &length, out) != 0 || length != 9 || out[8] != 0x11) {
        std::puts("frame codec: wrong frame");
        return 1;
    }

    QacsInitPort();
    if (QacsIsOpen(0)) {
        std::puts("port access: slot 0 open after init");
        return 1;
    }

    // A reply code gives its request's text.
    using Orvane::Kinetrix::ModelQ::CommandCodeList;
    if (CommandCodeList::FindText(0xA1) != "モータの制御") {
        std::puts("object API: wrong command text");
        return 1;
    }

    Orvane::Libraries::Standard::Counter counter;
    counter.Maximum(2);
    counter.Increment();
    counter.Increment();
    counter.Increment();
    if (counter.Value() != 2 || !counter.IsFull() || counter.IsEmpty()) {
        std::puts("standard library: wrong counter");
        return 1;
    }

    // The client library: names from its tables, and bad options refused
    // before any port is opened.
    const modelq::Code* drive = modelq::FindCommand(0xA1);
    if (drive == nullptr || drive->name != "MotorControl" || drive->english != "Drive motor") {
        std::puts("client library: wrong command name");
        return 1;
    }
    try {
        modelq::Board board({});
        std::puts("client library: a board without a port");
        return 1;
    } catch (const modelq::ArgumentError&) {
    }

    // The C interface from C++: a name of the same table.
    modelq_code_info mode{};
    if (modelq_find_code("ModeCodeList", MODELQ_MODE_Control, &mode) != MODELQ_OK ||
        std::strcmp(mode.name, "Control") != 0) {
        std::puts("C interface: wrong mode name");
        return 1;
    }

    std::puts("ok");
    return 0;
}
