// Helpers of the Windows suites: Wine detection, settings from the
// environment, polling with a deadline, and a raw COM port for the far end
// of a test line (driven through the Win32 API directly, not the library).
#pragma once

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace wintest {

// Wine's ntdll exports wine_get_version; Windows' does not.
inline bool RunningUnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

inline std::string Env(const char* name) {
    char value[1024];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

// Polls `done` until it holds or `ms` milliseconds have passed.
template <typename Pred>
bool WaitUntil(Pred done, int ms = 3000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        Sleep(2);
    }
    return true;
}

// The far end of a serial line: 8N1 without flow control, reads that return
// at once with what has arrived.
class RawPort {
public:
    explicit RawPort(const std::string& name, DWORD baud = 115200) {
        const std::string path = "\\\\.\\" + name;
        h_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        if (h_ == INVALID_HANDLE_VALUE) return;
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        GetCommState(h_, &dcb);
        dcb.BaudRate = baud;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_ENABLE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        ok_ = SetCommState(h_, &dcb) != FALSE;
        COMMTIMEOUTS t{MAXDWORD, 0, 0, 0, 0};
        ok_ = ok_ && SetCommTimeouts(h_, &t) != FALSE;
        PurgeComm(h_, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
    }
    ~RawPort() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    RawPort(const RawPort&) = delete;
    RawPort& operator=(const RawPort&) = delete;

    bool ok() const { return h_ != INVALID_HANDLE_VALUE && ok_; }
    HANDLE handle() const { return h_; }

    bool Send(const std::vector<std::uint8_t>& bytes) {
        DWORD n = 0;
        return WriteFile(h_, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
    }
    // Collects bytes until `count` have arrived or `ms` milliseconds passed.
    std::vector<std::uint8_t> Receive(std::size_t count, int ms = 3000) {
        std::vector<std::uint8_t> got;
        WaitUntil(
            [&] {
                std::uint8_t buf[256];
                DWORD n = 0;
                if (ReadFile(h_, buf, sizeof buf, &n, nullptr) && n > 0) got.insert(got.end(), buf, buf + n);
                return got.size() >= count;
            },
            ms);
        return got;
    }
    // Reads and drops whatever arrives within `ms` milliseconds.
    void Drain(int ms = 50) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < end) {
            std::uint8_t buf[256];
            DWORD n = 0;
            ReadFile(h_, buf, sizeof buf, &n, nullptr);
            Sleep(2);
        }
    }

private:
    HANDLE h_ = INVALID_HANDLE_VALUE;
    bool ok_ = false;
};

// Resets a mapped port to a clean 8N1 line without flow control. The
// terminal behind it keeps its settings from one test process to the next,
// and the library keeps a port's flow control as it finds it: a line left
// with software flow control (a test that sets XON 0x01, XOFF 0x02) would stop
// its output at the start byte of every frame it receives and drop that byte.
inline void Baseline(const std::string& name) { RawPort reset(name); }

}  // namespace wintest
