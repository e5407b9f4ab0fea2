// SPDX-License-Identifier: GPL-3.0-or-later
// The same work as SimBench, through the helper: the window's side of the protocol talking to a
// helper process (forked here, serving the simulated board built directly, so that, as in
// SimBench, no file I/O is measured). The difference to SimBench is the price of the process
// boundary: framing, the access policy, and a round trip for every read. The tick is measured
// again with the real helper's system call filter installed in the helper process, which every
// system call of the helper then passes.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "CmosSave.h"
#include "helper/HelperSession.h"
#include "helper/SystemCallFilter.h"
#include "hw/CmosImage.h"
#include "hw/PortIo.h"
#include "hw/remote/RemoteBackend.h"
#include "settings/Readout.h"
#include "sim/BoardState.h"
#include "sim/SimBoard.h"

namespace {

using namespace tarvo;

// Starts the helper as a child process of the benchmark on a socket, as the window starts it.
class ForkedSimHelper : public hw::remote::HelperLauncher {
public:
    explicit ForkedSimHelper(bool filtered) : filtered_(filtered) {}

    hw::remote::LaunchOutcome Launch() override {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
            return {std::nullopt, "socketpair failed"};
        }
        const pid_t pid = fork();
        if (pid < 0) {
            return {std::nullopt, "fork failed"};
        }
        if (pid == 0) {
            close(fds[0]);
            sim::SimBoardConfig config;
            config.warn = [](const std::string&) {};
            sim::SimBoard board(sim::FactoryState(), config, nullptr);
            if (filtered_ && helper::RestrictSystemCalls()) {
                _exit(3);
            }
            _exit(helper::ServeHelper(board, fds[1], fds[1]));
        }
        close(fds[1]);
        return {hw::remote::HelperConnection{fds[0],
                                             [pid](int) -> std::optional<int> {
                                                 int status = 0;
                                                 if (waitpid(pid, &status, 0) != pid) {
                                                     return std::nullopt;
                                                 }
                                                 return status;
                                             }},
                {}};
    }

private:
    bool filtered_;
};

std::unique_ptr<hw::remote::RemoteBackend> StartedHelper(benchmark::State& state,
                                                         bool filtered = false) {
    auto backend =
        std::make_unique<hw::remote::RemoteBackend>(std::make_unique<ForkedSimHelper>(filtered));
    const hw::EnableResult result = backend->Enable();
    if (!result.ok) {
        state.SkipWithError(("the helper did not start: " + result.reason).c_str());
    }
    return backend;
}

void ReadoutTickThroughHelper(benchmark::State& state, bool filtered) {
    const auto backend = StartedHelper(state, filtered);
    hw::PortIo io(*backend);
    std::size_t captionBytes = 0;
    for (auto _ : state) {
        settings::RunReadoutTick(io, [&captionBytes](settings::TreeItem, const std::string& c) {
            captionBytes += c.size();
        });
    }
    benchmark::DoNotOptimize(captionBytes);
    if (!backend->Fault().empty()) {
        state.SkipWithError(backend->Fault().c_str());
    }
}

void BM_ReadoutTickThroughHelper(benchmark::State& state) {
    ReadoutTickThroughHelper(state, false);
}

void BM_ReadoutTickThroughFilteredHelper(benchmark::State& state) {
    ReadoutTickThroughHelper(state, true);
}

void BM_CmosLoadAndWriteBackThroughHelper(benchmark::State& state) {
    const auto backend = StartedHelper(state);
    hw::PortIo io(*backend);
    hw::CmosImage image{};
    for (auto _ : state) {
        hw::ReadCmosImage(io, image);
        hw::WriteCmosImage(io, image);
        // The write-back's last writes are on their way; a read waits until they have arrived,
        // as the next access of the window would.
        benchmark::DoNotOptimize(io.ReadPortByte(0x71));
    }
    if (!backend->Fault().empty()) {
        state.SkipWithError(backend->Fault().c_str());
    }
}

// What a save costs once the window has loaded the image: one changed byte written with the
// checksums it moves, then the confirmation that the board executed them, as the window and
// tarvoctl save. The whole-image write-back above is the worst case, every byte changed.
void BM_CmosSaveOneChangeThroughHelper(benchmark::State& state) {
    const auto backend = StartedHelper(state);
    hw::PortIo io(*backend);
    bench::CmosSaver saver(io);
    for (auto _ : state) {
        if (!saver.SaveOneChange()) {
            break;
        }
    }
    if (!backend->Fault().empty()) {
        state.SkipWithError(backend->Fault().c_str());
    }
}

// The floor of any round trip to a helper: two processes on a socket, one sending about as many
// bytes as a readout tick's frames and waiting for as many back, the other echoing. No framing, no
// policy, no board: what the kernel's wake-ups cost on this machine.
void BM_BareRoundTrip(benchmark::State& state) {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        char buffer[4096];
        for (ssize_t n; (n = read(fds[1], buffer, sizeof buffer)) > 0;) {
            if (write(fds[1], buffer, static_cast<std::size_t>(n)) != n) {
                break;
            }
        }
        _exit(0);
    }
    close(fds[1]);
    char message[150] = {};
    for (auto _ : state) {
        if (write(fds[0], message, sizeof message) != static_cast<ssize_t>(sizeof message)) {
            state.SkipWithError("write failed");
            break;
        }
        for (std::size_t got = 0; got < sizeof message;) {
            const ssize_t n = read(fds[0], message + got, sizeof message - got);
            if (n <= 0) {
                state.SkipWithError("the echo ended");
                break;
            }
            got += static_cast<std::size_t>(n);
        }
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
}

BENCHMARK(BM_BareRoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadoutTickThroughHelper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadoutTickThroughFilteredHelper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CmosLoadAndWriteBackThroughHelper)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CmosSaveOneChangeThroughHelper)->Unit(benchmark::kMicrosecond);

}  // namespace
