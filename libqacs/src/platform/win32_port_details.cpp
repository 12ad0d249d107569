// Port details on Windows: the serial port key of the registry, as for the
// port listing, with room for names of any length up to a record's. The key
// gives each port's device name (\Device\VCP0, \Device\Serial0), which is
// kept as the location; the registry says nothing of USB, so the kind is not
// known. Bridges are matched to their COM ports above this layer.
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace qacs::platform {

DetailResult ListPortDetails(std::vector<PortDetail>& ports) {
    ports.clear();
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
    if (rc != ERROR_SUCCESS) {
        RecordSystemError(rc);
        return DetailResult::OpenFailed;
    }
    DWORD values = 0;
    rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                          nullptr);
    if (rc != ERROR_SUCCESS) {
        RecordSystemError(rc);
        RegCloseKey(key);
        return DetailResult::CountFailed;
    }
    DetailResult result = DetailResult::Ok;
    try {
        for (DWORD i = 0; i < values; ++i) {
            char device[256];
            DWORD deviceLength = sizeof device;
            char data[64];
            DWORD dataSize = sizeof data;
            rc = RegEnumValueA(key, i, device, &deviceLength, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                               &dataSize);
            if (rc != ERROR_SUCCESS) {
                RecordSystemError(rc);
                result = DetailResult::ValueFailed;
                break;
            }
            PortDetail port;
            // The stored text, up to its terminator (which a value need not have).
            std::size_t n = 0;
            while (n < dataSize && data[n] != '\0') ++n;
            port.name.assign(data, n);
            port.location.assign(device, deviceLength);
            ports.push_back(std::move(port));
        }
    } catch (...) {
        RegCloseKey(key);
        throw;
    }
    rc = RegCloseKey(key);
    if (rc != ERROR_SUCCESS && result == DetailResult::Ok) {
        RecordSystemError(rc);
        result = DetailResult::CloseFailed;
    }
    return result;
}

}  // namespace qacs::platform
