// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

#include "hw/PortBackend.h"
#include "service/BoardCore.h"
#include "service/fan/FanLoop.h"

// What tarvod's main does for fan control: where the record lives, the journal, the restore mode
// and the curve file at start. The rest of fan control is the core's.
namespace tarvo::service::bus {

// The simulated board's fan record: beside its state file.
std::string SimFanRecordPath(const std::string& statePath);

// The real board's fan record: in the service's runtime folder, root's alone, which lasts until
// the machine stops (the unit keeps it past the service's end; the firmware sets the fan anew at
// the next boot, so a record must not outlive this one).
inline constexpr char kRealFanRecordPath[] = "/run/tarvo/fan-record.json";
// An administrator's choice (fan off, a curve set) kept beside it for the later starts of this
// boot; the simulated board's beside its state file.
inline constexpr char kRealFanChoicePath[] = "/run/tarvo/fan-choice.json";
std::string SimFanChoicePath(const std::string& statePath);
// The real board's curve file, read at every start; missing: no fan control until a client sets
// a curve.
inline constexpr char kRealFanCurvePath[] = "/etc/tarvo/fan.json";

// Fan control's options for the service: the record at `recordPath`, the kept choice at
// `choicePath`, lines to the journal (standard error), the system's clocks.
fan::FanLoopOptions FanOptions(const std::string& recordPath, const std::string& choicePath = {});

// `tarvod --restore-fan` (the unit's ExecStopPost=): after a service that held the fan was
// killed, hands the fan back as its record says and removes the record. Without a record (every
// end but a kill while fan control held the fan) it does nothing, not even open the ports. The
// exit status: 0, or 3 without port access.
int RestoreFan(hw::PortBackend& board, const std::string& recordPath);

// At start: the choice an administrator made earlier in this boot (fan off: the fan is left
// alone; a curve: taken with it), and without one `--fan-curve=FILE` (the boot's
// /etc/tarvo/fan.json): a missing file means no fan control; a bad one is said in the journal and
// the service serves without it, the fan left as the firmware set it.
void TakeFanAtStart(BoardCore& core, const std::string& path);

}  // namespace tarvo::service::bus
