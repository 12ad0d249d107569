/*
 * Simulates the board on a pseudo-terminal: a background thread reads the master side, assembles
 * request frames byte by byte and writes back the pieces that the current script returns. The
 * constructor prepares the terminal and starts the thread; the destructor frees a blocked gate,
 * joins the thread and then closes both descriptors. One mutex guards the script, the received
 * bytes, the decoded requests and the release count, and one condition variable announces changes
 * to them.
 */
#include "responder.h"

#include "encoded_frame.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace access_test {

Bytes Frame(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& data) {
    Bytes frame = test_support::EncodedFrame(id, data);
    // An empty encoding means the test supplied a bad record, so it fails loudly instead of
    // sending nothing.
    if (frame.empty()) throw std::logic_error("reply does not encode");
    return frame;
}

Bytes Reply(const Request& request, const std::function<void(QFMT_PARA_DATA_FORMAT&)>& fill) {
    QFMT_PARA_DATA_FORMAT data = request.data;
    // Command 0x06 is answered as 0x86. The other fields echo the request unless fill, which runs
    // afterwards, changes them.
    data.Command = static_cast<std::uint8_t>(data.Command | 0x80u);
    if (fill) fill(data);
    return Frame(request.id, data);
}

Bytes ErrorReply(const Request& request, std::uint8_t error) {
    QFMT_PARA_DATA_FORMAT data;
    QfmtInitDataFormat(&data);
    data.Command = 0xFF;
    data.Error = error;
    return Frame(request.id, data);
}

Responder::Responder() {
    char path[64] = {};
    if (openpty(&master, &slave, path, nullptr, nullptr) != 0) throw std::runtime_error("openpty failed");
    termios raw{};
    tcgetattr(slave, &raw);
    // Raw mode stops the terminal from echoing or translating bytes, which would corrupt binary
    // frames.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    name = path;
    // Turns "/dev/pts/3" into "pts/3".
    if (name.rfind("/dev/", 0) == 0) name.erase(0, 5);
    thread = std::thread([this] { Run(); });
}

Responder::~Responder() {
    stop = true;
    {
        std::lock_guard lock(mutex);
        releases += 1000;  // no gated piece keeps the thread
    }
    changed.notify_all();
    // The descriptors are closed only after the join, since the thread may still be using the
    // master.
    thread.join();
    close(master);
    close(slave);
}

void Responder::SetScript(Script value) {
    std::lock_guard lock(mutex);
    script = std::move(value);
}

void Responder::Release() {
    {
        std::lock_guard lock(mutex);
        // Releases are counted, so one given before the thread reaches the gate is not lost.
        ++releases;
    }
    changed.notify_all();
}

void Responder::Send(const Bytes& bytes) { WriteAll(bytes); }

Bytes Responder::Received() {
    std::lock_guard lock(mutex);
    return received;
}

std::vector<Request> Responder::Requests() {
    std::lock_guard lock(mutex);
    return requests;
}

bool Responder::WaitReceived(std::size_t n) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(5), [&] { return received.size() >= n; });
}

void Responder::WriteAll(const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(master, bytes.data() + done, bytes.size() - done);
        // An interrupted write is retried; other failures drop the remaining bytes silently.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void Responder::Run() {
    QFMT_PARA_COMM_FORMAT frame;
    QfmtInitCommFormat(&frame);
    while (!stop) {
        pollfd p{master, POLLIN, 0};
        // The 10 ms timeout lets the loop notice stop while the line is idle.
        if (poll(&p, 1, 10) <= 0 || (p.revents & POLLIN) == 0) continue;
        std::uint8_t buffer[256];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n <= 0) continue;
        for (ssize_t i = 0; i < n; ++i) {
            Script current;
            Request request;
            {
                std::lock_guard lock(mutex);
                received.push_back(buffer[i]);
                // A finished frame is kept until the next byte arrives, which then starts a new
                // one.
                if (frame.State == QFMT_STATE_COMPLETE) QfmtInitCommFormat(&frame);
                if (QfmtCreateCommFormat(&frame, buffer[i]) != 0 || frame.State != QFMT_STATE_COMPLETE) continue;
                request.id = frame.ID;
                QfmtInitDataFormat(&request.data);
                if (QfmtBytesToDataFormat(frame.Length, frame.Data, &request.data) != 0) continue;
                requests.push_back(request);
                // The script is copied so that it runs without the lock and may itself call
                // methods such as Requests().
                current = script;
            }
            changed.notify_all();
            if (!current) continue;
            for (const Piece& piece : current(request)) {
                if (piece.gated) {
                    std::unique_lock lock(mutex);
                    changed.wait(lock, [&] { return releases > 0; });
                    --releases;
                }
                WriteAll(piece.bytes);
            }
        }
        // Bytes that complete no request skip the notification above, so WaitReceived depends on
        // this one.
        changed.notify_all();
    }
}

}  // namespace access_test
