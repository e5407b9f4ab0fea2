// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/ServiceCommands.h"

#include "cli/CmosCommands.h"
#include "cli/ExitStatus.h"
#include "cli/Prometheus.h"

namespace tarvo::cli {

int StatusThroughService(client::ServiceClient& service, StatusFormat format,
                         const std::string& output, const Output& o) {
    // Four calls in a row, and the first that fails ends the command with its own error. Nothing
    // is shown until all four have answered, so `o.out` never gets half a status.
    const auto readings = service.Readings();
    if (!readings.value) {
        Say(o.err, readings.error);
        return kExitNoAccess;
    }
    const auto bios = service.Settings();
    if (!bios.value) {
        Say(o.err, bios.error);
        return kExitNoAccess;
    }
    const auto checks = service.VerifyCmos();
    if (!checks.value) {
        Say(o.err, checks.error);
        return kExitNoAccess;
    }
    // An unanswered fan query is fatal here, whereas the monitor below leaves the fan's lines out
    // and goes on.
    const auto fan = service.FanControl();
    if (!fan.value) {
        Say(o.err, fan.error);
        return kExitNoAccess;
    }
    return ShowStatus({*readings.value, *bios.value, *checks.value, *fan.value}, format, output, o);
}

int MonitorThroughService(client::ServiceClient& service, const MonitorOptions& options,
                          const Output& o) {
    // The sense is reversed from the other calls: a value returned here is the refusal's text, and
    // nothing means that watching has begun.
    if (const auto refused = service.Watch()) {
        Say(o.err, *refused);
        return kExitNoAccess;
    }
    return MonitorWith(
        [&service](const Output& said) -> std::optional<settings::ReadoutValues> {
            service.Drain();
            auto readings = service.Readings();
            // Said here because MonitorWith expects the reason to be out already; the empty value
            // returned next then ends the run with kExitNoAccess.
            if (!readings.value) {
                Say(said.err, readings.error);
            }
            return readings.value;
        },
        options, o,
        [&service] {
            // Fan control runs in the service alone; a service that cannot say leaves it out.
            const auto fan = service.FanControl();
            // The error is dropped without a message, and the empty string adds nothing to the
            // sample, whose readings are still written.
            return fan.value ? PrometheusFan(*fan.value) : std::string();
        });
}

int CmosDumpThroughService(client::ServiceClient& service, bool json, const Output& o) {
    const auto image = service.ReadCmos();
    if (!image.value) {
        Say(o.err, image.error);
        return kExitNoAccess;
    }
    return ShowCmosDump(*image.value, json, o);
}

int CmosVerifyThroughService(client::ServiceClient& service, const Output& o) {
    const auto checks = service.VerifyCmos();
    if (!checks.value) {
        Say(o.err, checks.error);
        return kExitNoAccess;
    }
    // The exit status is whatever ShowCmosVerify returns; kExitNoAccess above is kept for
    // checksums that could not be had.
    return ShowCmosVerify(*checks.value, o);
}

}  // namespace tarvo::cli
