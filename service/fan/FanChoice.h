// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "posix/InPlaceFile.h"

// An administrator's last word on fan control (`tarvoctl fan off`, `fan set FILE`, `fan resume`),
// kept in the service's run-time folder, which lasts until the machine stops: every later start
// of the service in this boot honours it before the boot's default curve file, so that a service
// started again by the next client neither takes a fan that was switched off nor forgets a curve.
namespace tarvo::service::fan {

struct FanChoice {
    enum class Kind { kNone, kOff, kCurve };
    Kind kind = Kind::kNone;
    std::string curve;    // kCurve: the curve file's JSON text
    std::string problem;  // a file that holds no choice one can trust: kNone, and why
};

// The choice's file: opened early (the real board's service opens it while still root) and
// rewritten in place, as fan control's record.
class FanChoiceFile {
public:
    explicit FanChoiceFile(std::string path) : file_(std::move(path)) {}

    bool Available() const { return !file_.Path().empty(); }
    std::string Open();
    FanChoice Read();
    // Keeps "off", or "on" with the curve's JSON text; an empty string, or what failed.
    std::string KeepOff();
    std::string KeepCurve(const std::string& curve);

private:
    std::string Named() const;
    std::string Keep(const std::string& text);

    posix::InPlaceFile file_;
};

}  // namespace tarvo::service::fan
