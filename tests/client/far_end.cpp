/*
 * One thread plays the device on the master side while the client opens the slave by its name. It
 * polls the master and a wake pipe, decodes incoming bytes into requests and queues the answers in
 * pending_, where Send also puts its bytes. The write buffer is refilled only once it is fully
 * written, from pending_ first and else from the flood, so frames are not cut into each other.
 * mutex_ guards pending_, while the counters and stop_ are atomic.
 */
#include "far_end.hpp"

#include "encoded_frame.hpp"

#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace farend {

Bytes Frame(std::uint8_t id, const QFMT_PARA_DATA_FORMAT& data) { return test_support::EncodedFrame(id, data); }

Bytes PeriodicReplies(std::uint8_t id) {
    Bytes all;
    QFMT_PARA_DATA_FORMAT r;
    QfmtInitDataFormat(&r);
    r.Command = 0xA2;
    for (std::uint8_t i = 0; i < 6; ++i) {
        r.Index = i;
        const Bytes f = Frame(id, r);
        all.insert(all.end(), f.begin(), f.end());
    }
    return all;
}

FarEnd::FarEnd(Options options) : options_(std::move(options)) {
    char path[64] = {};
    // Holding the slave open as well keeps the master from seeing a hang-up while no client has it
    // open.
    if (openpty(&master_, &slave_, path, nullptr, nullptr) != 0) throw std::runtime_error("openpty");
    // "/dev/pts/3" becomes "pts/3".
    name_ = std::string(path).substr(std::strlen("/dev/"));
    termios tio{};
    tcgetattr(slave_, &tio);
    // Without raw mode the terminal would echo bytes and translate or act on some of them, which
    // breaks binary frames.
    cfmakeraw(&tio);
    tcsetattr(slave_, TCSANOW, &tio);
    // A full line then gives a short write or an error instead of blocking the thread where the
    // wake pipe cannot reach it.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    if (pipe(wake_) != 0) throw std::runtime_error("pipe");
    thread_ = std::thread([this] { Run(); });
}

FarEnd::~FarEnd() {
    // The order matters: stop_ is set before the wake byte, and the join comes before the
    // descriptors are closed under the thread.
    stop_ = true;
    const char c = 1;
    (void)!write(wake_[1], &c, 1);
    thread_.join();
    for (int fd : {master_, slave_, wake_[0], wake_[1]})
        if (fd >= 0) close(fd);
}

void FarEnd::Send(const Bytes& bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    }
    const char c = 0;
    (void)!write(wake_[1], &c, 1);
}

void FarEnd::Run() {
    // Kept across reads, since a frame may arrive in pieces.
    QFMT_PARA_COMM_FORMAT rx;
    QfmtInitCommFormat(&rx);
    Bytes out;
    std::size_t sent = 0;
    bool flooding = false;  // `out` holds flood frames
    while (!stop_) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (sent == out.size() && !pending_.empty()) {
                out.swap(pending_);
                // After the swap this holds the bytes already written; left in, they would go out
                // again.
                pending_.clear();
                sent = 0;
                flooding = false;
            }
        }
        if (sent == out.size() && !options_.flood.empty()) {
            out.clear();
            sent = 0;
            for (int i = 0; i < 16; ++i) out.insert(out.end(), options_.flood.begin(), options_.flood.end());
            flooding = true;
        }
        // POLLOUT is asked for only with bytes left, or poll would return at once and the loop
        // would spin.
        const bool writing = sent < out.size();
        pollfd fds[2] = {{master_, static_cast<short>(POLLIN | (writing ? POLLOUT : 0)), 0}, {wake_[0], POLLIN, 0}};
        if (poll(fds, 2, 200) < 0) continue;
        if (fds[1].revents & POLLIN) {
            char drain[16];
            (void)!read(wake_[0], drain, sizeof drain);
        }
        if (fds[0].revents & POLLIN) {
            std::uint8_t buffer[256];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            for (ssize_t i = 0; i < got; ++i) {
                QfmtCreateCommFormat(&rx, buffer[i]);
                if (rx.State != QFMT_STATE_COMPLETE) continue;
                ++requests_;
                if (options_.hangUpOnRequest) {
                    close(master_);
                    close(slave_);
                    // Keeps the destructor from closing them again.
                    master_ = slave_ = -1;
                    return;
                }
                if (!options_.answer && !options_.respond) continue;
                QFMT_PARA_DATA_FORMAT request;
                QfmtInitDataFormat(&request);
                std::uint8_t payload[QFMT_MAX_DATA] = {};
                std::memcpy(payload, rx.Data, rx.Length);
                if (QfmtBytesToDataFormat(rx.Length, payload, &request) != QFMT_None) continue;
                Bytes frame;
                if (options_.respond) {
                    frame = options_.respond(rx.ID, request);
                } else {
                    QFMT_PARA_DATA_FORMAT reply = request;
                    // For example, request 0x06 is answered with 0x86.
                    reply.Command = static_cast<std::uint8_t>(request.Command | 0x80);
                    reply.Mode = 3;
                    frame = Frame(rx.ID, reply);
                }
                std::lock_guard<std::mutex> lock(mutex_);
                pending_.insert(pending_.end(), frame.begin(), frame.end());
            }
        }
        if (writing && (fds[0].revents & POLLOUT)) {
            const ssize_t n = write(master_, out.data() + sent, out.size() - sent);
            if (n > 0) {
                if (flooding) {
                    // Count whole flood frames as they leave.
                    const std::size_t before = sent / options_.flood.size();
                    sent += static_cast<std::size_t>(n);
                    // With 20-byte frames, going from 30 to 50 bytes sent adds 50 / 20 - 30 / 20 =
                    // 1 frame.
                    floodFrames_ += sent / options_.flood.size() - before;
                } else {
                    sent += static_cast<std::size_t>(n);
                }
            }
        }
    }
}

}  // namespace farend
