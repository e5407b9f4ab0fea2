// SPDX-License-Identifier: GPL-3.0-or-later
// Which route tarvoctl takes on the real board: the system service when the system bus has it
// or can start it; otherwise what is missing, said in one line (and root takes the rescue route,
// tested with the rest of the command line). A private bus of the test's stands in for the
// system bus (DBUS_SYSTEM_BUS_ADDRESS); nothing here opens a board.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "client/ServiceClient.h"
#include "service/Api.h"
#include "tests/support/TestFiles.h"

namespace tarvo::client {
namespace {

using test::TempDir;
using test::WriteFile;

// dbus-daemon on a configuration of the test's own, with `services` as its activation folder,
// holding the service's activation file when `activatable`.
class PrivateBus {
public:
    explicit PrivateBus(const TempDir& dir, bool activatable = false) {
        ::mkdir((dir / "services").c_str(), 0700);
        if (activatable) {
            WriteFile(dir / "services/io.github.tarvo.Tarvo1.service",
                      "[D-BUS Service]\nName=io.github.tarvo.Tarvo1\nExec=/bin/false\n");
        }
        WriteFile(dir / "bus.conf",
                  "<busconfig><type>session</type><listen>unix:dir=" + socketDir_.Path() +
                      "</listen><auth>EXTERNAL</auth><servicedir>" + dir / "services" +
                      "</servicedir><policy context=\"default\"><allow user=\"*\"/>"
                      "<allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                      "<allow own=\"*\"/></policy></busconfig>\n");
        const std::string command = "exec dbus-daemon --nofork --print-address=1 --config-file='" +
                                    dir / "bus.conf" + "' 2>/dev/null";
        daemon_ = ::popen(command.c_str(), "r");
        char line[512] = {};
        if (daemon_ != nullptr && std::fgets(line, sizeof line, daemon_) != nullptr) {
            address_ = line;
            address_.erase(address_.find_last_not_of('\n') + 1);
        }
    }
    ~PrivateBus() {
        if (daemon_ != nullptr) {
            ::pclose(Stop());
        }
    }
    const std::string& Address() const { return address_; }

private:
    FILE* Stop() {
        // popen's shell exec'd the daemon: its pid is the stream's child; end it by the bus.
        sd_bus* bus = nullptr;
        if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address_.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0) {
            sd_bus_creds* creds = nullptr;
            pid_t pid = 0;
            if (sd_bus_get_name_creds(bus, "org.freedesktop.DBus", SD_BUS_CREDS_PID, &creds) >= 0 &&
                sd_bus_creds_get_pid(creds, &pid) >= 0 && pid > 0) {
                ::kill(pid, SIGTERM);
            }
            sd_bus_creds_unref(creds);
        }
        sd_bus_flush_close_unref(bus);
        return daemon_;
    }
    // Short, and without a space, whatever the test's own folder: a socket's path has a limit.
    TempDir socketDir_{TempDir::Reach::kOtherUsers};
    FILE* daemon_ = nullptr;
    std::string address_;
};

// Sets DBUS_SYSTEM_BUS_ADDRESS for one check, and puts it back.
class SystemBusAt {
public:
    explicit SystemBusAt(const std::string& address) {
        if (const char* old = std::getenv("DBUS_SYSTEM_BUS_ADDRESS")) {
            old_ = old;
        }
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }
    ~SystemBusAt() {
        if (old_.empty()) {
            ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        } else {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", old_.c_str(), 1);
        }
    }

private:
    std::string old_;
};

TEST(ServiceRoute, NoSystemBusIsSaid) {
    TempDir dir;
    SystemBusAt at("unix:path=" + dir / "no-such-socket");
    EXPECT_EQ(ServiceClient::SystemServiceMissing(),
              "no system bus (No such file or directory) for the board service");
}

TEST(ServiceRoute, ABusWithoutTheServiceIsSaid) {
    TempDir dir;
    PrivateBus bus(dir);
    ASSERT_FALSE(bus.Address().empty());
    SystemBusAt at(bus.Address());
    EXPECT_EQ(ServiceClient::SystemServiceMissing(),
              "the system bus has no board service: nobody owns io.github.tarvo.Tarvo1 and the "
              "bus cannot start it (tarvod's files are not installed)");
}

TEST(ServiceRoute, AServiceTheBusCanStartIsTheRoute) {
    TempDir dir;
    PrivateBus bus(dir, true);
    ASSERT_FALSE(bus.Address().empty());
    SystemBusAt at(bus.Address());
    EXPECT_EQ(ServiceClient::SystemServiceMissing(), "");
}

TEST(ServiceRoute, AServiceRunningIsTheRoute) {
    TempDir dir;
    PrivateBus bus(dir);
    ASSERT_FALSE(bus.Address().empty());
    sd_bus* owner = nullptr;
    ASSERT_GE(sd_bus_new(&owner), 0);
    ASSERT_GE(sd_bus_set_address(owner, bus.Address().c_str()), 0);
    ASSERT_GE(sd_bus_set_bus_client(owner, 1), 0);
    ASSERT_GE(sd_bus_start(owner), 0);
    ASSERT_GE(sd_bus_request_name(owner, service::api::kBusName, 0), 0);
    SystemBusAt at(bus.Address());
    EXPECT_EQ(ServiceClient::SystemServiceMissing(), "");
    sd_bus_flush_close_unref(owner);
}

}  // namespace
}  // namespace tarvo::client
