// Plays the board on the master side of a pseudo-terminal: reads request
// frames and answers each one as a script says.
#pragma once

#include <qacs.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace access_test {

using Bytes = std::vector<std::uint8_t>;

// One decoded request as the board saw it.
struct Request {
    std::uint8_t id = 0;
    QFMT_PARA_DATA_FORMAT data{};
};

// What the board writes back for one request: pieces written in turn; a piece
// marked `gated` waits until the test calls Release().
struct Piece {
    Bytes bytes;
    bool gated = false;
};
using Script = std::function<std::vector<Piece>(const Request&)>;

// The wire frame of a data record under a frame ID.
Bytes Frame(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& data);
// The reply a board gives to `request`: its command code with bit 7 set and
// whatever `fill` sets on the record.
Bytes Reply(const Request& request, const std::function<void(QFMT_PARA_DATA_FORMAT&)>& fill = {});
// An error reply (command code 0xFF) with the board's error code.
Bytes ErrorReply(const Request& request, std::uint8_t error);

// The line rate of a terminal in bits per second.
std::uint32_t LineRate(int fd);

class Responder {
public:
    // Opens a pseudo-terminal pair and starts answering on the master side.
    Responder();
    ~Responder();
    Responder(const Responder&) = delete;
    Responder& operator=(const Responder&) = delete;

    // The slave's name as the port access library opens it: "pts/N".
    const std::string& PortName() const { return name; }
    // The slave's descriptor, kept open by the test for reading the line settings.
    int SlaveFd() const { return slave; }

    void SetScript(Script script);
    // Lets the next gated piece be written.
    void Release();
    // Writes bytes to the application at once, outside any script.
    void Send(const Bytes& bytes);
    // Every byte the application has written so far.
    Bytes Received();
    // Requests decoded so far.
    std::vector<Request> Requests();
    // Waits (up to a few seconds) until at least n bytes have been received.
    bool WaitReceived(std::size_t n);

private:
    void Run();
    void WriteAll(const Bytes& bytes);

    int master = -1;
    int slave = -1;
    std::string name;
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable changed;
    Script script;
    Bytes received;
    std::vector<Request> requests;
    int releases = 0;
    std::thread thread;
};

}  // namespace access_test
