// Placeholder until the Linux backend lands: refuses access, answers an undriven bus.
#include "hw/LinuxPortBackend.h"

namespace tarvo::hw {

LinuxPortSystem LinuxPortSystem::Real() { return {}; }

LinuxPortBackend::LinuxPortBackend(LinuxPortSystem system) : system_(std::move(system)) {}

EnableResult LinuxPortBackend::Enable() { return {false, "port access is not implemented yet"}; }
std::uint8_t LinuxPortBackend::InByte(std::uint16_t) { return 0xFF; }
std::uint16_t LinuxPortBackend::InWord(std::uint16_t) { return 0xFFFF; }
void LinuxPortBackend::OutByte(std::uint16_t, std::uint8_t) {}
void LinuxPortBackend::OutWord(std::uint16_t, std::uint16_t) {}

}  // namespace tarvo::hw
