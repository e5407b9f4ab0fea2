// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarvo::test {

// How a program that started as root confines itself (tarvod): nothing on
// success, else why not.
using Confinement = std::function<std::optional<std::string>()>;

// Exit code of a child that did not get as far as the call under test.
inline constexpr int kConfineFailed = 100;

// Runs `call` in a child, confined by `confine` unless it is null, and returns the child's wait
// status. The child ends by the bare exit_group call, so nothing of the test runtime runs under
// the filter; a call that blocks is ended by the alarm set before the filter. A fault ends the
// child by its signal as in the program: a sanitizer's handler for it would run under the filter
// and end the child some other way.
int InChild(const std::function<void()>& call, const Confinement& confine);

std::string DescribeStatus(int status);

// What a subverted program would try next, each a call that must end it with SIGSYS before the
// kernel does anything.
struct Attack {
    const char* what;
    std::function<void()> call;
    bool entryMayBeMissing = false;  // the 32-bit entry, which a kernel may lack
};
const std::vector<Attack>& Attacks();

// Each attack under `confine`: the ones that did not end as they should, described.
std::vector<std::string> AttacksNotEnded(const Confinement& confine);

// Every system call number up to 1023, with harmless arguments, under `confine`: the numbers in
// `allowed` (the model, written out by the test apart from the program's list of names) must
// return and let the child end normally, every other must end it with SIGSYS. Numbers this
// kernel lets past every filter (found, not assumed) are kept apart.
struct CallSweep {
    std::vector<std::string> wrong;
    std::vector<int> answeredFirst;
    int assigned = 0;  // numbers libseccomp knows on x86-64
};
CallSweep SweepCalls(const std::set<long>& allowed, const Confinement& confine);

}  // namespace tarvo::test
