// Pseudo-terminal pairs for the port tests: the test holds the master side
// (the board's end of the line) and the library opens the slave side by its
// name under /dev (pts/N).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include "qacs.h"

namespace ptytest {

using Bytes = std::vector<std::uint8_t>;

// A pseudo-terminal pair; the slave is reached by the library through its name.
struct Pty {
    int master = -1;
    int slave = -1;
    std::string name;  // "pts/N"

    Pty() {
        char path[64] = {};
        if (openpty(&master, &slave, path, nullptr, nullptr) != 0) return;
        name = std::string(path).substr(std::strlen("/dev/"));
    }
    ~Pty() {
        CloseMaster();
        if (slave >= 0) close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void CloseMaster() {
        if (master >= 0) close(master);
        master = -1;
    }
    void Send(const Bytes& bytes) const {
        ASSERT_EQ(write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads exactly n bytes that the library wrote, within a second.
    Bytes Receive(std::size_t n) const {
        Bytes out;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (out.size() < n && std::chrono::steady_clock::now() < deadline) {
            pollfd p{master, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) continue;
            std::uint8_t buffer[256];
            const ssize_t got = read(master, buffer, std::min(sizeof buffer, n - out.size()));
            if (got > 0) out.insert(out.end(), buffer, buffer + got);
        }
        return out;
    }
};

// Waits until the driver holds n unread bytes for the port (bytes written to
// the master reach the slave's queue asynchronously).
inline void AwaitInQueue(std::int32_t index, std::uint32_t n) {
    QACS_PARA_STATUS status{};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
        ASSERT_EQ(QacsGetStatus(index, &status), QACS_None);
        if (status.RxBytes >= n) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(status.RxBytes, n);
}

}  // namespace ptytest
