// SPDX-License-Identifier: GPL-3.0-or-later
#include "TarvoctlFixture.h"

#include <sstream>

#include "RecordingBackend.h"
#include "sim/SimBoard.h"

namespace tarvo::cli::test {

namespace {

// Forwards to a backend the test keeps, so that the command's board can be inspected afterwards.
class Borrowed final : public hw::PortBackend {
public:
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
    const Context context{out, err, [this](bool simulated) {
                              EXPECT_TRUE(simulated) << "tests never ask for the real board";
                              if (backend != nullptr) {
                                  OpenedBoard borrowed;
                                  borrowed.backend = std::make_unique<Borrowed>(*backend);
                                  return borrowed;
                              }
                              sim::SimBoardConfig config = Config();
                              config.tracePath = TracePath();
                              config.accessDenied = denied;
                              sim::OpenedSimBoard opened = sim::LoadSimBoard(std::move(config));
                              OpenedBoard simulatedBoard;
                              simulatedBoard.simulated.board = std::move(opened.board);
                              simulatedBoard.simulated.error = opened.error;
                              simulatedBoard.simulated.warnings = opened.warnings;
                              return simulatedBoard;
                          }};
    const int status = RunTarvoctl(args, context);
    return {status, out.str(), err.str()};
}

std::vector<std::string> Tarvoctl::NewTrace() {
    if (!sim::test::FileExists(TracePath())) {
        return {};
    }
    std::vector<std::string> lines = sim::test::Lines(sim::test::ReadFile(TracePath()));
    std::vector<std::string> fresh(lines.begin() + static_cast<long>(traceSeen_), lines.end());
    traceSeen_ = lines.size();
    return fresh;
}

void Tarvoctl::PrepareBoard(const std::function<void(hw::PortIo&)>& change) {
    hw::PortIo& io = OpenEnabled();
    change(io);
    board->Save();
    this->io.reset();
    board.reset();
}

std::vector<std::string> Replay(const std::vector<std::string>& trace,
                                const std::function<void(hw::PortIo&, hw::CmosImage&)>& window) {
    tarvo::test::RecordingBackend recorder;
    for (const std::string& line : trace) {
        if (line.starts_with("in")) {
            recorder.queuedReads.push_back(static_cast<std::uint16_t>(
                std::stoul(line.substr(line.rfind(' ') + 1), nullptr, 16)));
        }
    }
    hw::PortIo io(recorder);
    hw::CmosImage image{};
    window(io, image);
    std::vector<std::string> lines;
    for (const tarvo::test::Access& a : recorder.log) {
        lines.push_back(tarvo::test::ToString(a));
    }
    return lines;
}

}  // namespace tarvo::cli::test
