/* A Windows program in C over the client library's C interface of the
 * installed kit: opens the board on the port named on its command line and
 * prints its type name, firmware version and mode with the mode's text. Like
 * board_info.c it uses no C runtime function (CAPI_INFO_ENTRY: its own entry
 * point, for an MSVC build without MSVC's runtime).
 *
 *   capi_info COM3
 *
 * Exit status: 0 with the answers, 2 usage, 3 the board cannot be opened, 4 a
 * request failed. */
#include <modelq/modelq.h>

typedef void* CapiInfoHandle;
__declspec(dllimport) CapiInfoHandle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(CapiInfoHandle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) char* __stdcall GetCommandLineA(void);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

#define STD_OUTPUT (0xFFFFFFF5ul) /* STD_OUTPUT_HANDLE, (DWORD)-11 */

static void Print(const char* text) {
    unsigned long size = 0;
    unsigned long written = 0;
    while (text[size] != '\0') ++size;
    WriteFile(GetStdHandle(STD_OUTPUT), text, size, &written, 0);
}

/* The first argument of the command line. */
static int PortArgument(char* port, unsigned size) {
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
        if (n + 1 == size) return 0;
        port[n] = line[n];
        ++n;
    }
    port[n] = '\0';
    return n > 0;
}

static int Run(void) {
    char port[64];
    if (!PortArgument(port, sizeof port)) {
        Print("usage: capi_info PORT\n");
        return 2;
    }
    modelq_options options;
    modelq_board* board;
    modelq_options_init(&options);
    options.port = port;
    if (modelq_open(&options, &board) != MODELQ_OK) {
        Print(modelq_last_message());
        Print("\n");
        return 3;
    }
    int status = 4;
    modelq_product_info info;
    int32_t mode;
    char text[64];
    if (modelq_read_product_info(board, 0, &info) == MODELQ_OK && modelq_read_mode(board, 0, &mode) == MODELQ_OK &&
        modelq_format_code("ModeCodeList", mode, MODELQ_ENGLISH, text, sizeof text, 0) == MODELQ_OK) {
        Print("type ");
        Print(info.type_name);
        Print("\nfirmware ");
        Print(info.firmware_text);
        Print("\nmode ");
        Print(text);
        Print("\n");
        status = 0;
    } else {
        Print(modelq_last_message());
        Print("\n");
    }
    modelq_close(board);
    return status;
}

#ifdef CAPI_INFO_ENTRY
void __cdecl CapiInfoStart(void) { ExitProcess((unsigned int)Run()); }
#else
int main(void) { return Run(); }
#endif
