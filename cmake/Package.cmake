# SPDX-License-Identifier: GPL-3.0-or-later
# The Debian package of the installed tree (CPack; scripts/package builds it from the release
# preset, the `package` tests from the tree under test). Included after cmake/Install.cmake.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tarvo)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_VENDOR "The tarvo developers")
set(CPACK_PACKAGE_CONTACT "The tarvo developers <tarvo@users.noreply.github.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "BIOS options, voltages, fan and CPU clock of the PZ MCP61 motherboard")

# tarvo_<version>_<architecture>.deb, the architecture from dpkg on the build machine.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# CPack puts the summary above it as the synopsis line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "tarvo reads and changes the BIOS options kept in the CMOS RAM of one
motherboard built on the NVIDIA MCP61 chipset, keeping both CMOS checksums
valid. It sets the CPU, memory and chipset voltages and the CPU fan through
the board's Super I/O chip, sets the CPU clock through the chipset's clock
generator, and shows a hardware monitor refreshed once a second.
.
tarvo-sim is the same window on a simulated board, which needs no
privileges and no hardware; tarvoctl offers the same commands on the
command line.")

include(CPack)
