/* A Windows program in C over the installed kit: lists the serial ports,
 * opens the one named on its command line and asks the board there for its
 * mode and its firmware version. It uses no C runtime function, so that the
 * same source builds with MinGW and, without MSVC's runtime at hand, with an
 * MSVC-compatible compiler (BOARD_INFO_ENTRY: its own entry point).
 *
 *   board_info COM3
 *
 * Exit status: 0 with both answers, 2 usage, 3 the port is not listed or
 * cannot be opened, 4 a request failed or went unanswered. */
#include <qacs.h>

/* The few Windows functions it needs, declared here: an MSVC build without
 * the Windows SDK has no <windows.h>. */
typedef void* BoardInfoHandle;
__declspec(dllimport) BoardInfoHandle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(BoardInfoHandle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT (0xFFFFFFF5ul) /* STD_OUTPUT_HANDLE, (DWORD)-11 */

static char port_names[QACS_MAX_PORTS * QACS_NAME_SIZE];

static void Print(const char* text) {
    unsigned long size = 0;
    unsigned long written = 0;
    while (text[size] != '\0') ++size;
    WriteFile(GetStdHandle(STD_OUTPUT), text, size, &written, 0);
}

/* Prints `value` in hexadecimal with `digits` digits. */
static void PrintHex(uint32_t value, int digits) {
    char text[11] = "0x";
    for (int i = 0; i < digits; ++i) text[2 + i] = "0123456789ABCDEF"[(value >> (4 * (digits - 1 - i))) & 0xFu];
    text[2 + digits] = '\0';
    Print(text);
}

static int SameName(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) ++a, ++b;
    return *a == *b;
}

/* The first argument of the command line, at most QACS_NAME_SIZE - 1 characters. */
static int PortArgument(char* port) {
    const char* line = GetCommandLineA();
    if (*line == '"') {
        ++line;
        while (*line != '\0' && *line != '"') ++line;
        if (*line == '"') ++line;
    } else {
        while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
    }
    while (*line == ' ' || *line == '\t') ++line;
    unsigned n = 0;
    while (line[n] != '\0' && line[n] != ' ' && line[n] != '\t') {
        if (n == QACS_NAME_SIZE - 1) return 0;
        port[n] = line[n];
        ++n;
    }
    port[n] = '\0';
    return n > 0;
}

/* Sends `command` (with `index`) as frame `id` and waits up to two seconds
 * for its reply, which is left in `record`. */
static int Exchange(int32_t port, uint8_t command, uint8_t index, uint8_t id, QACS_PARA_FORMAT* record) {
    QacsInitFormat(record);
    record->CommFormat.ID = id;
    record->DataFormat.Command = command;
    record->DataFormat.Index = index;
    if (QacsWrite(port, record) != QACS_None) return 0;
    for (int frames = 0; frames < 16; ++frames) {
        if (QacsWaitRead(port, record, 2000) != QACS_None || record->CommFormat.State != QFMT_STATE_COMPLETE) return 0;
        if (record->CommFormat.ID == id && record->DataFormat.Command == (uint8_t)(command | 0x80u)) return 1;
    }
    return 0;
}

static int Run(void) {
    char port[QACS_NAME_SIZE];
    if (!PortArgument(port)) {
        Print("usage: board_info PORT\n");
        return 2;
    }
    QacsInitPort();
    uint32_t count = 0;
    int listed = 0;
    if (QacsGetPortNames(&count, port_names) == QACS_None) {
        for (uint32_t i = 0; i < count; ++i) listed |= SameName(port, port_names + i * QACS_NAME_SIZE);
    }
    if (!listed) {
        Print(port);
        Print(": not among the listed ports\n");
        return 3;
    }
    int32_t index = -1;
    if (QacsOpen(port, 115200, &index) != QACS_None) {
        Print(port);
        Print(": cannot be opened\n");
        return 3;
    }
    QACS_PARA_FORMAT record;
    int status = 4;
    if (!Exchange(index, 0x06, QFMT_INDEX_NONE, 1, &record)) {
        Print("mode: no reply\n");
    } else {
        Print("mode ");
        PrintHex(record.DataFormat.Mode, 2);
        Print("\n");
        if (!Exchange(index, 0x03, 1, 2, &record)) {
            Print("firmware version: no reply\n");
        } else {
            Print("firmware version ");
            PrintHex(record.DataFormat.Product.FirmwareVersion, 8);
            Print("\n");
            status = 0;
        }
    }
    QacsClose(index);
    return status;
}

#ifdef BOARD_INFO_ENTRY
void __cdecl BoardInfoStart(void) { ExitProcess((unsigned int)Run()); }
#else
int main(void) { return Run(); }
#endif
