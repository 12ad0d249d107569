// Port names listed from the registry key of the serial ports, with values
// that the test adds and removes itself (the key's other values are left
// alone, and no order is assumed: Wine enumerates by name).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "qacs.h"
#include "win_support.h"

namespace {

constexpr const char* kKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

struct Listing {
    std::int32_t rc = 1;
    std::uint32_t count = 0;
    std::vector<std::string> names;
};

Listing List() {
    Listing l;
    char entries[QACS_MAX_PORTS][QACS_NAME_SIZE];
    std::memset(entries, 0x7F, sizeof entries);
    l.count = 0xDEAD;
    l.rc = QacsGetPortNames(&l.count, &entries[0][0]);
    if (l.rc == 0) {
        for (std::uint32_t i = 0; i < l.count && i < QACS_MAX_PORTS; ++i) {
            const char* e = entries[i];
            const std::size_t n = strnlen(e, QACS_NAME_SIZE);
            EXPECT_LT(n, QACS_NAME_SIZE) << "entry " << i << " has no terminator";
            l.names.emplace_back(e, n);
        }
    }
    return l;
}

// Values of the test, removed again however the test ends.
class TestValues {
public:
    TestValues() {
        LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr,
                                  &key_, nullptr);
        ok_ = rc == ERROR_SUCCESS;
        for (const char* v : {"\\Device\\QacsTestA", "\\Device\\QacsTestB", "\\Device\\QacsTestLong"})
            RegDeleteValueA(key_, v);
        RegDeleteValueA(key_, LongName().c_str());
    }
    ~TestValues() {
        for (const auto& v : added_) RegDeleteValueA(key_, v.c_str());
        if (ok_) RegCloseKey(key_);
    }
    bool ok() const { return ok_; }
    // A value name longer than the 255 characters a listing reads.
    static std::string LongName() { return "\\Device\\QacsTest" + std::string(300, 'x'); }
    // Stores the text with its terminator, or `size` bytes of it when given.
    bool Add(const std::string& value, const std::string& text, DWORD size = 0) {
        const LONG rc = RegSetValueExA(key_, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                                       size != 0 ? size : static_cast<DWORD>(text.size() + 1));
        if (rc == ERROR_SUCCESS) added_.push_back(value);
        return rc == ERROR_SUCCESS;
    }
    bool Remove(const std::string& value) {
        added_.erase(std::remove(added_.begin(), added_.end(), value), added_.end());
        return RegDeleteValueA(key_, value.c_str()) == ERROR_SUCCESS;
    }

private:
    HKEY key_ = nullptr;
    bool ok_ = false;
    std::vector<std::string> added_;
};

bool Has(const Listing& l, const std::string& name) {
    return std::find(l.names.begin(), l.names.end(), name) != l.names.end();
}

TEST(PortNames, ValuesAddedAndRemovedAreListed) {
    TestValues values;
    ASSERT_TRUE(values.ok());
    const Listing before = List();
    ASSERT_EQ(before.rc, 0);
    ASSERT_FALSE(Has(before, "COM201"));

    // "COM2010" with its terminator fills all 8 bytes of an entry.
    ASSERT_TRUE(values.Add("\\Device\\QacsTestA", "COM201"));
    ASSERT_TRUE(values.Add("\\Device\\QacsTestB", "COM2010"));
    const Listing with = List();
    ASSERT_EQ(with.rc, 0);
    EXPECT_EQ(with.count, before.count + 2);
    EXPECT_TRUE(Has(with, "COM201"));
    EXPECT_TRUE(Has(with, "COM2010"));
    for (const auto& n : before.names) EXPECT_TRUE(Has(with, n)) << n;

    ASSERT_TRUE(values.Remove("\\Device\\QacsTestA"));
    ASSERT_TRUE(values.Remove("\\Device\\QacsTestB"));
    const Listing after = List();
    ASSERT_EQ(after.rc, 0);
    EXPECT_EQ(after.count, before.count);
    EXPECT_EQ(after.names, before.names);
}

TEST(PortNames, ValueThatIsNoEntryFails) {
    struct Case {
        const char* what;
        std::string value;
        std::string text;
        DWORD size;
    } cases[] = {
        // COM12345 and its terminator need 9 bytes.
        {"9 bytes", "\\Device\\QacsTestLong", "COM12345", 0},
        {"8 bytes without terminator", "\\Device\\QacsTestLong", "COM12345", 8},
        {"value name over 255 characters", TestValues::LongName(), "COM9", 0},
    };
    for (const Case& c : cases) {
        TestValues values;
        ASSERT_TRUE(values.ok());
        ASSERT_TRUE(values.Add(c.value, c.text, c.size)) << c.what;
        EXPECT_EQ(List().rc, -3) << c.what;
        ASSERT_TRUE(values.Remove(c.value)) << c.what;
        EXPECT_EQ(List().rc, 0) << c.what;
    }
}

// Details list the same ports and those whose names no entry holds, each
// with its device name from the key; the registry tells nothing of USB, and
// with no bridge driver to ask no port is matched to a bridge.
TEST(PortDetails, RegistryPortsWithTheirDeviceNames) {
    TestValues values;
    ASSERT_TRUE(values.ok());
    ASSERT_TRUE(values.Add("\\Device\\QacsTestA", "COM201"));
    const Listing names = List();
    ASSERT_EQ(names.rc, 0);
    // Which the name listing refuses (-3), as no entry holds it.
    ASSERT_TRUE(values.Add("\\Device\\QacsTestLong", "COM12345"));

    std::uint32_t count = 0;
    ASSERT_EQ(QacsGetPortDetails(0, nullptr, &count), 0);
    std::vector<QACS_PORT_DETAIL> details(count + 1);
    ASSERT_EQ(QacsGetPortDetails(count + 1, details.data(), &count), 0);
    EXPECT_EQ(count, names.count + 1);
    bool shortSeen = false, longSeen = false;
    for (std::uint32_t i = 0; i < count; ++i) {
        const QACS_PORT_DETAIL& d = details[i];
        EXPECT_EQ(d.Kind, QACS_PORT_KIND_UNKNOWN) << d.Name;
        EXPECT_STREQ(d.BridgeSerial, "") << d.Name;
        EXPECT_EQ(d.NameFits, std::strlen(d.Name) < QACS_NAME_SIZE ? 1 : 0) << d.Name;
        if (std::string(d.Name) == "COM201") {
            shortSeen = true;
            EXPECT_STREQ(d.Location, "\\Device\\QacsTestA");
        }
        if (std::string(d.Name) == "COM12345") {
            longSeen = true;
            EXPECT_EQ(d.NameFits, 0);
            EXPECT_STREQ(d.Location, "\\Device\\QacsTestLong");
        }
    }
    EXPECT_TRUE(shortSeen);
    EXPECT_TRUE(longSeen);
}

// Takes every value out of the key for the test's run and puts them back
// afterwards, with the key itself if the test removed it.
class EmptiedKey {
public:
    EmptiedKey() {
        HKEY key = nullptr;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
        for (;;) {
            char name[256];
            DWORD nameLength = sizeof name;
            BYTE data[256];
            DWORD size = sizeof data;
            DWORD type = 0;
            if (RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) break;
            saved_.push_back({std::string(name, nameLength), type, std::vector<BYTE>(data, data + size)});
            if (RegDeleteValueA(key, name) != ERROR_SUCCESS) break;
        }
        RegCloseKey(key);
        ok_ = true;
    }
    ~EmptiedKey() {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS)
            return;
        for (const Saved& v : saved_)
            RegSetValueExA(key, v.name.c_str(), 0, v.type, v.data.data(), static_cast<DWORD>(v.data.size()));
        RegCloseKey(key);
    }
    bool ok() const { return ok_; }
    std::size_t saved() const { return saved_.size(); }

private:
    struct Saved {
        std::string name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Saved> saved_;
    bool ok_ = false;
};

TEST(PortNames, EmptyAndMissingKey) {
    const std::uint32_t before = List().count;
    {
        EmptiedKey emptied;
        ASSERT_TRUE(emptied.ok());
        EXPECT_EQ(emptied.saved(), before);

        char entries[2][QACS_NAME_SIZE];
        std::memset(entries, 0x7F, sizeof entries);
        std::uint32_t count = 0xDEAD;
        EXPECT_EQ(QacsGetPortNames(&count, &entries[0][0]), 0);
        EXPECT_EQ(count, 0u);
        EXPECT_EQ(entries[0][0], 0x7F) << "no entry written";

        // No serial port ever registered: the key does not exist.
        ASSERT_EQ(RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey), ERROR_SUCCESS);
        count = 0xDEAD;
        EXPECT_EQ(QacsGetPortNames(&count, &entries[0][0]), -1);
        EXPECT_EQ(count, 0xDEADu) << "count untouched";
    }
    EXPECT_EQ(List().count, before) << "the key's values are back";
}

// With the prefix's mapping in place, the port under test is listed as well.
TEST(PortNames, MappedPortIsListed) {
    const std::string port = wintest::Env("QACS_TEST_PORT");
    if (port.empty()) GTEST_SKIP() << "QACS_TEST_PORT is not set: no COM port is mapped";
    const Listing l = List();
    ASSERT_EQ(l.rc, 0);
    EXPECT_TRUE(Has(l, port));
}

// QacsOpenPath takes what the listing names, by a name of any length or
// behind \\.\ (any case), and nothing that it does not name.
TEST(OpenPath, WhatTheListingNamesByAnyName) {
    QacsInitPort();
    TestValues values;
    ASSERT_TRUE(values.ok());
    // Listed but not there: the open itself is reached, and fails as missing.
    ASSERT_TRUE(values.Add("\\Device\\QacsTestLong", "COM12345"));
    struct Row {
        std::string path;
        std::int32_t code;
        DWORD error;
        const char* name;  // found.Name
    };
    // The longest name is 63 characters, behind the device prefix too.
    const std::string longest = "COM" + std::string(60, '7');
    ASSERT_TRUE(values.Add("\\Device\\QacsTestLongest", longest));
    const Row rows[] = {
        {"COM12345", QACS_PortOpenFailed, ERROR_FILE_NOT_FOUND, "COM12345"},
        {longest, QACS_PortOpenFailed, ERROR_FILE_NOT_FOUND, longest.c_str()},
        {"\\\\.\\" + longest, QACS_PortOpenFailed, ERROR_FILE_NOT_FOUND, longest.c_str()},
        {longest + "7", QACS_SetPortParameter, 0, ""},
        {"\\\\.\\" + longest + "7", QACS_SetPortParameter, 0, ""},
        {"\\\\.\\com12345", QACS_PortOpenFailed, ERROR_FILE_NOT_FOUND, "COM12345"},
        {"COM54321", QACS_PortOpenFailed, ERROR_FILE_NOT_FOUND, ""},  // not listed: never opened
        {"NUL", QACS_PortOpenFailed, ERROR_FILE_NOT_FOUND, ""},       // a device, but no serial port
        {"\\\\.\\C:", QACS_SetPortParameter, 0, ""},
        {"COM1/x", QACS_SetPortParameter, 0, ""},
        {"\\\\.\\", QACS_SetPortParameter, 0, ""},
        {"", QACS_SetPortParameter, 0, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        std::int32_t index = 7;
        QACS_PORT_PATH found;
        std::memset(&found, 0x55, sizeof found);
        EXPECT_EQ(QacsOpenPath(row.path.c_str(), 115200, &index, &found), row.code);
        EXPECT_EQ(index, row.code == QACS_SetPortParameter ? 7 : -1);
        EXPECT_EQ(static_cast<DWORD>(QacsLastSystemError()), row.error);
        EXPECT_STREQ(found.Name, row.name);
    }

    // The mapped port, by its name and behind the device prefix.
    const std::string port = wintest::Env("QACS_TEST_PORT");
    if (port.empty()) GTEST_SKIP() << "QACS_TEST_PORT is not set: no COM port is mapped";
    for (const std::string& path : {port, "\\\\.\\" + port}) {
        SCOPED_TRACE(path);
        std::int32_t index = -1;
        QACS_PORT_PATH found{};
        ASSERT_EQ(QacsOpenPath(path.c_str(), 115200, &index, &found), QACS_None) << QacsLastSystemError();
        EXPECT_EQ(std::string(found.Name), port);
        EXPECT_STREQ(found.Class, "serial");
        EXPECT_EQ(QacsClose(index), QACS_None);
    }
}

}  // namespace
