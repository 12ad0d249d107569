// Port names from the registry key in which Windows lists its serial ports:
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM, one value per port whose
// data is the port name (the value names, the device names, are dropped).
#include "platform/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace qacs::platform {
namespace {

HKEY AsKey(ListHandle list) { return reinterpret_cast<HKEY>(list); }

}  // namespace

bool ListOpen(ListHandle* list) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    *list = reinterpret_cast<ListHandle>(key);
    return true;
}

bool ListCount(ListHandle list, std::uint32_t* count) {
    DWORD values = 0;
    const LONG rc = RegQueryInfoKeyA(AsKey(list), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values,
                                     nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) return false;
    *count = values;
    return true;
}

bool ListValue(ListHandle list, std::uint32_t i, char* data, std::uint32_t* size) {
    // The value name is read into a 256-character buffer and dropped; a longer
    // name, or data that does not fit *size bytes, fails with ERROR_MORE_DATA.
    char name[256];
    DWORD nameLength = sizeof name;
    DWORD dataSize = *size;
    const LONG rc =
        RegEnumValueA(AsKey(list), i, name, &nameLength, nullptr, nullptr, reinterpret_cast<BYTE*>(data), &dataSize);
    if (rc != ERROR_SUCCESS) return false;
    *size = dataSize;
    return true;
}

bool ListClose(ListHandle list) { return RegCloseKey(AsKey(list)) == ERROR_SUCCESS; }

}  // namespace qacs::platform
