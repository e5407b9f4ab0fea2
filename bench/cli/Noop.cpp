// SPDX-License-Identifier: GPL-3.0-or-later
// A C++ program that does nothing: the floor of a process start and exit, against which
// scripts/bench sets tarvoctl's start-up.
int main() {
    return 0;
}
