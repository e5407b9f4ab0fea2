// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/bus/Connection.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tarvo::service::bus {

namespace {

// Finds the address of the wanted bus, then builds and starts an sd-bus connection one setup step
// at a time. The environment's address comes first, then the fixed socket or one under the user's
// runtime folder. An empty address means that no bus could be named, and OpenBus ends before it
// creates a connection.
constexpr char kSystemBusSocket[] = "unix:path=/run/dbus/system_bus_socket";

// A path in a D-Bus address: bytes outside the optionally-escaped set as %XX.
std::string EscapedPath(std::string_view path) {
    std::string out;
    for (const unsigned char c : path) {
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
            std::string_view("-_/.\\*").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            // Room for '%', two digits and the ending zero. As c is unsigned, a space gives "%20"
            // and byte 0xe9 gives "%e9", never a longer sign-extended number.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02x", c);
            out += hex;
        }
    }
    return out;
}

std::string Address(bool systemBus) {
    const char* given =
        std::getenv(systemBus ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS");
    if (given != nullptr && *given != '\0') {
        return given;
    }
    if (systemBus) {
        return kSystemBusSocket;
    }
    // A relative or unset folder gives an empty address, which OpenBus turns into -ENOMEDIUM.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime != nullptr && *runtime == '/' ? "unix:path=" + EscapedPath(runtime) + "/bus"
                                                 : std::string();
}

}  // namespace

int OpenBus(bool systemBus, sd_bus** bus) {
    const std::string address = Address(systemBus);
    if (address.empty()) {
        return -ENOMEDIUM;
    }
    sd_bus* b = nullptr;
    int r = sd_bus_new(&b);
    if (r >= 0) {
        r = sd_bus_set_address(b, address.c_str());
    }
    if (r >= 0) {
        r = sd_bus_set_bus_client(b, 1);
    }
    if (r >= 0) {
        r = sd_bus_negotiate_fds(b, 0);
    }
    if (r >= 0) {
        r = sd_bus_start(b);
    }
    if (r < 0) {
        // Also reached when sd_bus_new failed: unref takes null. The caller's pointer stays
        // untouched on failure.
        sd_bus_unref(b);
        return r;
    }
    *bus = b;
    return 0;
}

}  // namespace tarvo::service::bus
