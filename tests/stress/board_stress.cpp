// Many threads on one board while its line keeps going away: the program
// that runs under ThreadSanitizer in CI (the tsan stage of scripts/test.sh).
//
// Four threads share one modelq::Board on a virtual board: two send echoes
// and check the data that comes back, one reads parameters and control
// values, one waits for samples and has each wait cancelled through a stop
// token a few milliseconds in. SIGALRM comes every 37 ms and its handler
// calls Board::Interrupt(), the way a Ctrl-C handler of a program does; it
// runs on the main thread, which only waits for the others (as a program's
// main thread does), so nothing it touches is ordered by the board's locks.
// Every 0.7 s a thread stops the virtual board (the line hangs up), and 50 ms
// after the board noticed starts a new one on a new pseudo-terminal behind
// the same name (a link under /dev) and reconnects the board, then starts its
// periodic replies.
//
// Beside it run three virtual boards whose lines stay: a thread on each of
// two, one thread with an echo under way on those two and the restarted
// board at once (Start, then WaitAll or WaitAny), and a board opened and
// closed again and again on the third.
//
// Fails (exit 1) when an echo comes back with other data, a stop token's
// cancel does not end its wait, a call fails in a way that the line going
// away does not explain, or any kind of work never got done; with
// --cancel-bound also when the 99th percentile of the cancels takes more than
// 10 ms to end their waits (the tsan stage runs it alone; beside a whole
// suite run in parallel, a loaded machine decides that figure).
// Exit 77 (skipped): no link can be made under /dev.
//
//   board_stress [SECONDS] [--cancel-bound]   (default 20 s)
#include <modelq/Board.hpp>

#include "modelq/sim/VirtualBoard.hpp"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using modelq::Board;

constexpr auto kCancelBound = 10ms;
constexpr auto kRestartEvery = 700ms;
constexpr auto kAway = 50ms;
constexpr int kAlarmMs = 37;
// Between the calls of the threads beside the restarted board: they use the
// table beside it without taking the cores that the cancels' figure needs.
constexpr auto kPause = 500us;

std::atomic<Board*> g_board{nullptr};
std::atomic<std::uint64_t> g_alarms{0};

void OnAlarm(int) {
    const int saved = errno;
    if (Board* board = g_board.load()) board->Interrupt();
    g_alarms.fetch_add(1, std::memory_order_relaxed);
    errno = saved;
}

struct Tally {
    std::atomic<std::uint64_t> echoes{0}, reads{0}, samples{0}, beside{0}, together{0}, opens{0};
    std::atomic<std::uint64_t> interrupted{0}, lineDown{0}, timeouts{0}, restarts{0}, reconnects{0};
    std::mutex m;
    std::vector<std::string> faults;

    void Fault(const std::string& what) {
        std::lock_guard<std::mutex> lock(m);
        if (faults.size() < 20) faults.push_back(what);
    }
};

modelq::Record EchoRecord(const std::vector<std::uint8_t>& bytes) {
    modelq::Record r;
    QfmtInitDataFormat(&r);
    r.Command = static_cast<std::uint8_t>(modelq::Command::Test);
    r.Index = static_cast<std::uint8_t>(modelq::TestItemIndex::EchoData);
    r.Test.EchoCount = static_cast<std::int32_t>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), r.Test.EchoData);
    return r;
}

std::vector<std::uint8_t> EchoOf(const modelq::Record& reply) {
    const auto n = static_cast<std::size_t>(std::clamp<std::int32_t>(reply.Test.EchoCount, 0, 6));
    return {reply.Test.EchoData, reply.Test.EchoData + n};
}

// Runs one call of a worker; the outcomes that the interrupts and the restarts
// cause are counted, anything else is a fault.
template <typename Call>
void Attempt(Board& board, Tally& tally, const char* what, Call&& call) {
    try {
        call();
    } catch (const modelq::Cancelled&) {
        ++tally.interrupted;
        board.ClearInterrupt();
    } catch (const modelq::TimeoutError&) {
        ++tally.timeouts;  // a request that went out as the line went away
    } catch (const modelq::PortError&) {
        ++tally.lineDown;
        std::this_thread::sleep_for(5ms);  // until the restarter has reconnected
    } catch (const modelq::BoardError& e) {
        // The board restarted in Config mode while a call expected Control mode.
        (void)e;
    } catch (const std::exception& e) {
        tally.Fault(std::string(what) + ": " + e.what());
    }
}

// A name under /dev for the virtual board of the moment (7 characters, as the
// port access library takes them); "" when /dev takes no link.
std::string LinkName() {
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 50; ++attempt) {
        char name[8];
        std::snprintf(name, sizeof name, "ttyMS%02x", static_cast<unsigned>(random() & 0xFF));
        const std::string path = std::string("/dev/") + name;
        if (access(path.c_str(), F_OK) != 0 && symlink("/dev/null", path.c_str()) == 0) return name;
    }
    return {};
}

// Points the link at the board's pseudo-terminal in one step.
bool PointLink(const std::string& link, const modelq::sim::VirtualBoard& sim) {
    const std::string path = "/dev/" + link, next = path + ".next";
    unlink(next.c_str());
    return symlink(sim.DevicePath().c_str(), next.c_str()) == 0 && rename(next.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 20;
    const bool cancelBound = argc > 2 && std::strcmp(argv[2], "--cancel-bound") == 0;
    const std::string link = LinkName();
    if (link.empty()) {
        std::fprintf(stderr, "board_stress: no link can be made under /dev (%s): skipped\n", std::strerror(errno));
        return 77;
    }
    struct Unlink {
        std::string path;
        ~Unlink() { unlink(path.c_str()); }
    } unlinkAtEnd{"/dev/" + link};

    auto sim = std::make_unique<modelq::sim::VirtualBoard>();
    sim->Start();
    if (!PointLink(link, *sim)) {
        std::fprintf(stderr, "board_stress: cannot point /dev/%s at the board: %s\n", link.c_str(),
                     std::strerror(errno));
        return 1;
    }
    Tally tally;
    Board board({.port = link, .timeout = 300ms});
    g_board.store(&board);

    struct sigaction action {};
    action.sa_handler = OnAlarm;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGALRM, &action, nullptr);

    // The workers and the restarter (and the virtual boards it starts) leave
    // SIGALRM to the main thread.
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    pthread_sigmask(SIG_BLOCK, &alarm, nullptr);

    // Beside it, boards whose lines stay, with periodic replies: one on each
    // of two with a thread of its own, one thread with an echo under way on
    // those two and the restarted one at once, and one opened and closed
    // again and again, so that the port table changes while the others use
    // their slots without its lock.
    std::vector<std::unique_ptr<modelq::sim::VirtualBoard>> steady;
    for (int i = 0; i < 3; ++i) {
        steady.push_back(std::make_unique<modelq::sim::VirtualBoard>());
        steady.back()->Start();
    }
    std::vector<std::unique_ptr<Board>> others;
    for (int i = 0; i < 2; ++i) {
        others.push_back(std::make_unique<Board>(modelq::BoardOptions{.port = steady[i]->PortName(), .timeout = 1s}));
        others.back()->StartPeriodic(modelq::kAllControlValues, std::uint16_t{5});
    }

    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    std::vector<std::jthread> threads;
    std::vector<Clock::duration> cancelTimes;  // the sample waiter's, read once it has ended

    for (int e = 0; e < 2; ++e) {
        threads.emplace_back([&, e] {
            std::mt19937 random(static_cast<unsigned>(e + 1));
            while (Clock::now() < end) {
                std::vector<std::uint8_t> bytes(random() % 7);
                for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
                Attempt(board, tally, "echo", [&] {
                    const std::vector<std::uint8_t> back = board.Echo(bytes);
                    if (back != bytes)
                        tally.Fault("an echo of " + std::to_string(bytes.size()) + " bytes came back with " +
                                    std::to_string(back.size()) + " other bytes");
                    ++tally.echoes;
                });
            }
        });
    }

    threads.emplace_back([&] {
        std::uint8_t index = 0;
        while (Clock::now() < end) {
            Attempt(board, tally, "read", [&] {
                board.ReadParameter("ReplyPeriod");
                board.ReadControl(static_cast<modelq::ControlParameterIndex>(index));
                index = static_cast<std::uint8_t>((index + 1) % modelq::kControlValueCount);
                ++tally.reads;
            });
        }
    });

    threads.emplace_back([&] {
        std::mt19937 random(7);
        while (Clock::now() < end) {
            std::stop_source stop;
            std::atomic<std::int64_t> stoppedAt{0};  // when request_stop ran, in ns of the steady clock
            const auto after = std::chrono::milliseconds(2 + random() % 20);
            std::jthread canceller([&](std::stop_token own) {
                std::mutex m;
                std::condition_variable_any cv;
                std::unique_lock<std::mutex> lk(m);
                if (cv.wait_for(lk, own, after, [] { return false; }) || own.stop_requested()) return;
                stoppedAt.store(Clock::now().time_since_epoch().count());
                stop.request_stop();
            });
            try {
                if (board.WaitSample(5s, stop.get_token()))
                    ++tally.samples;
                else if (stoppedAt.load() != 0)
                    tally.Fault("a sample wait ran to its time-out after its stop token was triggered");
            } catch (const modelq::Cancelled&) {
                const std::int64_t at = stoppedAt.load();
                if (at != 0) {
                    cancelTimes.push_back(Clock::now().time_since_epoch() - Clock::duration(at));
                } else {
                    ++tally.interrupted;  // SIGALRM's interrupt came first
                    board.ClearInterrupt();
                }
            } catch (const modelq::PortError&) {
                ++tally.lineDown;
                std::this_thread::sleep_for(5ms);
            } catch (const std::exception& e) {
                tally.Fault(std::string("sample wait: ") + e.what());
            }
            canceller.request_stop();
        }
    });

    for (int i = 0; i < 2; ++i) {
        threads.emplace_back([&, i] {
            Board& other = *others[i];
            std::mt19937 random(static_cast<unsigned>(i + 11));
            while (Clock::now() < end) {
                std::vector<std::uint8_t> bytes(random() % 7);
                for (auto& b : bytes) b = static_cast<std::uint8_t>(random());
                Attempt(other, tally, "echo beside", [&] {
                    if (other.Echo(bytes) != bytes) tally.Fault("an echo beside came back with other bytes");
                    ++tally.beside;
                });
                std::this_thread::sleep_for(kPause);
            }
        });
    }

    threads.emplace_back([&] {
        std::mt19937 random(23);
        for (std::uint64_t round = 0; Clock::now() < end; ++round) {
            Attempt(board, tally, "echoes together", [&] {
                // The restarted board's last: its failures leave the others' replies taken.
                Board* all[] = {others[0].get(), others[1].get(), &board};
                std::vector<std::vector<std::uint8_t>> sent;
                std::vector<modelq::PendingReply> pending;
                for (Board* b : all) {
                    sent.emplace_back(random() % 7);
                    for (auto& x : sent.back()) x = static_cast<std::uint8_t>(random());
                    pending.push_back(b->Start(EchoRecord(sent.back())));
                }
                if (round % 2 == 0) {
                    modelq::WaitAll(pending);
                } else {
                    // The restarted board's readiness may be an interrupt that
                    // another thread clears at once; the others' stays.
                    const std::size_t first = modelq::WaitAny(pending);
                    if (first < 2 && !pending[first].Ready())
                        tally.Fault("WaitAny returned a request that is not ready");
                }
                for (std::size_t i = 0; i < pending.size(); ++i)
                    if (EchoOf(pending[i].Get()) != sent[i]) tally.Fault("an echo together came back with other bytes");
                ++tally.together;
            });
            std::this_thread::sleep_for(kPause);
        }
    });

    threads.emplace_back([&] {
        while (Clock::now() < end) {
            try {
                Board opened({.port = steady[2]->PortName()});
                opened.ReadMode();
                ++tally.opens;
            } catch (const std::exception& e) {
                tally.Fault(std::string("open and close: ") + e.what());
            }
            std::this_thread::sleep_for(kPause);
        }
    });

    // The restarter: the board goes away and comes back behind the same name.
    std::thread restarter([&] {
        while (Clock::now() + kRestartEvery < end) {
            std::this_thread::sleep_for(kRestartEvery - kAway);
            sim->Stop();
            // Away for a while once the board has noticed, as an unplugged
            // board is: the calls meanwhile find the line down.
            for (int i = 0; i < 200 && board.Connected(); ++i) std::this_thread::sleep_for(1ms);
            std::this_thread::sleep_for(kAway);
            sim = std::make_unique<modelq::sim::VirtualBoard>();
            try {
                sim->Start();
            } catch (const std::exception& e) {
                tally.Fault(std::string("virtual board restart: ") + e.what());
                return;
            }
            if (!PointLink(link, *sim)) {
                tally.Fault("cannot point the link at the new board");
                return;
            }
            ++tally.restarts;
            for (;;) {
                try {
                    board.Reconnect(3s);
                    ++tally.reconnects;
                    break;
                } catch (const modelq::Cancelled&) {
                    board.ClearInterrupt();
                } catch (const std::exception& e) {
                    tally.Fault(std::string("reconnect: ") + e.what());
                    return;
                }
            }
            // Periodic replies on the new board, for the sample waits; the
            // interrupts may cut this short, which is fine.
            Attempt(board, tally, "start periodic",
                    [&] { board.StartPeriodic(modelq::kAllControlValues, std::uint16_t{20}); });
        }
    });

    const itimerval every{{0, kAlarmMs * 1000}, {0, kAlarmMs * 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
    pthread_sigmask(SIG_UNBLOCK, &alarm, nullptr);
    for (std::jthread& t : threads) t.join();
    restarter.join();
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    g_board.store(nullptr);
    board.Close();
    sim->Stop();
    others.clear();

    // How long the cancels took to end their waits, from request_stop on.
    std::sort(cancelTimes.begin(), cancelTimes.end());
    const auto Us = [](Clock::duration d) {
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(d).count());
    };
    const auto At = [&](double q) {
        return cancelTimes.empty() ? Clock::duration{}
                                   : cancelTimes[static_cast<std::size_t>(q * (cancelTimes.size() - 1))];
    };
    const Clock::duration p99 = At(0.99), slowest = At(1.0);
    const auto late =
        std::count_if(cancelTimes.begin(), cancelTimes.end(), [](Clock::duration d) { return d > kCancelBound; });
    const auto N = [](const std::atomic<std::uint64_t>& n) { return static_cast<unsigned long long>(n.load()); };
    std::printf(
        "board_stress: %d s: %llu echoes, %llu read pairs, %llu samples; beside: %llu echoes, %llu rounds of echoes "
        "under way on three boards, %llu opens of a fourth; %zu cancels by stop token: median %lld us, "
        "99th percentile %lld us, slowest %lld us, %lld over %lld us; %llu SIGALRM interrupts (%llu calls ended "
        "by them); %llu board restarts, %llu reconnects, %llu calls on a line that was down, %llu time-outs\n",
        seconds, N(tally.echoes), N(tally.reads), N(tally.samples), N(tally.beside), N(tally.together), N(tally.opens),
        cancelTimes.size(), Us(At(0.5)), Us(p99),
        Us(slowest), static_cast<long long>(late), Us(kCancelBound), N(g_alarms), N(tally.interrupted),
        N(tally.restarts), N(tally.reconnects), N(tally.lineDown), N(tally.timeouts));

    bool ok = tally.faults.empty();
    for (const std::string& f : tally.faults) std::printf("fault: %s\n", f.c_str());
    // The cancel wakes the wait at once; the thread that waited may still find
    // no free core for a while on a loaded machine, so the bound holds for 99 of
    // 100 cancels, and a cancel that was lost (its wait ran on) fails above.
    if (cancelBound && p99 > kCancelBound) {
        std::printf("fault: the 99th percentile of the cancels took %lld us, more than %lld us\n", Us(p99),
                    Us(kCancelBound));
        ok = false;
    }
    const std::pair<const char*, std::uint64_t> done[] = {
        {"echoes", tally.echoes.load()},     {"reads", tally.reads.load()},           {"cancels", cancelTimes.size()},
        {"restarts", tally.restarts.load()}, {"reconnects", tally.reconnects.load()}, {"alarms", g_alarms.load()},
        {"echoes beside", tally.beside.load()}, {"rounds together", tally.together.load()}, {"opens", tally.opens.load()}};
    for (const auto& [what, count] : done) {
        if (count == 0) {
            std::printf("fault: no %s in %d s\n", what, seconds);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
