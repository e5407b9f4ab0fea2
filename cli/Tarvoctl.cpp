#include "cli/Tarvoctl.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <utility>

#include "cli/CmosCommands.h"
#include "cli/ExitStatus.h"
#include "cli/MonitorCommand.h"
#include "cli/Profile.h"
#include "cli/Say.h"
#include "cli/StatusCommand.h"
#include "res/License.h"
#include "res/MainDialogTemplate.h"
#include "settings/NamedSettings.h"
#include "sim/Excerpt.h"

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
        "is printed. The CMOS record of cpu-clock keeps 9 bits (0-511): a target above 511\n"
        "is recorded as target - 512, and the \"applied\" line says so.\n"
        "Named values are taken in any case, as status prints them (Enabled, DDR667);\n"
        "numbers are decimal without leading zeros (0240 is refused).\n\n";
    return text + kExitStatusHelp;
}

std::string Joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// A number of seconds, finite and within the monitor's range ("nan", "1e300" and "inf" are not).
CLI::Validator IntervalSeconds() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            double seconds = 0;
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, seconds);
            if (ec == std::errc() && stop == end && std::isfinite(seconds) &&
                seconds >= kMinIntervalSeconds && seconds <= kMaxIntervalSeconds) {
                return {};
            }
            char range[64];
            std::snprintf(range, sizeof range, "a number of seconds from %g to %g",
                          kMinIntervalSeconds, kMaxIntervalSeconds);
            return "\"" + sim::Excerpt(text, 40) + "\" is not " + range;
        },
        "", "");
}

// A whole number of samples, at least one.
CLI::Validator SampleCount() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            long count = 0;
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, count);
            if (ec == std::errc() && stop == end && count >= 1) {
                return {};
            }
            return "\"" + sim::Excerpt(text, 40) +
                   "\" is not a whole number of samples from 1 to " +
                   std::to_string(std::numeric_limits<long>::max());
        },
        "", "");
}

// Each command's --format names, in the order its help gives them.
const std::vector<std::pair<std::string, StatusFormat>> kStatusFormats = {
    {"text", StatusFormat::kText},
    {"json", StatusFormat::kJson},
    {"prometheus", StatusFormat::kPrometheus},
};
const std::vector<std::pair<std::string, MonitorFormat>> kMonitorFormats = {
    {"text", MonitorFormat::kText},
    {"csv", MonitorFormat::kCsv},
    {"json", MonitorFormat::kJson},
    {"prometheus", MonitorFormat::kPrometheus},
};

// The format a name stands for; the name was checked against `formats` (CLI::IsMember) already.
template <typename Format>
Format Named(const std::vector<std::pair<std::string, Format>>& formats, const std::string& name) {
    const auto found = std::ranges::find(formats, name, &std::pair<std::string, Format>::first);
    return found->second;
}

// How much of a refused argument a message shows.
constexpr std::size_t kMaxArgumentShown = 100;

constexpr char kCommands[] = "status, monitor, set, apply or cmos";

// The one line that says what is wrong with a command line, in this program's words where the
// library's would mislead ("A subcommand is required" for a misspelt command); any text that
// comes from the command line is bounded and escaped.
std::string UsageError(const CLI::App& app, const CLI::ParseError& e,
                       const std::vector<std::string>& args) {
    if (app.get_subcommands().empty()) {
        for (const std::string& arg : args) {
            if (!arg.starts_with("-")) {
                return "unknown command \"" + sim::Excerpt(arg, 40) + "\"; the commands are " +
                       kCommands;
            }
        }
        if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
            return std::string("a command is needed: ") + kCommands + " (see tarvoctl --help)";
        }
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        if (app.get_subcommand_ptr("set")->parsed()) {
            return "set needs at least one KEY=VALUE, written without dashes, e.g. fan=low (see "
                   "tarvoctl set --help)";
        }
        if (app.get_subcommand_ptr("apply")->parsed()) {
            return "apply needs the profile FILE (see tarvoctl apply --help)";
        }
        if (app.get_subcommand_ptr("cmos")->parsed()) {
            return "cmos needs dump or verify (see tarvoctl cmos --help)";
        }
    }
    return sim::Excerpt(e.what(), 300);
}

// Opens the board and enables port access; a refusal ends the command with its reason. After a
// command that `writes` and succeeded, the simulated board's state file must be saved too: a
// change that the next start would not find is a failure of a one-shot command.
int WithBoard(const Context& c, bool simulated, const std::function<int(hw::PortIo&)>& command,
              bool writes = false) {
    OpenedBoard opened = c.openBoard(simulated);
    for (const std::string& warning : opened.warnings) {
        Say(c.err, warning);
    }
    if (!opened.board) {
        Say(c.err, opened.error);
        return kExitNoAccess;
    }
    hw::PortIo io(*opened.board);
    const hw::EnableResult access = io.EnablePortAccess();
    if (!access.ok) {
        Say(c.err, "port access refused: " + access.reason);
        return kExitNoAccess;
    }
    if (!access.reason.empty()) {
        Say(c.err, "warning: " + access.reason);
    }
    const int status = command(io);
    if (writes && status == kExitDone && opened.save && !opened.save()) {
        Say(c.err,
            "the change reached the simulated board, but its state file could not be saved: "
            "the board starts without it next time");
        return kExitPartlyApplied;
    }
    return status;
}

// `set` and `apply`: all arguments valid, or nothing touched.
int ApplySettings(const Context& c, bool simulated, const std::vector<std::string>& keyValues) {
    const settings::ParsedSettings parsed = settings::ParseSettings(keyValues);
    if (!parsed.errors.empty()) {
        for (const settings::SettingError& error : parsed.errors) {
            Say(c.err, sim::Excerpt(error.argument, kMaxArgumentShown) + ": " + error.reason);
        }
        Say(c.err, "nothing was written");
        return kExitInvalid;
    }
    if (parsed.changes.empty()) {
        c.out << "nothing to apply\n";
        return kExitDone;
    }
    return WithBoard(
        c, simulated,
        [&](hw::PortIo& io) {
            const settings::ApplyOutcome outcome =
                settings::ApplySettingChanges(io, parsed.changes);
            for (const std::string& warning : outcome.warnings) {
                Say(c.err, "warning: " + warning);
            }
            for (const std::string& text : outcome.applied) {
                c.out << "applied " << text << '\n';
            }
            if (!outcome.fault.empty()) {
                SayAccessLost(c.err, outcome.fault);
                Say(c.err,
                    "applied: " + (outcome.applied.empty() ? "nothing" : Joined(outcome.applied)));
                Say(c.err, "not applied: " + Joined(outcome.notApplied));
                return outcome.applied.empty() ? kExitNoAccess : kExitPartlyApplied;
            }
            if (outcome.restartNeeded) {
                c.out << "restart needed\n";
            }
            return kExitDone;
        },
        true);
}

}  // namespace

int RunTarvoctl(const std::vector<std::string>& args, const Context& context) {
    CLI::App app(kDescription, "tarvoctl");
    app.set_version_flag(
        "--version",
        std::string("tarvoctl ") + res::version::kVersion + "\n" + res::license::kNotice,
        "Print the version and exit");
    app.fallthrough();
    app.require_subcommand(1);
    app.footer(kExitStatusHelp);

    bool simulated = false;
    app.add_flag("--sim", simulated,
                 "Use the simulated board (the state file of tarvo-sim) instead of the real one");

    bool statusJson = false;
    std::string statusFormat = "text";
    std::string statusOutput;
    CLI::App* status = app.add_subcommand(
        "status", "The seven monitor readings, the BIOS settings in CMOS and the CMOS checksums");
    CLI::Option* statusFormatOption =
        status
            ->add_option("--format", statusFormat,
                         "text (default), json (as --json) or prometheus (the readings and the "
                         "CMOS checksums in Prometheus' text format, for node_exporter's "
                         "textfile collector)")
            ->check(CLI::IsMember(kStatusFormats));
    status
        ->add_flag("--json", statusJson, "One JSON object instead of aligned text (--format json)")
        ->excludes(statusFormatOption);
    status
        ->add_option("--output", statusOutput,
                     "With --format prometheus: replace FILE whole instead of writing to stdout "
                     "(a temporary file in the same directory, renamed over it, mode 0644)")
        ->type_name("FILE");
    status->footer(kExitStatusHelp);

    MonitorOptions monitorOptions;
    CLI::App* monitor = app.add_subcommand(
        "monitor",
        "The monitor readings, one line per sample, until the count, SIGINT, SIGTERM, SIGHUP or "
        "SIGQUIT");
    monitor
        ->add_option("--interval", monitorOptions.intervalSeconds,
                     "Seconds between samples, 0.1 to 86400 (default 1; fractions allowed; "
                     "below 1 the times carry milliseconds)")
        ->type_name("SECONDS")
        ->check(IntervalSeconds());
    monitor->add_option("--count", monitorOptions.count, "Stop after N samples (default: no limit)")
        ->type_name("N")
        ->check(SampleCount());
    std::string monitorFormat = "text";
    monitor
        ->add_option("--format", monitorFormat,
                     "text (default), csv (with a header line), json (one object per line) or "
                     "prometheus (each sample replaces the --output file, for node_exporter's "
                     "textfile collector)")
        ->check(CLI::IsMember(kMonitorFormats));
    monitor
        ->add_option("--output", monitorOptions.output,
                     "With --format prometheus: the file each sample replaces whole (required)")
        ->type_name("FILE");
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
        if (e.get_exit_code() == 0) {  // --help, --version
            app.exit(e, context.out, context.err);
            return kExitDone;
        }
        Say(context.err, UsageError(app, e, args));
        return kExitInvalid;
    }

    const Output o{context.out, context.err};
    if (*status) {
        const StatusFormat format =
            statusJson ? StatusFormat::kJson : Named(kStatusFormats, statusFormat);
        if (!statusOutput.empty() && format != StatusFormat::kPrometheus) {
            Say(context.err, "--output is for --format prometheus");
            return kExitInvalid;
        }
        return WithBoard(context, simulated,
                         [&](hw::PortIo& io) { return Status(io, format, statusOutput, o); });
    }
    if (*monitor) {
        monitorOptions.format = Named(kMonitorFormats, monitorFormat);
        if ((monitorOptions.format == MonitorFormat::kPrometheus) !=
            !monitorOptions.output.empty()) {
            Say(context.err,
                "monitor --format prometheus needs --output FILE, the file the textfile "
                "collector reads, and --output is only for that format");
            return kExitInvalid;
        }
        return WithBoard(context, simulated,
                         [&](hw::PortIo& io) { return Monitor(io, monitorOptions, o); });
    }
    if (*set) {
        return ApplySettings(context, simulated, keyValues);
    }
    if (*apply) {
        const ProfileArguments profile = ReadProfile(profilePath);
        if (!profile.error.empty()) {
            Say(context.err, profile.error);
            Say(context.err, "nothing was written");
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
