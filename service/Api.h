// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

// The board service's D-Bus names, one place for the service and its clients. The interface
// is versioned in its name: an incompatible change is a new name beside the old one.
namespace tarvo::service::api {

inline constexpr char kBusName[] = "io.github.tarvo.Tarvo1";
inline constexpr char kObjectPath[] = "/io/github/tarvo/Tarvo1";
inline constexpr char kInterface[] = "io.github.tarvo.Tarvo1.Board";

// Errors: a client shows the message as it comes, one line. An error of these names, and the
// standard one below, comes before the call did anything.
inline constexpr char kErrorNamespace[] = "io.github.tarvo.Tarvo1.Error.";
inline constexpr char kErrorInvalidValue[] = "io.github.tarvo.Tarvo1.Error.InvalidValue";
inline constexpr char kErrorTooLarge[] = "io.github.tarvo.Tarvo1.Error.TooLarge";
inline constexpr char kErrorNoPortAccess[] = "io.github.tarvo.Tarvo1.Error.NoPortAccess";
inline constexpr char kErrorTooManyWatchers[] = "io.github.tarvo.Tarvo1.Error.TooManyWatchers";
inline constexpr char kErrorWrongBoard[] = "io.github.tarvo.Tarvo1.Error.WrongBoard";
inline constexpr char kErrorNotAttached[] = "io.github.tarvo.Tarvo1.Error.NotAttached";
inline constexpr char kErrorNotSupported[] = "io.github.tarvo.Tarvo1.Error.NotSupported";
inline constexpr char kErrorNotAuthorized[] = "io.github.tarvo.Tarvo1.Error.NotAuthorized";
// The standard error for an action that needs authentication, asked by a call that did not allow
// interaction: the client may call again allowing it.
inline constexpr char kErrorInteractionRequired[] =
    "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";

// The polkit actions a call is checked against (installed as io.github.tarvo.Tarvo1.policy).
inline constexpr char kActionRead[] = "io.github.tarvo.Tarvo.read";
inline constexpr char kActionSetLive[] = "io.github.tarvo.Tarvo.set-live";
inline constexpr char kActionSetBios[] = "io.github.tarvo.Tarvo.set-bios";
inline constexpr char kActionReadCmos[] = "io.github.tarvo.Tarvo.read-cmos";
inline constexpr char kActionFanControl[] = "io.github.tarvo.Tarvo.fan-control";

// What one call may carry: more is refused before it is looked at.
inline constexpr std::size_t kMaxSetEntries = 32;        // far above the keys there are
inline constexpr std::size_t kMaxTextLength = 256;       // a key, a value, a state file's path
inline constexpr std::size_t kMaxCurveText = 16 * 1024;  // SetFanCurve's JSON text
// Clients the service keeps anything for (an attachment to the simulated board, a watch).
inline constexpr std::size_t kMaxClients = 1024;
// Calls of one caller that wait for polkit's answer at once (a person may take minutes): one
// caller cannot fill the service's memory, nor the room of the others (kMaxClients in all).
inline constexpr std::size_t kMaxWaitingPerCaller = 8;

}  // namespace tarvo::service::api
