// SPDX-License-Identifier: GPL-3.0-or-later
// `tarvo-helper`: the only part of tarvo that runs as root. It drives the real board's ports for
// one client on its standard input and output, lets through only what the access policy allows,
// and ends when its input closes.
#include <cstdio>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

#include "helper/ClientSignals.h"
#include "helper/HelperSession.h"
#include "helper/SystemCallFilter.h"
#include "hw/linux/LinuxPortBackend.h"

int main(int argc, char**) {
    // Nothing from the caller steers it: no arguments, no environment.
    if (argc > 1) {
        std::fputs("tarvo-helper: takes no arguments\n", stderr);
        return 2;
    }
    clearenv();
    umask(077);
    tarvo::helper::OutliveClientSignals();
    tarvo::hw::LinuxPortBackend backend(tarvo::hw::LinuxPortSystem::Real());
    // Root only until the ports are granted and the CMOS file and the lock are open; then
    // nobody, with only the system calls that serving needs.
    return tarvo::helper::ServeHelper(backend, STDIN_FILENO, STDOUT_FILENO, [] {
        return tarvo::helper::Confine(tarvo::posix::PrivilegeCalls::Real());
    });
}
