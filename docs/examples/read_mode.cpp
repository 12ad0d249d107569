// Reads the operating mode of a board: finds its port (the first USB bridge's
// serial port, or the port named on the command line), sends one ModeGet
// request and polls for the reply.
//
//     read_mode            # through the first attached USB bridge
//     read_mode pts/3      # through the named serial port
#include <Orvane/Kinetrix/ModelQ.hpp>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

namespace mq = Orvane::Kinetrix::ModelQ;

namespace {

std::string FindPort(mq::AccessControl& board) {
    for (const std::string& serial : board.GetSerialNumbers()) {
        const std::string port = board.GetVcpPortName(serial);
        if (!port.empty()) return port;  // empty: this bridge has no serial port
    }
    return std::string();
}

template <class List>
std::string TextOf(std::uint8_t code) {
    try {
        return List::FindText(code);
    } catch (const std::out_of_range&) {
        return "code " + std::to_string(code);
    }
}

}  // namespace

int main(int argc, char** argv) {
    try {
        mq::AccessControl board;  // resets the port table: one at a time
        board.PortName(argc > 1 ? argv[1] : FindPort(board));
        if (board.PortName().empty()) {
            std::cerr << "no board found; name its port on the command line\n";
            return 1;
        }
        board.Baudrate(115200);
        board.Open();

        board.WriteFormat().ID(0x01);
        board.WriteFormat().Data().Command(mq::CommandCodeList::ModeGet);
        board.Write();

        // Read() never waits: poll until a whole frame has arrived.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        while (board.ReadFormat().State() != mq::FormatState::Complete) {
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            board.Read();
        }

        int status = 0;
        if (board.ReadFormat().State() != mq::FormatState::Complete) {
            std::cerr << "no reply\n";
            status = 1;
        } else if (board.IsError()) {
            std::cerr << "error reply: " << TextOf<mq::ErrorCodeList>(board.ReadFormat().Data().Error()) << "\n";
            status = 1;
        } else if (board.IsReply()) {
            std::cout << "mode: " << TextOf<mq::ModeCodeList>(board.ReadFormat().Data().Mode()) << "\n";
        } else {
            std::cerr << "unexpected reply to another command\n";
            status = 1;
        }
        board.Close();  // the destructor would close it too, also on the way out of an exception
        return status;
    } catch (const mq::AccessException& e) {
        std::cerr << "port access failed (" << e.ErrorCode() << "): " << e.what() << "\n";
    } catch (const mq::FormatException& e) {
        std::cerr << "frame codec failed (" << e.ErrorCode() << "): " << e.what() << "\n";
    }
    return 1;
}
