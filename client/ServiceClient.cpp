// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/ServiceClient.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "client/Wire.h"
#include "posix/Excerpt.h"
#include "service/Api.h"

namespace tarvo::client {

namespace {

namespace api = service::api;

// How long a starting service may take to say that it serves.
constexpr int kStartMilliseconds = 10'000;

// Talks to the board service over D-Bus with calls that block until an answer or an error is
// there. ConnectSim() uses the session bus, starts the service when nobody owns its name and then
// attaches the simulated board; ConnectSystem() only opens the system bus. The other requests go
// through Call() or GetProperty(), or a message built by hand in Set(), and the reply is decoded
// before the method returns. Failures come back as text beside an empty value. The ServiceClient
// owns the bus connection, while each reply lives in a Message that frees it.
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// An sd_bus_error that frees itself.
struct BusError {
    // Must start as the null error: sd-bus fills it in only on failure, and the destructor frees
    // it in either case.
    sd_bus_error e = SD_BUS_ERROR_NULL;
    ~BusError() { sd_bus_error_free(&e); }
    std::string Text(int r) const { return wire::ErrorText(&e, r); }
    bool Refused() const { return wire::Refused(&e); }
};

std::string Failed(int r, const char* what) {
    return wire::Unreadable(r, what);
}

// Asks the bus itself, so the question does not start the service. Any failure on the way counts
// as not owned.
bool NameOwned(sd_bus* bus) {
    BusError error;
    sd_bus_message* raw = nullptr;
    int has = 0;
    const int r = sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", &error.e, &raw, "s",
                                     api::kBusName);
    Message reply(raw);
    return r >= 0 && sd_bus_message_read(reply.get(), "b", &has) >= 0 && has != 0;
}

// Whether the bus would start a service of that name on the first call to it.
bool NameActivatable(sd_bus* bus) {
    BusError error;
    sd_bus_message* raw = nullptr;
    const int r =
        sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                           "org.freedesktop.DBus", "ListActivatableNames", &error.e, &raw, "");
    Message reply(raw);
    if (r < 0 || sd_bus_message_enter_container(reply.get(), 'a', "s") < 0) {
        return false;
    }
    const char* name = nullptr;
    // The read returns 0 at the end of the array and a negative number on an error; both end the
    // search with false. `name` points into the reply, which outlives the loop.
    while (sd_bus_message_read(reply.get(), "s", &name) > 0) {
        if (std::string_view(name) == api::kBusName) {
            return true;
        }
    }
    return false;
}

// The prefix of a warning line on the starting service's ready descriptor.
constexpr std::string_view kWarningPrefix = "warning ";

// Starts tarvod --sim, detached (it outlives this process), and reads what it says on its ready
// descriptor until it closes it: warnings, then "ready" or why it does not serve. Returns the
// reason it does not serve; empty once it serves.
std::string StartService(const std::string& path, std::vector<std::string>& warnings) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return std::string("cannot start the board service: ") + std::strerror(errno);
    }
    // The fork is doubled: the middle process exits at once and is reaped by the waitpid below,
    // while the service, its child, is adopted by another process. This one is left with no zombie
    // and no child to wait for.
    const pid_t child = ::fork();
    if (child == 0) {
        // The service's own session: a terminal's ^C to the front end does not reach it, and
        // nobody waits for it. Its output goes nowhere: it outlives whoever reads this one's.
        ::setsid();
        if (::fork() != 0) {
            ::_exit(0);
        }
        // A signal mask survives exec. Without this the service would inherit whatever signals the
        // front end has blocked.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::dup2(fds[1], 3);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, STDIN_FILENO);
        ::dup2(null, STDOUT_FILENO);
        ::dup2(null, STDERR_FILENO);
        ::close_range(4, ~0U, 0);
        ::execl(path.c_str(), path.c_str(), "--sim", "--ready-fd=3", static_cast<char*>(nullptr));
        // Reached only when execl failed. The message takes the same way as the service's own
        // words, so the parent finds it as the last line and returns it as the reason.
        const std::string text = "cannot run " + path + ": " + std::strerror(errno) + "\n";
        (void)!::write(3, text.data(), text.size());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (child < 0) {
        ::close(fds[0]);
        return std::string("cannot start the board service: ") + std::strerror(errno);
    }
    ::waitpid(child, nullptr, 0);
    std::string said;
    pollfd p{fds[0], POLLIN, 0};
    char buffer[512];
    // The timeout covers each wait, not the whole start: a service that keeps talking gets ten
    // more seconds after every read. The size limit ends the loop for one that never stops.
    while (said.size() < 16384 && ::poll(&p, 1, kStartMilliseconds) > 0) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        // Zero is the end of the pipe: every copy of the write end is closed, because the service
        // has finished its report or has died.
        if (n <= 0) {
            break;
        }
        said.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fds[0]);
    std::string last;
    for (std::size_t at = 0; at < said.size();) {
        // A last line without a newline still counts: find() gives npos and min() turns that into
        // the end. For "warning x\nready\n" the first line ends at 9, the next starts at 10 and
        // ends at 15, and `at` = 16 stops the loop.
        const std::size_t end = std::min(said.find('\n', at), said.size());
        const std::string line = said.substr(at, end - at);
        at = end + 1;
        if (line.starts_with(kWarningPrefix)) {
            warnings.push_back(posix::Excerpt(line.substr(kWarningPrefix.size()), 300));
        } else if (!line.empty()) {
            // Each such line replaces the one before, so the final word decides: "ready", or the
            // reason for not serving.
            last = line;
        }
    }
    if (last == "ready") {
        return {};
    }
    return last.empty() ? "the board service did not start" : posix::Excerpt(last, 300);
}

// A method call with the service's answer in `reply`; the service's error text otherwise.
template <typename... Args>
std::string Call(sd_bus* bus, const char* method, Message& reply, const char* types, Args... args) {
    BusError error;
    sd_bus_message* raw = nullptr;
    // `args` go through C varargs without conversion, so they must fit `types` exactly: a const
    // char* for "s", a 64-bit unsigned integer for "t".
    const int r = sd_bus_call_method(bus, api::kBusName, api::kObjectPath, api::kInterface, method,
                                     &error.e, &raw, types, args...);
    reply.reset(raw);
    return r < 0 ? error.Text(r) : std::string();
}

std::string GetProperty(sd_bus* bus, const char* name, const char* type, Message& reply) {
    BusError error;
    sd_bus_message* raw = nullptr;
    // sd-bus checks the value against `type` and enters the variant, so the caller reads the bare
    // value from `reply`.
    const int r = sd_bus_get_property(bus, api::kBusName, api::kObjectPath, api::kInterface, name,
                                      &error.e, &raw, type);
    reply.reset(raw);
    return r < 0 ? error.Text(r) : std::string();
}

}  // namespace

std::string ServicePath(const std::string& selfExe) {
    // Found relative to the front end's own directory: "/usr/bin/tarvoctl" gives
    // "/usr/bin/../libexec/tarvo/tarvod". A name without a slash is taken from the current
    // directory.
    const std::size_t slash = selfExe.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : selfExe.substr(0, slash);
    return dir + "/../libexec/tarvo/tarvod";
}

ServiceClient::~ServiceClient() {
    // Flushing first sends messages that are still queued; a plain close could drop them.
    sd_bus_flush_close_unref(bus_);
}

ServiceClient::Connected ServiceClient::ConnectSim(const std::string& selfExe,
                                                   const std::string& statePath) {
    Connected connected;
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
        connected.error =
            std::string("cannot reach the session bus for the board service: ") + std::strerror(-r);
        return connected;
    }
    // From here on the client owns the bus, so every early return below closes it.
    std::unique_ptr<ServiceClient> client(new ServiceClient(bus));
    if (!NameOwned(bus)) {
        // Warnings go straight into the result, so the caller gets them even when the connection
        // fails later.
        const std::string refused = StartService(ServicePath(selfExe), connected.warnings);
        // Another front end may have started one first: its service is as good.
        if (!refused.empty() && !NameOwned(bus)) {
            connected.error = refused;
            return connected;
        }
    }
    Message reply;
    // The client is handed out only once the service has accepted the state file's path. Otherwise
    // the result holds the error and the connection closes on return.
    connected.error = Call(bus, "AttachSimBoard", reply, "s", statePath.c_str());
    if (connected.error.empty()) {
        connected.client = std::move(client);
    }
    return connected;
}

ServiceClient::Connected ServiceClient::ConnectSystem() {
    Connected connected;
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
        connected.error =
            std::string("cannot reach the system bus for the board service: ") + std::strerror(-r);
        return connected;
    }
    // No call is made yet, so success says nothing about the service: whether it is there shows at
    // the first request, or through SystemServiceMissing().
    connected.client.reset(new ServiceClient(bus));
    return connected;
}

std::string ServiceClient::SystemServiceMissing() {
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_system(&bus); r < 0) {
        return std::string("no system bus (") + std::strerror(-r) + ") for the board service";
    }
    // A service that is not running but can be activated counts as present, since the bus starts
    // it on the first call. The connection is a temporary one, closed before the result is built.
    const bool present = NameOwned(bus) || NameActivatable(bus);
    sd_bus_flush_close_unref(bus);
    if (present) {
        return {};
    }
    return std::string("the system bus has no board service: nobody owns ") + api::kBusName +
           " and the bus cannot start it (tarvod's files are not installed)";
}

Answer<std::pair<bool, std::string>> ServiceClient::PortAccess() {
    Message reply;
    if (std::string error = GetProperty(bus_, "PortAccess", "(bs)", reply); !error.empty()) {
        return {std::nullopt, std::move(error)};
    }
    std::pair<bool, std::string> access;
    if (const int r = wire::ReadPortAccess(reply.get(), access); r < 0) {
        return {std::nullopt, Failed(r, "PortAccess")};
    }
    return {std::move(access), {}};
}

Answer<settings::ReadoutValues> ServiceClient::Readings() {
    Message reply;
    if (std::string error = GetProperty(bus_, "Readings", "a{sv}", reply); !error.empty()) {
        return {std::nullopt, std::move(error)};
    }
    std::optional<settings::ReadoutValues> values;
    if (const int r = wire::ReadReadings(reply.get(), values); r < 0) {
        return {std::nullopt, Failed(r, "Readings")};
    }
    // The reply was readable but holds no values. A second request, PortAccess(), fetches the
    // reason; if that fails or its text is empty, the general wording is used.
    if (!values) {
        const auto access = PortAccess();
        return {std::nullopt, "no readings from the board service: " +
                                  (access.value && !access.value->second.empty()
                                       ? access.value->second
                                       : std::string("no port access"))};
    }
    return {*values, {}};
}

Answer<std::vector<settings::BiosStatusRow>> ServiceClient::Settings() {
    Message reply;
    if (std::string error = GetProperty(bus_, "Settings", "a(sssvs)", reply); !error.empty()) {
        return {std::nullopt, std::move(error)};
    }
    std::vector<settings::BiosStatusRow> rows;
    const int r = wire::ReadSettings(reply.get(), rows);
    if (r < 0) {
        return {std::nullopt, Failed(r, "Settings")};
    }
    return {std::move(rows), {}};
}

void ServiceClient::AllowInteraction(bool allow) {
    // Set on the connection, so it applies to messages created afterwards, including those an
    // AsyncServiceClient makes on the same bus. Authorization may then ask the user, which can
    // hold up the answer.
    sd_bus_set_allow_interactive_authorization(bus_, allow ? 1 : 0);
}

Answer<settings::ApplyOutcome> ServiceClient::Set(
    const std::vector<std::pair<std::string, std::string>>& kv) {
    // Built by hand because the number of pairs varies, which the fixed argument list of Call()
    // cannot express.
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &raw, api::kBusName, api::kObjectPath,
                                           api::kInterface, "Set");
    Message call(raw);
    if (r >= 0) {
        r = wire::AppendSettings(call.get(), kv);
    }
    if (r < 0) {
        return {std::nullopt, Failed(r, "Set")};
    }
    BusError error;
    // `raw` still points at the request, which `call` owns. If it kept that value through a failed
    // call, the same message would be released twice.
    raw = nullptr;
    // A timeout of 0 selects the default of sd-bus, not an endless wait.
    r = sd_bus_call(bus_, call.get(), 0, &error.e, &raw);
    Message reply(raw);
    if (r < 0) {
        return {std::nullopt, error.Text(r), error.Refused()};
    }
    settings::ApplyOutcome outcome;
    if (r = wire::ReadSetOutcome(reply.get(), outcome); r < 0) {
        return {std::nullopt, Failed(r, "Set")};
    }
    return {std::move(outcome), {}};
}

Answer<hw::CmosImage> ServiceClient::ReadCmos() {
    Message reply;
    if (std::string error = Call(bus_, "ReadCmos", reply, ""); !error.empty()) {
        return {std::nullopt, std::move(error)};
    }
    const void* data = nullptr;
    std::size_t size = 0;
    hw::CmosImage image{};
    const int r = sd_bus_message_read_array(reply.get(), 'y', &data, &size);
    // The image has a fixed size, so a shorter or longer array is rejected before the copy. A
    // wrong length has no error code of its own and is reported as -EBADMSG.
    if (r < 0 || size != image.size()) {
        return {std::nullopt, Failed(r < 0 ? r : -EBADMSG, "ReadCmos")};
    }
    // `data` points into the reply, which is freed on return, so the bytes must be copied out.
    std::memcpy(image.data(), data, size);
    return {image, {}};
}

Answer<std::array<settings::ChecksumCheck, 2>> ServiceClient::VerifyCmos() {
    Message reply;
    if (std::string error = Call(bus_, "VerifyCmos", reply, ""); !error.empty()) {
        return {std::nullopt, std::move(error)};
    }
    std::array<settings::ChecksumCheck, 2> checks{};
    std::size_t n = 0;
    int r = sd_bus_message_enter_container(reply.get(), 'a', "(yyyqq)");
    std::uint8_t first = 0;
    std::uint8_t last = 0;
    std::uint8_t high = 0;
    std::uint16_t stored = 0;
    std::uint16_t computed = 0;
    while (r >= 0 && (r = sd_bus_message_read(reply.get(), "(yyyqq)", &first, &last, &high, &stored,
                                              &computed)) > 0) {
        // Extra entries are not stored but still counted, so a reply with three checks ends with n
        // = 3 and is rejected below instead of being cut to two.
        if (n < checks.size()) {
            checks[n] = {first, last, high, stored, computed};
        }
        ++n;
    }
    if (r < 0 || n != checks.size()) {
        return {std::nullopt, Failed(r < 0 ? r : -EBADMSG, "VerifyCmos")};
    }
    return {checks, {}};
}

Answer<std::vector<settings::HistorySample>> ServiceClient::History(std::int64_t since) {
    Message reply;
    // Times before the epoch ask for everything from 0 on, as the method takes an unsigned number.
    if (std::string error =
            Call(bus_, "History", reply, "t", static_cast<std::uint64_t>(since < 0 ? 0 : since));
        !error.empty()) {
        return {std::nullopt, std::move(error)};
    }
    std::vector<settings::HistorySample> samples;
    const int r = wire::ReadHistory(reply.get(), samples);
    if (r < 0) {
        return {std::nullopt, Failed(r, "History")};
    }
    return {std::move(samples), {}};
}

std::optional<std::string> ServiceClient::Watch() {
    Message reply;
    std::string error = Call(bus_, "Watch", reply, "");
    // An empty text from Call() means success and becomes nullopt; otherwise the error text is the
    // result. The other methods that return an optional string follow the same rule.
    return error.empty() ? std::nullopt : std::optional(error);
}

std::optional<std::string> ServiceClient::Unwatch() {
    Message reply;
    std::string error = Call(bus_, "Unwatch", reply, "");
    return error.empty() ? std::nullopt : std::optional(error);
}

Answer<FanStatus> ServiceClient::FanControl() {
    Message reply;
    if (std::string error = GetProperty(bus_, "FanControl", "a{sv}", reply); !error.empty()) {
        return {std::nullopt, std::move(error)};
    }
    FanStatus status;
    const int r = wire::ReadFanStatus(reply.get(), status);
    // An empty state fails the call even though the dictionary could be read, so a caller that
    // gets a value can rely on `state` being filled in.
    if (r < 0 || status.state.empty()) {
        return {std::nullopt, Failed(r < 0 ? r : -EBADMSG, "FanControl")};
    }
    return {std::move(status), {}};
}

std::optional<std::string> ServiceClient::SetFanCurve(const std::string& jsonText) {
    Message reply;
    // The text is sent as it is, with no check on this side; what the service answers decides
    // whether the curve was taken.
    std::string error = Call(bus_, "SetFanCurve", reply, "s", jsonText.c_str());
    return error.empty() ? std::nullopt : std::optional(error);
}

std::optional<std::string> ServiceClient::FanOff() {
    Message reply;
    std::string error = Call(bus_, "FanOff", reply, "");
    return error.empty() ? std::nullopt : std::optional(error);
}

std::optional<std::string> ServiceClient::FanResume() {
    Message reply;
    std::string error = Call(bus_, "FanResume", reply, "");
    return error.empty() ? std::nullopt : std::optional(error);
}

void ServiceClient::Drain() {
    // Handles messages that have already arrived and returns without waiting for more. An error
    // ends the loop like an empty queue and is not reported.
    while (sd_bus_process(bus_, nullptr) > 0) {
    }
}

}  // namespace tarvo::client
