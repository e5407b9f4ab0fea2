// `tarvo`: the application on the real board, through direct x86 port I/O.
#include "app/Program.h"
#include "hw/linux/LinuxPortBackend.h"

int main(int argc, char** argv) {
    tarvo::hw::LinuxPortBackend backend(tarvo::hw::LinuxPortSystem::Real());
    return tarvo::app::RunTarvo(argc, argv, "tarvo", backend);
}
