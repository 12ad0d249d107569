// Stand-in for the bridge driver library, built only for the tests. It
// exports the five calls the port access library binds by ordinal and takes
// its world from the environment, read at every call:
//   STANDIN_FTD2XX_DEVICES  attached bridges, "SERIAL=COMNUMBER;..." (a number
//                           of -1 means no COM port)
//   STANDIN_FTD2XX_FAIL     calls that fail, comma-separated: count, list,
//                           open, comport, close, setbit (every mask) or
//                           setbit:F4 (that mask only)
//   STANDIN_FTD2XX_LIST_EXTRA  bridges that appear between counting and
//                           listing: the listing reports this many more
//   STANDIN_FTD2XX_LOG      file to which each call is appended as
//                           "<microseconds> <call> <arguments>"
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Status = ULONG;
constexpr Status kOk = 0, kInvalidHandle = 1, kDeviceNotFound = 2, kDeviceNotOpened = 3, kIoError = 4,
                 kInvalidParameter = 6;

struct Device {
    std::string serial;
    long port;
};

struct OpenDevice {
    unsigned magic;
    Device device;
};
constexpr unsigned kMagic = 0x51AC5B1D;

std::string Env(const char* name) {
    char value[8192];
    const DWORD n = GetEnvironmentVariableA(name, value, sizeof value);
    return n > 0 && n < sizeof value ? std::string(value, n) : std::string();
}

std::vector<Device> Devices() {
    std::vector<Device> out;
    const std::string all = Env("STANDIN_FTD2XX_DEVICES");
    std::size_t pos = 0;
    while (pos < all.size()) {
        std::size_t end = all.find(';', pos);
        if (end == std::string::npos) end = all.size();
        const std::string item = all.substr(pos, end - pos);
        const std::size_t eq = item.find('=');
        if (!item.empty())
            out.push_back(
                {item.substr(0, eq), eq == std::string::npos ? -1 : std::strtol(item.c_str() + eq + 1, nullptr, 10)});
        pos = end + 1;
    }
    return out;
}

bool Fails(const std::string& what) {
    const std::string list = std::string(",").append(Env("STANDIN_FTD2XX_FAIL")).append(",");
    return list.find(std::string(",").append(what).append(",")) != std::string::npos;
}

void Log(const char* format, ...) {
    const std::string path = Env("STANDIN_FTD2XX_LOG");
    if (path.empty()) return;
    LARGE_INTEGER now, freq;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&freq);
    const long long us = static_cast<long long>(now.QuadPart * 1000000.0 / freq.QuadPart);
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (FILE* f = std::fopen(path.c_str(), "a")) {
        std::fprintf(f, "%lld %s\n", us, text);
        std::fclose(f);
    }
}

OpenDevice* Opened(void* handle) {
    auto* d = static_cast<OpenDevice*>(handle);
    return d != nullptr && d->magic == kMagic ? d : nullptr;
}

}  // namespace

extern "C" {

Status WINAPI FT_ListDevices(void* arg1, void* arg2, DWORD flags) {
    const std::vector<Device> devices = Devices();
    if (flags == 0x80000000u) {
        Log("count %u", static_cast<unsigned>(devices.size()));
        if (arg2 != nullptr) return kInvalidParameter;  // counting takes no second argument
        if (Fails("count")) return kIoError;
        *static_cast<DWORD*>(arg1) = static_cast<DWORD>(devices.size());
        return kOk;
    }
    if (flags == 0x20000001u) {
        std::vector<Device> listed = devices;
        const long extra = std::strtol(Env("STANDIN_FTD2XX_LIST_EXTRA").c_str(), nullptr, 10);
        for (long i = 0; i < extra; ++i) listed.push_back({std::string("EXTRA").append(std::to_string(i)), -1});
        Log("list %u", static_cast<unsigned>(listed.size()));
        if (Fails("list")) return kIoError;
        // Like a driver, one entry per device, whatever the pointer list holds.
        char** entries = static_cast<char**>(arg1);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            std::strncpy(entries[i], listed[i].serial.c_str(), 15);
            entries[i][15] = '\0';
        }
        *static_cast<DWORD*>(arg2) = static_cast<DWORD>(listed.size());
        return kOk;
    }
    Log("list-flags %08lX", static_cast<unsigned long>(flags));
    return kInvalidParameter;
}

Status WINAPI FT_OpenEx(void* arg, DWORD flags, void** handle) {
    const char* serial = static_cast<const char*>(arg);
    Log("open %s %lu", serial ? serial : "(null)", static_cast<unsigned long>(flags));
    if (flags != 1 || serial == nullptr || handle == nullptr) return kInvalidParameter;
    for (const Device& d : Devices()) {
        if (d.serial == serial) {
            if (Fails("open")) return kDeviceNotOpened;
            *handle = new OpenDevice{kMagic, d};
            return kOk;
        }
    }
    return kDeviceNotFound;
}

Status WINAPI FT_SetBitMode(void* handle, UCHAR mask, UCHAR mode) {
    OpenDevice* d = Opened(handle);
    Log("setbit %02X %02X", mask, mode);
    if (d == nullptr) return kInvalidHandle;
    char which[16];
    std::snprintf(which, sizeof which, "setbit:%02X", mask);
    if (Fails("setbit") || Fails(which)) return kIoError;
    return kOk;
}

Status WINAPI FT_GetComPortNumber(void* handle, LONG* number) {
    OpenDevice* d = Opened(handle);
    Log("comport");
    if (d == nullptr) return kInvalidHandle;
    if (Fails("comport")) return kIoError;
    *number = d->device.port;
    return kOk;
}

Status WINAPI FT_Close(void* handle) {
    OpenDevice* d = Opened(handle);
    Log("close");
    if (d == nullptr) return kInvalidHandle;
    d->magic = 0;
    delete d;
    return Fails("close") ? kIoError : kOk;
}

}  // extern "C"
