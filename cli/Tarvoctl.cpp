#include "cli/Tarvoctl.h"

#include <CLI/CLI.hpp>
#include <sstream>

#include "cli/Commands.h"
#include "cli/ExitStatus.h"
#include "cli/Profile.h"
#include "res/MainDialogTemplate.h"
#include "settings/NamedSettings.h"

namespace tarvo::cli {

namespace {

constexpr char kDescription[] =
    "tarvoctl: the board's monitor, BIOS settings in CMOS, voltages, fan and CPU clock from\n"
    "the command line. Without --sim it drives the real board through the privileged helper\n"
    "(started with pkexec when not root); with --sim the simulated board of tarvo-sim, set up\n"
    "by TARVO_SIM_BOARD, TARVO_SIM_TRACE and TARVO_SIM_PORT_ACCESS (TARVO_SIM_HELPER=1: in\n"
    "tarvo-sim-helper, the real board's route).";

std::string SetFooter() {
    std::string text = "Keys and values (the window's menu commands):\n";
    for (const settings::SettingKeyHelp& k : settings::SettingKeys()) {
        text += "  " + k.key + "=" + k.values + "\n";
    }
    text +=
        "Every argument is checked before anything is touched: one invalid value and nothing\n"
        "is written. Live settings (fan, voltages, cpu-clock) act at once, in the order given;\n"
        "BIOS settings (logo, lan, hdd-card, memory-clock, vga-clock) and the record of\n"
        "cpu-clock are written to CMOS once, with both checksums, and then \"restart needed\"\n"
        "is printed.\n\n";
    return text + kExitStatusHelp;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Opens the board and enables port access; a refusal ends the command with its reason.
int WithBoard(const Context& c, bool simulated, const std::function<int(hw::PortIo&)>& command) {
    OpenedBoard board = c.openBoard(simulated);
    for (const std::string& warning : board.warnings) {
        c.err << "tarvoctl: " << warning << '\n';
    }
    if (!board.backend) {
        c.err << "tarvoctl: " << board.error << '\n';
        return kExitNoAccess;
    }
    hw::PortIo io(*board.backend);
    const hw::EnableResult access = io.EnablePortAccess();
    if (!access.ok) {
        c.err << "tarvoctl: port access refused: " << access.reason << '\n';
        return kExitNoAccess;
    }
    if (!access.reason.empty()) {
        c.err << "tarvoctl: warning: " << access.reason << '\n';
    }
    return command(io);
}

// `set` and `apply`: all arguments valid, or nothing touched.
int ApplySettings(const Context& c, bool simulated, const std::vector<std::string>& keyValues) {
    const settings::ParsedSettings parsed = settings::ParseSettings(keyValues);
    if (!parsed.errors.empty()) {
        for (const std::string& error : parsed.errors) {
            c.err << "tarvoctl: " << error << '\n';
        }
        c.err << "tarvoctl: nothing was written\n";
        return kExitInvalid;
    }
    if (parsed.changes.empty()) {
        c.out << "nothing to apply\n";
        return kExitDone;
    }
    return WithBoard(c, simulated, [&](hw::PortIo& io) {
        const settings::ApplyOutcome outcome = settings::ApplySettingChanges(io, parsed.changes);
        for (const std::string& text : outcome.applied) {
            c.out << "applied " << text << '\n';
        }
        if (!outcome.fault.empty()) {
            c.err << LostAccessLine(outcome.fault) << '\n';
            c.err << "tarvoctl: applied: "
                  << (outcome.applied.empty() ? "nothing" : Joined(outcome.applied)) << '\n';
            c.err << "tarvoctl: not applied: " << Joined(outcome.notApplied) << '\n';
            return outcome.applied.empty() ? kExitNoAccess : kExitPartlyApplied;
        }
        if (outcome.restartNeeded) {
            c.out << "restart needed\n";
        }
        return kExitDone;
    });
}

}  // namespace

int RunTarvoctl(const std::vector<std::string>& args, const Context& context) {
    CLI::App app(kDescription, "tarvoctl");
    app.set_version_flag("--version", std::string("tarvoctl ") + res::version::kVersion,
                         "Print the version and exit");
    app.fallthrough();
    app.require_subcommand(1);
    app.footer(kExitStatusHelp);

    bool simulated = false;
    app.add_flag("--sim", simulated,
                 "Use the simulated board (the state file of tarvo-sim) instead of the real one");

    bool statusJson = false;
    CLI::App* status = app.add_subcommand(
        "status", "The seven monitor readings, the BIOS settings in CMOS and the CMOS checksums");
    status->add_flag("--json", statusJson, "One JSON object instead of aligned text");
    status->footer(kExitStatusHelp);

    MonitorOptions monitorOptions;
    CLI::App* monitor = app.add_subcommand(
        "monitor", "The monitor readings, one line per sample, until the count, SIGINT or SIGTERM");
    monitor
        ->add_option("--interval", monitorOptions.intervalSeconds,
                     "Seconds between samples (default 1; fractions allowed)")
        ->type_name("SECONDS")
        ->check(CLI::PositiveNumber);
    monitor->add_option("--count", monitorOptions.count, "Stop after N samples (default: no limit)")
        ->type_name("N")
        ->check(CLI::PositiveNumber);
    std::string monitorFormat = "text";
    monitor
        ->add_option("--format", monitorFormat,
                     "text (default), csv (with a header line) or json (one object per line)")
        ->check(CLI::IsMember({"text", "csv", "json"}));
    monitor->footer(kExitStatusHelp);

    std::vector<std::string> keyValues;
    CLI::App* set = app.add_subcommand(
        "set", "Apply settings by name, KEY=VALUE ..., as the window's commands do");
    set->add_option("KEY=VALUE", keyValues, "Settings to apply, in this order")->required();
    set->footer(SetFooter());

    std::string profilePath;
    CLI::App* apply = app.add_subcommand(
        "apply", "Apply a profile file (a JSON object of set's keys) as one set");
    apply->add_option("FILE", profilePath, "The profile, e.g. /etc/tarvo/profile.json")->required();
    apply->footer(
        "A profile is a JSON object with the keys of set (see tarvoctl set --help); each value\n"
        "a string or a whole number, e.g.\n"
        "  {\"fan\": \"low\", \"cpu-voltage\": 1350, \"memory-voltage\": \"+40\"}\n"
        "A profile that fails validation applies nothing.\n\n" +
        std::string(kExitStatusHelp));

    bool dumpJson = false;
    CLI::App* cmos = app.add_subcommand("cmos", "The CMOS RAM: dump it, or verify its checksums");
    cmos->require_subcommand(1);
    cmos->footer(kExitStatusHelp);
    CLI::App* dump = cmos->add_subcommand(
        "dump", "The 256 CMOS bytes as a hex table, and both checksums marked valid or not");
    dump->add_flag("--json", dumpJson, "One JSON object: bytes and checksums");
    dump->footer(kExitStatusHelp);
    CLI::App* verify = cmos->add_subcommand(
        "verify", "Check both CMOS checksums: exit status 0 when both hold, 1 when not");
    verify->footer(kExitStatusHelp);

    std::vector<std::string> reversed(args.rbegin(), args.rend());
    try {
        app.parse(reversed);
    } catch (const CLI::ParseError& e) {
        const int code = app.exit(e, context.out, context.err);
        return code == 0 ? kExitDone : kExitInvalid;
    }

    const Output o{context.out, context.err};
    if (*status) {
        return WithBoard(context, simulated,
                         [&](hw::PortIo& io) { return Status(io, statusJson, o); });
    }
    if (*monitor) {
        monitorOptions.format = monitorFormat == "csv"    ? MonitorFormat::Csv
                                : monitorFormat == "json" ? MonitorFormat::Json
                                                          : MonitorFormat::Text;
        return WithBoard(context, simulated,
                         [&](hw::PortIo& io) { return Monitor(io, monitorOptions, o); });
    }
    if (*set) {
        return ApplySettings(context, simulated, keyValues);
    }
    if (*apply) {
        const ProfileArguments profile = ReadProfile(profilePath);
        if (!profile.error.empty()) {
            context.err << "tarvoctl: " << profile.error << "\ntarvoctl: nothing was written\n";
            return kExitInvalid;
        }
        return ApplySettings(context, simulated, profile.keyValues);
    }
    if (*dump) {
        return WithBoard(context, simulated,
                         [&](hw::PortIo& io) { return CmosDump(io, dumpJson, o); });
    }
    if (*verify) {
        return WithBoard(context, simulated, [&](hw::PortIo& io) { return CmosVerify(io, o); });
    }
    return kExitInvalid;
}

}  // namespace tarvo::cli
