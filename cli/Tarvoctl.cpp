// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli/Tarvoctl.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <sstream>
#include <utility>

#include "cli/CmosCommands.h"
#include "cli/ExitStatus.h"
#include "cli/FanCommand.h"
#include "cli/MonitorCommand.h"
#include "cli/Profile.h"
#include "cli/RescueRoute.h"
#include "cli/Say.h"
#include "cli/ServiceCommands.h"
#include "cli/ServiceRoute.h"
#include "cli/StatusCommand.h"
#include "posix/Excerpt.h"
#include "res/License.h"
#include "res/Version.h"
#include "settings/NamedSettings.h"

namespace tarvo::cli {

namespace {

constexpr char kDescription[] =
    "tarvoctl: the board's monitor, BIOS settings in CMOS, voltages, fan and CPU clock from\n"
    "the command line. Without --sim it asks the board service (tarvod, started by the system\n"
    "bus; polkit decides each change); root without a system bus (a rescue shell) opens the\n"
    "board itself, through the service's own core. With --sim the simulated board of\n"
    "tarvo-sim, set up by TARVO_SIM_BOARD, TARVO_SIM_TRACE and TARVO_SIM_PORT_ACCESS\n"
    "(TARVO_SIM_SERVICE=1: through the simulated board's service).";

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

// "0.1 to 86400", the monitor's interval range as its help and its refusal give it.
std::string IntervalRange() {
    char range[64];
    std::snprintf(range, sizeof range, "%g to %g", kMinIntervalSeconds, kMaxIntervalSeconds);
    return range;
}

// Takes the whole text as one number of type T for which `fits` holds ("nan", "1e300" and "inf"
// are no numbers here); otherwise says that the text, bounded, is not `what`.
template <typename T>
CLI::Validator Number(bool (*fits)(T), const std::string& what) {
    return CLI::Validator(
        [fits, what](std::string& text) -> std::string {
            T number{};
            const char* end = text.data() + text.size();
            const auto [stop, ec] = std::from_chars(text.data(), end, number);
            if (ec == std::errc() && stop == end && fits(number)) {
                return {};
            }
            return "\"" + posix::Excerpt(text, 40) + "\" is not " + what;
        },
        "", "");
}

// A number of seconds, finite and within the monitor's range.
CLI::Validator IntervalSeconds() {
    return Number<double>(
        [](double seconds) {
            return std::isfinite(seconds) && seconds >= kMinIntervalSeconds &&
                   seconds <= kMaxIntervalSeconds;
        },
        "a number of seconds from " + IntervalRange());
}

// A whole number of samples, at least one.
CLI::Validator SampleCount() {
    return Number<long>(
        [](long count) { return count >= 1; },
        "a whole number of samples from 1 to " + std::to_string(std::numeric_limits<long>::max()));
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

// Opens the simulated board here and enables port access; a refusal ends the command with its
// reason. After a command that `writes` and succeeded, the state file must be saved too: a
// change that the next start would not find is a failure of a one-shot command.
int WithBoard(const Context& c, const std::function<int(hw::PortIo&)>& command, bool writes) {
    OpenedBoard opened = c.openBoard(true);
    for (const std::string& warning : opened.simulated.warnings) {
        Say(c.err, warning);
    }
    if (opened.Board() == nullptr) {
        Say(c.err, opened.simulated.error);
        return kExitNoAccess;
    }
    hw::PortIo io(*opened.Board());
    const hw::EnableResult access = io.EnablePortAccess();
    if (!access.ok) {
        Say(c.err, "port access refused: " + access.reason);
        return kExitNoAccess;
    }
    if (!access.reason.empty()) {
        Say(c.err, "warning: " + access.reason);
    }
    const int status = command(io);
    if (writes && status == kExitDone && opened.simulated.save && !opened.simulated.save()) {
        Say(c.err,
            "the change reached the simulated board, but its state file could not be saved: "
            "the board starts without it next time");
        return kExitPartlyApplied;
    }
    return status;
}

// What `set` prints of an outcome, and its exit status.
int ReportOutcome(const Context& c, const settings::ApplyOutcome& outcome) {
    for (const std::string& warning : outcome.warnings) {
        Say(c.err, "warning: " + warning);
    }
    for (const std::string& text : outcome.applied) {
        c.out << "applied " << text << '\n';
    }
    if (!outcome.fault.empty()) {
        SayAccessLost(c.err, outcome.fault);
        Say(c.err, "applied: " + (outcome.applied.empty() ? "nothing" : Joined(outcome.applied)));
        Say(c.err, "not applied: " + Joined(outcome.notApplied));
        return outcome.applied.empty() ? kExitNoAccess : kExitPartlyApplied;
    }
    if (outcome.restartNeeded) {
        c.out << "restart needed\n";
    }
    return kExitDone;
}

// What a command's runner needs besides its own options.
struct Run {
    const Context& context;
    const bool& simulated;      // --sim, known once the command line is parsed
    const bool& noAskPassword;  // --no-ask-password, likewise
};

// A command in each of the three ways it may reach a board; the route chooses one.
struct Ways {
    std::function<int(client::ServiceClient&)> service;  // through the board service
    std::function<int(hw::PortIo&)> here;                // on the simulated board in this process
    std::function<int(service::BoardCore&)> core;        // on the real board here, the rescue route
    bool writes = false;  // `here` changes the board: its state file must be saved
};

// The simulated board's service (TARVO_SIM_SERVICE=1) or the board in this process with --sim;
// otherwise the real board's service, the rescue route, or the line that says what is missing.
int OnRoute(const Run& run, const Ways& ways) {
    const Context& c = run.context;
    const bool askPassword = !run.noAskPassword;
    if (run.simulated) {
        if (c.simService && c.simService()) {
            return WithService(c.err, askPassword, true, ways.service);
        }
        return WithBoard(c, ways.here, ways.writes);
    }
    const RealRoute route = c.realRoute();
    switch (route.kind) {
        case RealRoute::Kind::kService:
            return WithService(c.err, askPassword, false, ways.service);
        case RealRoute::Kind::kRescue:
            return WithCore(c.openBoard(false), {c.out, c.err}, ways.core);
        case RealRoute::Kind::kNone:
            break;
    }
    Say(c.err, route.missing);
    return kExitNoAccess;
}

// `set` through the board service, with arguments already checked here.
int ApplyThroughService(const Context& c, client::ServiceClient& service,
                        const std::vector<std::string>& keyValues) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const std::string& kv : keyValues) {
        const std::size_t eq = kv.find('=');
        pairs.emplace_back(kv.substr(0, eq), kv.substr(eq + 1));
    }
    const client::Answer<settings::ApplyOutcome> answer = service.Set(pairs);
    if (!answer.value && answer.refused) {
        Say(c.err, answer.error);  // refused before anything reached the board
        return kExitNoAccess;
    }
    if (!answer.value) {
        // The service may have ended half way: nothing here says how far it came.
        Say(c.err, answer.error);
        Say(c.err, "not confirmed: " + Joined(keyValues));
        return kExitPartlyApplied;
    }
    const settings::ApplyOutcome& outcome = *answer.value;
    if (!outcome.fault.empty() && outcome.notApplied.empty()) {
        for (const std::string& text : outcome.applied) {
            c.out << "applied " << text << '\n';
        }
        Say(c.err, outcome.fault);  // the simulated board's state file was not saved
        return kExitPartlyApplied;
    }
    return ReportOutcome(c, outcome);
}

// `set` and `apply`: all arguments valid, or nothing touched.
int ApplySettings(const Run& run, const std::vector<std::string>& keyValues) {
    const Context& c = run.context;
    const settings::ParsedSettings parsed = settings::ParseSettings(keyValues);
    if (!parsed.errors.empty()) {
        for (const settings::SettingError& error : parsed.errors) {
            Say(c.err, posix::Excerpt(error.argument, kMaxArgumentShown) + ": " + error.reason);
        }
        Say(c.err, "nothing was written");
        return kExitInvalid;
    }
    if (parsed.changes.empty()) {
        c.out << "nothing to apply\n";
        return kExitDone;
    }
    return OnRoute(
        run,
        {[&](client::ServiceClient& service) { return ApplyThroughService(c, service, keyValues); },
         [&](hw::PortIo& io) {
             return ReportOutcome(c, settings::ApplySettingChanges(io, parsed.changes));
         },
         [&](service::BoardCore& core) { return ReportOutcome(c, core.Set(keyValues).outcome); },
         true});
}

// A command's definition adds its options (and subcommands) to its own CLI::App and returns what
// runs when the command line named it; the options' values live in the runner.
using Runner = std::function<int()>;
using Define = Runner (*)(CLI::App& command, const Run& run);

Runner DefineStatus(CLI::App& command, const Run& run) {
    struct Args {
        bool json = false;
        std::string format = "text";
        std::string output;
    };
    auto a = std::make_shared<Args>();
    CLI::Option* format =
        command
            .add_option("--format", a->format,
                        "text (default), json (as --json) or prometheus (the readings and the "
                        "CMOS checksums in Prometheus' text format, for node_exporter's "
                        "textfile collector)")
            ->check(CLI::IsMember(kStatusFormats));
    command.add_flag("--json", a->json, "One JSON object instead of aligned text (--format json)")
        ->excludes(format);
    command
        .add_option("--output", a->output,
                    "With --format prometheus: replace FILE whole instead of writing to stdout "
                    "(a temporary file in the same directory, renamed over it, mode 0644)")
        ->type_name("FILE");
    return [a, run] {
        const StatusFormat format =
            a->json ? StatusFormat::kJson : Named(kStatusFormats, a->format);
        if (!a->output.empty() && format != StatusFormat::kPrometheus) {
            Say(run.context.err, "--output is for --format prometheus");
            return kExitInvalid;
        }
        const Output o{run.context.out, run.context.err};
        return OnRoute(run, {[&](client::ServiceClient& service) {
                                 return StatusThroughService(service, format, a->output, o);
                             },
                             [&](hw::PortIo& io) { return Status(io, format, a->output, o); },
                             [&](service::BoardCore& core) {
                                 return StatusInCore(core, format, a->output, o);
                             }});
    };
}

Runner DefineMonitor(CLI::App& command, const Run& run) {
    struct Args {
        MonitorOptions options;
        std::string format = "text";
    };
    auto a = std::make_shared<Args>();
    command
        .add_option("--interval", a->options.intervalSeconds,
                    "Seconds between samples, " + IntervalRange() +
                        " (default 1; fractions allowed; below 1 the times carry milliseconds)")
        ->type_name("SECONDS")
        ->check(IntervalSeconds());
    command.add_option("--count", a->options.count, "Stop after N samples (default: no limit)")
        ->type_name("N")
        ->check(SampleCount());
    command
        .add_option("--format", a->format,
                    "text (default), csv (with a header line), json (one object per line) or "
                    "prometheus (each sample replaces the --output file, for node_exporter's "
                    "textfile collector)")
        ->check(CLI::IsMember(kMonitorFormats));
    command
        .add_option("--output", a->options.output,
                    "With --format prometheus: the file each sample replaces whole (required)")
        ->type_name("FILE");
    return [a, run] {
        a->options.format = Named(kMonitorFormats, a->format);
        if ((a->options.format == MonitorFormat::kPrometheus) != !a->options.output.empty()) {
            Say(run.context.err,
                "monitor --format prometheus needs --output FILE, the file the textfile "
                "collector reads, and --output is only for that format");
            return kExitInvalid;
        }
        const Output o{run.context.out, run.context.err};
        return OnRoute(
            run, {[&](client::ServiceClient& service) {
                      return MonitorThroughService(service, a->options, o);
                  },
                  [&](hw::PortIo& io) { return Monitor(io, a->options, o); },
                  [&](service::BoardCore& core) { return MonitorInCore(core, a->options, o); }});
    };
}

Runner DefineSet(CLI::App& command, const Run& run) {
    auto keyValues = std::make_shared<std::vector<std::string>>();
    command.add_option("KEY=VALUE", *keyValues, "Settings to apply, in this order")->required();
    command.footer(SetFooter());
    return [keyValues, run] { return ApplySettings(run, *keyValues); };
}

Runner DefineApply(CLI::App& command, const Run& run) {
    auto path = std::make_shared<std::string>();
    command.add_option("FILE", *path, "The profile, e.g. /etc/tarvo/profile.json")->required();
    command.footer(
        "A profile is a JSON object with the keys of set (see tarvoctl set --help); each value\n"
        "a string or a whole number, e.g.\n"
        "  {\"fan\": \"low\", \"cpu-voltage\": 1350, \"memory-voltage\": \"+40\"}\n"
        "A profile that fails validation applies nothing.\n\n" +
        std::string(kExitStatusHelp));
    return [path, run] {
        const ProfileArguments profile = ReadProfile(*path);
        if (!profile.error.empty()) {
            Say(run.context.err, profile.error);
            Say(run.context.err, "nothing was written");
            return kExitInvalid;
        }
        return ApplySettings(run, profile.keyValues);
    };
}

Runner DefineCmos(CLI::App& command, const Run& run) {
    auto dumpJson = std::make_shared<bool>(false);
    command.require_subcommand(1);
    CLI::App* dump = command.add_subcommand(
        "dump", "The 256 CMOS bytes as a hex table, and both checksums marked valid or not");
    dump->add_flag("--json", *dumpJson, "One JSON object: bytes and checksums");
    dump->footer(kExitStatusHelp);
    CLI::App* verify = command.add_subcommand(
        "verify", "Check both CMOS checksums: exit status 0 when both hold, 1 when not");
    verify->footer(kExitStatusHelp);
    return [dumpJson, dump, verify, run] {
        const Output o{run.context.out, run.context.err};
        if (*dump) {
            return OnRoute(run, {[&](client::ServiceClient& service) {
                                     return CmosDumpThroughService(service, *dumpJson, o);
                                 },
                                 [&](hw::PortIo& io) { return CmosDump(io, *dumpJson, o); },
                                 [&](service::BoardCore& core) {
                                     return CmosDumpInCore(core, *dumpJson, o);
                                 }});
        }
        if (*verify) {
            return OnRoute(run,
                           {[&](client::ServiceClient& service) {
                                return CmosVerifyThroughService(service, o);
                            },
                            [&](hw::PortIo& io) { return CmosVerify(io, o); },
                            [&](service::BoardCore& core) { return CmosVerifyInCore(core, o); }});
        }
        return kExitInvalid;
    };
}

Runner DefineFanCommand(CLI::App& command, const Run& run) {
    return DefineFan(command, run.context, run.simulated, run.noAskPassword);
}

// Every command of tarvoctl, in the order of its help; `missing` is the line for a command line
// that lacks what the command requires (nullptr: it requires nothing).
struct CommandRow {
    const char* name;
    const char* help;
    const char* missing;
    Define define;
};

constexpr CommandRow kCommandRows[] = {
    {"status", "The seven monitor readings, the BIOS settings in CMOS and the CMOS checksums",
     nullptr, DefineStatus},
    {"monitor",
     "The monitor readings, one line per sample, until the count, SIGINT, SIGTERM, SIGHUP or "
     "SIGQUIT",
     nullptr, DefineMonitor},
    {"set", "Apply settings by name, KEY=VALUE ..., as the window's commands do",
     "set needs at least one KEY=VALUE, written without dashes, e.g. fan=low (see tarvoctl set "
     "--help)",
     DefineSet},
    {"apply", "Apply a profile file (a JSON object of set's keys) as one set",
     "apply needs the profile FILE (see tarvoctl apply --help)", DefineApply},
    {"cmos", "The CMOS RAM: dump it, or verify its checksums",
     "cmos needs dump or verify (see tarvoctl cmos --help)", DefineCmos},
    {"fan",
     "Automatic fan control by temperature in the board service: set FILE, off, resume, status",
     "fan needs set FILE, off, resume or status (see tarvoctl fan --help)", DefineFanCommand},
};

// "status, monitor, set, apply or cmos"
std::string CommandList() {
    std::string list;
    for (std::size_t i = 0; i < std::size(kCommandRows); ++i) {
        list += i == 0 ? "" : i + 1 == std::size(kCommandRows) ? " or " : ", ";
        list += kCommandRows[i].name;
    }
    return list;
}

// The one line that says what is wrong with a command line, in this program's words where the
// library's would mislead ("A subcommand is required" for a misspelt command); any text that
// comes from the command line is bounded and escaped.
std::string UsageError(const CLI::App& app, const CLI::ParseError& e,
                       const std::vector<std::string>& args) {
    const bool required = dynamic_cast<const CLI::RequiredError*>(&e) != nullptr;
    if (app.get_subcommands().empty()) {
        for (const std::string& arg : args) {
            if (!arg.starts_with("-")) {
                return "unknown command \"" + posix::Excerpt(arg, 40) + "\"; the commands are " +
                       CommandList();
            }
        }
        if (required) {
            return "a command is needed: " + CommandList() + " (see tarvoctl --help)";
        }
    }
    if (required) {
        for (const CommandRow& row : kCommandRows) {
            if (row.missing != nullptr && app.get_subcommand_ptr(row.name)->parsed()) {
                return row.missing;
            }
        }
    }
    return posix::Excerpt(e.what(), 300);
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

    bool noAskPassword = false;
    app.add_flag("--no-ask-password", noAskPassword,
                 "Through the board service: refuse a change that needs a password rather than "
                 "let polkit ask for one");

    const Run run{context, simulated, noAskPassword};
    std::vector<std::pair<CLI::App*, Runner>> commands;
    for (const CommandRow& row : kCommandRows) {
        CLI::App* command = app.add_subcommand(row.name, row.help);
        command->footer(kExitStatusHelp);
        commands.emplace_back(command, row.define(*command, run));
    }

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
    for (const auto& [command, runner] : commands) {
        if (command->parsed()) {
            return runner();
        }
    }
    return kExitInvalid;
}

}  // namespace tarvo::cli
