// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The licence notice that `--version` prints after the program's name and version, as GNU
// programs do. The licence itself is the top-level CMakeLists' TARVO_LICENSE; the package tests
// check that this notice names it.
namespace tarvo::res::license {
inline constexpr char kNotice[] =
    "Copyright 2026 The tarvo developers\n"
    "License GPL-3.0-or-later: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.";
}  // namespace tarvo::res::license
