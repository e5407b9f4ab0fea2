// SPDX-License-Identifier: GPL-3.0-or-later
#include "TarvoctlFixture.h"

#include <sstream>

#include "sim/SimBoard.h"

namespace tarvo::cli::test {

namespace {

// Forwards to a backend the test keeps, so that the command's board can be inspected afterwards.
class Borrowed final : public hw::PortBackend {
public:
    // Keeps a reference and owns nothing, so the test's backend must outlive the command run that
    // uses this wrapper.
    explicit Borrowed(hw::PortBackend& to) : to_(to) {}
    hw::EnableResult Enable() override { return to_.Enable(); }
    std::uint8_t InByte(std::uint16_t port) override { return to_.InByte(port); }
    std::uint16_t InWord(std::uint16_t port) override { return to_.InWord(port); }
    void OutByte(std::uint16_t port, std::uint8_t value) override { to_.OutByte(port, value); }
    void OutWord(std::uint16_t port, std::uint16_t value) override { to_.OutWord(port, value); }
    std::string Fault() override { return to_.Fault(); }
    bool Confirm() override { return to_.Confirm(); }

private:
    hw::PortBackend& to_;
};

}  // namespace

Tarvoctl::Result Tarvoctl::Run(const std::vector<std::string>& args) {
    std::ostringstream out;
    std::ostringstream err;
    // The command calls this when it needs a board, so arguments refused earlier leave no state
    // file or trace. The branches are tried in order: a test's own backend, then the rescue route,
    // then the plain simulated board.
    Context context{out, err, [this](bool simulated) {
                        // The real board is never opened here: in the rescue route's place the
                        // simulated board stands in for it.
                        EXPECT_NE(simulated, rescue);
                        OpenedBoard opened;
                        // opened.backend owns what it holds and is destroyed with the command. The
                        // wrapper takes that fate, and the test's backend stays usable. This route
                        // bypasses the trace path and `denied`.
                        if (backend != nullptr) {
                            opened.backend = std::make_unique<Borrowed>(*backend);
                            return opened;
                        }
                        sim::SimBoardConfig config = Config();
                        config.tracePath = TracePath();
                        config.accessDenied = denied;
                        sim::OpenedSimBoard board = sim::LoadSimBoard(std::move(config));
                        // The board is placed where a real one would be, in backend and not in
                        // simulated, so the command treats it as real hardware.
                        if (rescue) {
                            opened.backend = std::move(board.board);
                            opened.fanRecordPath = FanRecordPath();
                            return opened;
                        }
                        opened.simulated.board = std::move(board.board);
                        opened.simulated.error = board.error;
                        opened.simulated.warnings = board.warnings;
                        return opened;
                    }};
    context.realRoute = [this] {
        return rescue ? RealRoute{RealRoute::Kind::kRescue, "no system bus (a test)"}
                      : RealRoute{RealRoute::Kind::kNone, "no system bus (a test); only root"};
    };
    // The streams are read after the command has returned, when its output is complete.
    const int status = RunTarvoctl(args, context);
    return {status, out.str(), err.str()};
}

// Save writes the state file that the next Run loads, so it must come before the resets.
// `this->io` is needed because the local reference hides the member; that reference is dead after
// the reset. The port access object goes before the board it works on.
void Tarvoctl::PrepareBoard(const std::function<void(hw::PortIo&)>& change) {
    hw::PortIo& io = OpenEnabled();
    change(io);
    board->Save();
    this->io.reset();
    board.reset();
}

std::vector<std::string> Replay(const std::vector<std::string>& trace,
                                const std::function<void(hw::PortIo&, hw::CmosImage&)>& window) {
    // Starts zeroed; a window function that needs the chip's contents reads them in itself.
    hw::CmosImage image{};
    return sim::test::Replay(trace, [&](hw::PortIo& io) { window(io, image); });
}

}  // namespace tarvo::cli::test
