// The Linux port listing, port details and bridge listing over a sysfs tree
// that the input builds: ttys of any name with or without a device, uart
// types, USB devices whose IDs, strings (manufacturer, product, serial: device
// firmware writes them, any bytes, NULs and broken UTF-8 among them), bus and
// device numbers and interfaces come from the input, serial-core port
// devices, drivers, links that lead nowhere or in circles.
//
// Nothing is opened but files of the tree: no serial port, no USB device node
// (the node folder is inside the tree too), and no pin function is called.
//
// Checks: the port names are the port details whose names fit, in the same
// order; every record's texts are terminated with the rest of the field
// zeroed, its flags within their values, a bridge port matched to a bridge
// that gives that port; the bridge listing's serial numbers are terminated
// and not empty, and each bridge's port by both queries agrees; two listings
// in a row are the same.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "check.hpp"
#include "input.hpp"
#include "platform/linux_sysfs.hpp"
#include "qacs.h"

namespace {

namespace fs = std::filesystem;
using fuzz::Check;

fs::path& Root() {
    static fs::path root = [] {
        char pattern[] = "/tmp/qacs-sysfs-fuzz-XXXXXX";
        Check(mkdtemp(pattern) != nullptr);
        qacs::platform::linux_sysfs::SysfsRoot() = std::string(pattern) + "/sys";
        qacs::platform::linux_sysfs::UsbNodeRoot() = std::string(pattern) + "/usb";
        qacs::platform::linux_sysfs::DeviceRoot() = std::string(pattern) + "/dev";
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(Root(), ignored);
        });
        return fs::path(pattern);
    }();
    return root;
}

// A file name: printable bytes of the input, 1 to 12, never . or .. and no /.
std::string Name(fuzz::Input& in, const char* alphabet = "tyUSBACM0123456789-:._!") {
    const std::size_t n = 1 + in.Byte() % 12, size = std::strlen(alphabet);
    std::string name;
    for (std::size_t i = 0; i < n; ++i) name += alphabet[in.Byte() % size];
    if (name == "." || name == "..") name = "x" + name;
    return name;
}

void Write(const fs::path& path, const fuzz::Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Attribute text: a value the kernel would write, or raw bytes of the input.
fuzz::Bytes Text(fuzz::Input& in, const char* usual) {
    if (in.Byte() % 3 != 0) {
        fuzz::Bytes bytes(usual, usual + std::strlen(usual));
        bytes.push_back('\n');
        return bytes;
    }
    return in.Take(in.Byte() % 2 ? in.Byte() : 600);
}

struct Tree {
    std::vector<fs::path> devices;  // folders a tty's device link may point to
};

void AddUsbDevice(fuzz::Input& in, Tree& t, const fs::path& sys) {
    std::error_code ignored;
    const std::string name = "1-" + Name(in, "0123456789.");
    const fs::path dir = sys / "devices/pci0000:00/usb1" / name;
    fs::create_directories(dir, ignored);
    const std::uint8_t has = in.Byte();
    static const char* const kVendors[] = {"0403", "0403", "2341", "04d8"};
    if (has & 1) Write(dir / "idVendor", Text(in, kVendors[in.Byte() % 4]));
    if (has & 2) Write(dir / "idProduct", Text(in, "6001"));
    if (has & 4) Write(dir / "manufacturer", Text(in, "FTDI"));
    if (has & 8) Write(dir / "product", Text(in, "FT232R USB UART"));
    if (has & 16) Write(dir / "serial", Text(in, "MQ1234"));
    if (has & 32) Write(dir / "busnum", Text(in, "1"));
    if (has & 64) Write(dir / "devnum", Text(in, "9"));
    fs::create_directories(sys / "bus/usb/devices", ignored);
    fs::create_directory_symlink(dir, sys / "bus/usb/devices" / name, ignored);
    t.devices.push_back(dir);
    // Interfaces, each with its number and perhaps a tty of the serial driver.
    for (int i = in.Byte() % 3; i > 0; --i) {
        const fs::path interface = dir / (name + ":1." + std::to_string(in.Byte() % 3));
        fs::create_directories(interface, ignored);
        if (in.Byte() & 1) Write(interface / "bInterfaceNumber", Text(in, "00"));
        if (in.Byte() & 1) fs::create_directories(interface / Name(in, "ttyUSB0123456789"), ignored);
        if (in.Byte() & 1) fs::create_directories(interface / "tty" / Name(in, "ttyACM0123456789"), ignored);
        t.devices.push_back(interface);
    }
}

void AddTty(fuzz::Input& in, Tree& t, const fs::path& sys) {
    std::error_code ignored;
    const fs::path dir = sys / "class/tty" / Name(in);
    fs::create_directories(dir, ignored);
    const std::uint8_t has = in.Byte();
    if ((has & 3) != 0 && !t.devices.empty()) {
        fs::path device = t.devices[in.Byte() % t.devices.size()];
        if (has & 4) {  // a serial-core port device between the tty and its UART
            const fs::path port = device / ("port." + Name(in, "0123456789"));
            fs::create_directories(port, ignored);
            fs::create_directories(sys / "bus/serial-base", ignored);
            fs::create_directory_symlink(sys / "bus/serial-base", port / "subsystem", ignored);
            device = port;
        }
        fs::create_directory_symlink(device, dir / "device", ignored);
        if (has & 8) {
            fs::create_directories(sys / "bus/usb-serial/drivers" / Name(in, "ftdi_sioacm"), ignored);
            fs::create_directory_symlink(sys / "bus/usb-serial/drivers/ftdi_sio", device / "driver", ignored);
        }
    } else if (has & 16) {
        fs::create_directory_symlink(sys / "nowhere", dir / "device", ignored);  // dangling
    } else if (has & 32) {
        fs::create_directory_symlink(dir, dir / "device", ignored);  // a circle
    }
    if (has & 64) Write(dir / "type", Text(in, "0"));
}

void Terminated(const char* field, std::size_t size) {
    const std::size_t n = strnlen(field, size);
    Check(n < size);
    for (std::size_t i = n; i < size; ++i) Check(field[i] == '\0');
}

std::vector<QACS_PORT_DETAIL> Details() {
    std::uint32_t count = 0;
    Check(QacsGetPortDetails(0, nullptr, &count) == QACS_None);
    std::vector<QACS_PORT_DETAIL> records(count + 1);
    std::uint32_t again = 0;
    Check(QacsGetPortDetails(static_cast<std::uint32_t>(records.size()), records.data(), &again) == QACS_None);
    Check(again == count);
    records.resize(count);
    return records;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const fs::path root = Root(), sys = root / "sys";
    std::error_code ignored;
    fs::remove_all(sys, ignored);
    fs::create_directories(sys / "class/tty");
    fuzz::Input in(data, size);
    Tree tree;
    for (int steps = 0; steps < 24 && !in.Empty(); ++steps) {
        switch (in.Byte() % 3) {
        case 0: AddUsbDevice(in, tree, sys); break;
        case 1:
        case 2: AddTty(in, tree, sys); break;
        }
    }

    const std::vector<QACS_PORT_DETAIL> details = Details();
    std::vector<std::string> fitting;
    for (const QACS_PORT_DETAIL& d : details) {
        for (const auto& [field, bytes] : {std::pair{d.Name, sizeof d.Name},
                                           {d.Manufacturer, sizeof d.Manufacturer},
                                           {d.Product, sizeof d.Product},
                                           {d.SerialNumber, sizeof d.SerialNumber},
                                           {d.Location, sizeof d.Location},
                                           {d.Driver, sizeof d.Driver},
                                           {d.BridgeSerial, sizeof d.BridgeSerial}})
            Terminated(field, bytes);
        const std::size_t length = std::strlen(d.Name);
        Check(length > 0 && d.NameFits == (length < QACS_NAME_SIZE ? 1 : 0));
        Check(d.Kind <= QACS_PORT_KIND_OTHER && d.BridgePort <= 1);
        Check(d.Kind == QACS_PORT_KIND_USB || (d.VendorId == 0 && d.ProductId == 0 && d.Interface == 0xFF));
        if (d.BridgePort) {
            char port[QACS_DETAIL_NAME_SIZE] = {};
            Check(d.BridgeSerial[0] != '\0');
            Check(QacsGetVcpPortPath(d.BridgeSerial, port, sizeof port) == QACS_None);
            Check(std::strcmp(port, d.Name) == 0);
        }
        if (d.NameFits) fitting.emplace_back(d.Name);
    }
    // The port names: the same ports, less those whose names do not fit.
    std::vector<char> entries(std::size_t{QACS_MAX_PORTS} * QACS_NAME_SIZE, 'x');
    std::uint32_t count = 0;
    Check(QacsGetPortNames(&count, entries.data()) == QACS_None);
    Check(count == fitting.size());
    for (std::uint32_t i = 0; i < count; ++i) {
        const char* entry = &entries[std::size_t{i} * QACS_NAME_SIZE];
        Check(strnlen(entry, QACS_NAME_SIZE) < QACS_NAME_SIZE && fitting[i] == entry);
    }

    // The bridges, and each one's port by both queries.
    std::vector<char> serials(std::size_t{QACS_MAX_BRIDGES} * QACS_SERIAL_SIZE, 'x');
    std::uint32_t bridges = 0;
    Check(QacsGetSerialNumbers(&bridges, serials.data()) == QACS_None);
    for (std::uint32_t i = 0; i < bridges; ++i) {
        const char* serial = &serials[std::size_t{i} * QACS_SERIAL_SIZE];
        Check(serial[0] != '\0' && strnlen(serial, QACS_SERIAL_SIZE) < QACS_SERIAL_SIZE);
        char name[QACS_NAME_SIZE];
        std::memset(name, 'y', sizeof name);
        const std::int32_t rc = QacsGetVcpPortName(serial, name);
        char path[QACS_DETAIL_NAME_SIZE];
        std::memset(path, 'y', sizeof path);
        const std::int32_t pathRc = QacsGetVcpPortPath(serial, path, sizeof path);
        Check(rc == QACS_None || rc == QACS_UsbGetConfig);
        Check(pathRc == QACS_None || pathRc == QACS_UsbGetConfig);
        if (rc == QACS_None) Check(pathRc == QACS_None && std::strcmp(name, path) == 0);
        if (pathRc == QACS_None) {
            Check(path[0] != '\0' && std::strlen(path) < sizeof path);
            Check(rc == (std::strlen(path) < QACS_NAME_SIZE ? QACS_None : QACS_UsbGetConfig));
        } else {
            Check(path[0] == 'y');
        }
        if (rc != QACS_None) Check(name[0] == 'y');
    }

    // The same tree lists the same again.
    const std::vector<QACS_PORT_DETAIL> again = Details();
    Check(again.size() == details.size());
    for (std::size_t i = 0; i < again.size(); ++i) Check(fuzz::Same(again[i], details[i]));
    return 0;
}
