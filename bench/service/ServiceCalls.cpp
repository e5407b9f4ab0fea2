// SPDX-License-Identifier: GPL-3.0-or-later
// The board service's calls as a client makes them, timed one by one, for scripts/bench
// (bench/service/service.sh starts the bus and tarvod). Every kind of call is set against
// org.freedesktop.DBus.Peer.Ping to the same service in the same rounds, interleaved, so that a
// change of load moves both sides: the ping is a bare round trip through the bus, the floor of
// any call. The `Set`s alternate their values, so that each one changes the board.
//   tarvo_service_calls STATE_FILE time ROUNDS   one line per kind: name, median in us
//   tarvo_service_calls STATE_FILE watch SECONDS watches the readings for SECONDS
//   tarvo_service_calls STATE_FILE fan-on 1      takes the fan with a curve, and returns
//   tarvo_service_calls STATE_FILE fan-off 1     hands the fan back
// The bus is DBUS_SESSION_BUS_ADDRESS's.
#include <systemd/sd-bus.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kName = "io.github.tarvo.Tarvo1";
constexpr const char* kPath = "/io/github/tarvo/Tarvo1";
constexpr const char* kInterface = "io.github.tarvo.Tarvo1.Board";

[[noreturn]] void Fail(const std::string& what, int r, const sd_bus_error* error = nullptr) {
    std::fprintf(stderr, "tarvo_service_calls: %s: %s\n", what.c_str(),
                 error && error->message ? error->message : std::strerror(-r));
    std::exit(1);
}

// One call, its answer read to the end as a client would read it; the message is freed.
void Call(sd_bus* bus, sd_bus_message* m, const char* what) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int r = sd_bus_call(bus, m, 0, &error, &reply);
    if (r < 0) {
        Fail(what, r, &error);
    }
    const char* signature = sd_bus_message_get_signature(reply, 1);
    if (const int s = signature && *signature ? sd_bus_message_skip(reply, nullptr) : 0; s < 0) {
        Fail(std::string(what) + ": unreadable answer", s);
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(m);
}

sd_bus_message* NewCall(sd_bus* bus, const char* interface, const char* member) {
    sd_bus_message* m = nullptr;
    const int r = sd_bus_message_new_method_call(bus, &m, kName, kPath, interface, member);
    if (r < 0) {
        Fail(member, r);
    }
    return m;
}

void Ping(sd_bus* bus) {
    Call(bus, NewCall(bus, "org.freedesktop.DBus.Peer", "Ping"), "Ping");
}

void Set(sd_bus* bus, const char* key, const char* value) {
    sd_bus_message* m = NewCall(bus, kInterface, "Set");
    if (sd_bus_message_append(m, "a{ss}", 1, key, value) < 0) {
        Fail("Set", -EINVAL);
    }
    Call(bus, m, "Set");
}

void Readings(sd_bus* bus) {
    sd_bus_message* m = NewCall(bus, "org.freedesktop.DBus.Properties", "Get");
    if (sd_bus_message_append(m, "ss", kInterface, "Readings") < 0) {
        Fail("Get", -EINVAL);
    }
    Call(bus, m, "Readings");
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename F>
double MicrosecondsOf(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

int TimeCalls(sd_bus* bus, long rounds) {
    struct Kind {
        const char* name;
        void (*call)(sd_bus*, long round);
        std::vector<double> us;
    };
    std::array<Kind, 4> kinds{{
        {"ping", [](sd_bus* b, long) { Ping(b); }, {}},
        {"set_fan", [](sd_bus* b, long i) { Set(b, "fan", i % 2 ? "low" : "middle"); }, {}},
        {"set_logo", [](sd_bus* b, long i) { Set(b, "logo", i % 2 ? "disabled" : "enabled"); }, {}},
        {"readings", [](sd_bus* b, long) { Readings(b); }, {}},
    }};
    for (long i = -3; i < rounds; ++i) {  // three rounds to warm up, not counted
        for (Kind& k : kinds) {
            const double us = MicrosecondsOf([&] { k.call(bus, i); });
            if (i >= 0) {
                k.us.push_back(us);
            }
        }
    }
    for (const Kind& k : kinds) {
        std::printf("%s %.1f\n", k.name, Median(k.us));
    }
    return 0;
}

int WatchFor(sd_bus* bus, long seconds) {
    Call(bus, NewCall(bus, kInterface, "Watch"), "Watch");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        const int r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            Fail("the bus", r);
        }
        if (r == 0) {
            sd_bus_wait(bus, 200000);
        }
    }
    return 0;
}

// Fan control runs on in the service after the call: its step is what is measured.
int Fan(sd_bus* bus, bool on) {
    sd_bus_message* call = NewCall(bus, kInterface, on ? "SetFanCurve" : "FanOff");
    if (on &&
        sd_bus_message_append(call, "s", "{\"points\": [[40, \"low\"], [60, \"full\"]]}") < 0) {
        Fail("SetFanCurve", -EINVAL);
    }
    Call(bus, call, on ? "SetFanCurve" : "FanOff");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const long n = argc == 4 ? std::strtol(argv[3], nullptr, 10) : 0;
    const std::string mode = argc == 4 ? argv[2] : "";
    if (n <= 0 || (mode != "time" && mode != "watch" && mode != "fan-on" && mode != "fan-off")) {
        std::fprintf(stderr,
                     "usage: tarvo_service_calls STATE_FILE time ROUNDS|watch SECONDS|fan-on 1|"
                     "fan-off 1\n");
        return 2;
    }
    sd_bus* bus = nullptr;
    if (const int r = sd_bus_open_user(&bus); r < 0) {
        Fail("the session bus", r);
    }
    sd_bus_message* attach = NewCall(bus, kInterface, "AttachSimBoard");
    if (sd_bus_message_append(attach, "s", argv[1]) < 0) {
        Fail("AttachSimBoard", -EINVAL);
    }
    Call(bus, attach, "AttachSimBoard");
    const int status = mode == "time"    ? TimeCalls(bus, n)
                       : mode == "watch" ? WatchFor(bus, n)
                                         : Fan(bus, mode == "fan-on");
    sd_bus_flush_close_unref(bus);
    return status;
}
