// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/RescueRoute.h"

#include <optional>

#include "cli/CmosCommands.h"
#include "cli/ExitStatus.h"

namespace tarvo::cli {

namespace {

// Says why a reading of the board came back empty.
template <typename T>
std::optional<T> OrSayLost(service::BoardCore& core, std::optional<T> read, std::ostream& err) {
    if (!read) {
        SayAccessLost(err, core.Access().reason);
    }
    return read;
}

}  // namespace

int WithCore(OpenedBoard opened, const Output& o,
             const std::function<int(service::BoardCore&)>& command) {
    // Tests `backend`, not Board(): a result that holds only a simulated board is refused here
    // too.
    if (!opened.backend) {
        Say(o.err, "the board could not be opened");
        return kExitNoAccess;
    }
    // Fan control's lines go where the service's go to the journal. No administrator's choice is
    // kept: one command runs here and ends, and fan control has no route of its own.
    service::fan::FanLoopOptions fan{
        .recordPath = opened.fanRecordPath,
        .choicePath = {},
        .log = [&o](const std::string& line) { Say(o.err, line); },
        .steadySeconds = {},
        .wallSeconds = {},
    };
    // `opened` was taken by value and so outlives `core`, a local that is destroyed first; the
    // backend is still there when the core goes.
    service::BoardCore core(*opened.backend, {}, {}, std::move(fan));
    // Start() has three outcomes here: not granted ends the command with the reason, granted with
    // a reason warns and goes on, and granted without one is silent.
    const service::PortAccessState& access = core.Start();
    if (!access.granted) {
        Say(o.err, "port access refused: " + access.reason);
        return kExitNoAccess;
    }
    if (!access.reason.empty()) {
        Say(o.err, "warning: " + access.reason);
    }
    return command(core);
}

int StatusInCore(service::BoardCore& core, StatusFormat format, const std::string& output,
                 const Output& o) {
    // Each result is checked before the next is asked for, and ShowStatus runs only once both are
    // there, so lost access leaves no partial status on `o.out`. No fan control state is passed
    // on, unlike in StatusThroughService.
    const auto readings = OrSayLost(core, core.Readings(), o.err);
    if (!readings) {
        return kExitNoAccess;
    }
    const auto checks = OrSayLost(core, core.VerifyCmos(), o.err);
    if (!checks) {
        return kExitNoAccess;
    }
    return ShowStatus({*readings, core.Settings(), *checks}, format, output, o);
}

int MonitorInCore(service::BoardCore& core, const MonitorOptions& options, const Output& o) {
    // The lambda says why a sample is missing before it returns nothing, as TakeSample requires.
    // `more` is left out, so the Prometheus form carries the readings alone.
    return MonitorWith(
        [&core](const Output& said) { return OrSayLost(core, core.Readings(), said.err); }, options,
        o);
}

int CmosDumpInCore(service::BoardCore& core, bool json, const Output& o) {
    const auto image = OrSayLost(core, core.ReadCmos(), o.err);
    return image ? ShowCmosDump(*image, json, o) : kExitNoAccess;
}

int CmosVerifyInCore(service::BoardCore& core, const Output& o) {
    const auto checks = OrSayLost(core, core.VerifyCmos(), o.err);
    return checks ? ShowCmosVerify(*checks, o) : kExitNoAccess;
}

}  // namespace tarvo::cli
