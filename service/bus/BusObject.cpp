// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/bus/BusObject.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <variant>
#include <vector>

#include "posix/Excerpt.h"
#include "service/Api.h"

namespace tarvo::service::bus {

namespace {

// The readings by their keys; no readings (no port access): an empty dictionary, and
// PortAccess says why.
int AppendReadings(BoardCore& core, sd_bus_message* m) {
    // Without values the loop body never runs, but the array is still opened and closed, so the
    // message keeps the signature its reader expects. The check of r in the loop condition stops
    // at the first append that fails.
    const std::optional<settings::ReadoutValues> values = core.Readings();
    int r = sd_bus_message_open_container(m, 'a', "{sv}");
    for (std::size_t i = 0; values && r >= 0 && i < settings::kReadingCount; ++i) {
        // sd-bus wants NUL-terminated strings, so the key is copied into a std::string before its
        // c_str() is passed on.
        const std::string key(settings::kReadings[i].key);
        r = sd_bus_message_append(m, "{sv}", key.c_str(), "i", (*values)[i]);
    }
    // After a failure the container stays open. The message cannot be used then, and callers must
    // pass the negative result on instead of sending it.
    return r < 0 ? r : sd_bus_message_close_container(m);
}

// sd-event counts time in microseconds, so this is one second.
constexpr std::uint64_t kTickMicroseconds = 1'000'000;

// Lets a unique_ptr own one reference to a message, so a handler that returns early still drops
// its half-built reply.
struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// The error reply: a name of the API and one line a front end shows as it is.
int Fail(sd_bus_error* error, const char* name, const std::string& text) {
    // sd_bus_error_set copies both strings, so the temporary from Excerpt may die here. It returns
    // a negative errno, so a handler can write `return Fail(...)` and the bus sends the error as
    // the reply.
    return sd_bus_error_set(error, name, posix::Excerpt(text, 300).c_str());
}

// No message or no sender gives an empty string. Track refuses to record an empty name, so
// Admitted cannot find a client under it either.
std::string Sender(sd_bus_message* m) {
    const char* sender = m == nullptr ? nullptr : sd_bus_message_get_sender(m);
    return sender == nullptr ? std::string() : std::string(sender);
}

// Two paths name the same state file: the same file where it exists, the same place where not.
bool SameStateFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    // Device and inode decide when both files exist, so a symbolic link, a hard link or another
    // spelling of the path still counts as the same file.
    if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0) {
        return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
    }
    std::error_code ignored;
    // Reached when at least one file cannot be looked at. The part of each path that exists is
    // resolved and the rest only tidied as text, so /tmp/./board and /tmp/board compare equal
    // before the file is made.
    return std::filesystem::weakly_canonical(a, ignored) ==
           std::filesystem::weakly_canonical(b, ignored);
}

// Appends one "as" value. Once an append fails the remaining strings are skipped and that first
// error is returned, so callers can chain on r.
int AppendStrings(sd_bus_message* reply, const std::vector<std::string>& strings) {
    int r = sd_bus_message_open_container(reply, 'a', "s");
    for (const std::string& s : strings) {
        if (r >= 0) {
            r = sd_bus_message_append(reply, "s", s.c_str());
        }
    }
    return r < 0 ? r : sd_bus_message_close_container(reply);
}

// Ends the chain of appends that built a reply. A negative r is handed back unsent for the bus to
// turn into an error reply, and 1 tells the bus that the call has been answered.
int SendReply(Message& reply, int r) {
    if (r < 0) {
        return r;
    }
    // With no bus given, sd-bus sends on the connection the message was made for, here the one the
    // call came in on.
    r = sd_bus_send(nullptr, reply.get(), nullptr);
    return r < 0 ? r : 1;
}

}  // namespace

// The vtable's functions, with the object behind `userdata`.
struct BusObject::Access {
    // Install registers the callbacks with `this` as userdata, so the object must keep its address
    // from then on.
    static BusObject& Self(void* userdata) { return *static_cast<BusObject*>(userdata); }

    // A property read by a client must pass the same gates as a method; the service's own
    // PropertiesChanged reads it with no Get or GetAll behind it. polkit was asked before the
    // read reached the getters (PropertyGate), which must answer at once.
    static bool PropertyAdmitted(sd_bus* bus, BusObject& self, const char*, sd_bus_error* error) {
        sd_bus_message* m = sd_bus_get_current_message(bus);
        // The null member matches any method of the Properties interface. While a Set call is
        // being handled, for instance, the current message is not a Properties call, so this gate
        // does not apply.
        if (m == nullptr ||
            sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", nullptr) <= 0) {
            return true;
        }
        if (!self.Admitted(m, error)) {
            return false;
        }
        // Only looks up what CheckProperties settled earlier for this very message. Nothing is
        // asked here, so a read that did not pass PropertyGate first is refused.
        if (!self.authority_.AllowedNow(m)) {
            sd_bus_error_set(error, api::kErrorNotAuthorized, "not authorised to read the board");
            return false;
        }
        return true;
    }

    // Every message before the bus dispatches it: a Get or GetAll of the interface's properties
    // waits here for polkit's answer without holding up the loop (the answer dispatches the same
    // read again), rather than in a getter, which would have to ask and wait on the spot.
    static int PropertyGate(sd_bus_message* m, void* userdata, sd_bus_error*) {
        BusObject& self = Self(userdata);
        // Replies and some other messages carry no path or member, and a filter sees those too.
        // The null checks below must therefore stay in front of the strcmp calls.
        const char* path = sd_bus_message_get_path(m);
        const char* member = sd_bus_message_get_member(m);
        if (sd_bus_message_is_method_call(m, "org.freedesktop.DBus.Properties", nullptr) <= 0 ||
            path == nullptr || std::strcmp(path, api::kObjectPath) != 0 || member == nullptr ||
            (std::strcmp(member, "Get") != 0 && std::strcmp(member, "GetAll") != 0)) {
            return 0;
        }
        // Get carries an interface and a property name, GetAll only an interface. The second
        // string may be read only for Get.
        const bool one = std::strcmp(member, "Get") == 0;
        const char* interface = nullptr;
        const char* property = nullptr;
        const bool read = sd_bus_message_read(m, "s", &interface) >= 0 &&
                          (!one || sd_bus_message_read(m, "s", &property) >= 0);
        // Reading moved the message's cursor. The bus parses the same message after this filter,
        // and once more if it is dispatched again, so the cursor has to go back to the start. The
        // two strings point into the message and stay valid.
        sd_bus_message_rewind(m, 1);
        if (!read || std::strcmp(interface, api::kInterface) != 0) {
            return 0;  // the bus answers what is not the interface's
        }
        // Comes after the interface check, so reads of other interfaces and unrelated bus traffic
        // do not put off the idle exit.
        self.Touch();
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The attachment is checked before polkit is asked, so a caller who has not attached costs
        // no question. Get needs the actions of its one property, GetAll those of the whole set.
        int r = self.Admitted(m, &error)
                    ? self.authority_.CheckProperties(
                          m, one ? ActionsOf(property) : PropertyActions(), &error)
                    : -EACCES;
        // The refusal is sent from here because the message goes no further than this filter.
        // While an answer is awaited r is 0 and nothing is sent.
        if (r < 0) {
            sd_bus_reply_method_error(m, &error);
        }
        sd_bus_error_free(&error);
        // A filter returns 0 to let the message go on and 1 to stop it. Allowed (r > 0) becomes 0
        // and the getters run. Refused (r < 0, already answered) and waiting (r == 0) both become
        // 1.
        return r > 0 ? 0 : 1;
    }

    // What GetAll needs: every property's actions.
    static std::vector<Action> PropertyActions();

    // polkit's gate for a method call: true once allowed. False with `r` the handler's return:
    // an error, or 1 while the answer is awaited (the call is handled again once it came).
    static bool Authorized(BusObject& self, sd_bus_message* m, const std::vector<Action>& actions,
                           sd_bus_error* error, int& r) {
        // Check's result is turned into a handler's return. A result of 0 would tell the bus that
        // nobody handled the call, so it becomes 1, meaning handled with no reply yet. A negative
        // error passes through unchanged.
        r = self.authority_.Check(m, actions, error);
        if (r > 0) {
            return true;
        }
        r = r < 0 ? r : 1;
        return false;
    }

    // Every method's way in: the call restarts the idle spell, then (unless `attachFirst` is
    // false: AttachSimBoard itself) the caller must have named the simulated board, then polkit
    // must allow the member's action. False with `r` the handler's return, as for Authorized.
    static bool Enter(BusObject& self, sd_bus_message* m, sd_bus_error* error, int& r,
                      bool attachFirst = true) {
        // One call can come through here twice, first when polkit is asked and again when the
        // answer is in. Handlers must therefore change nothing on the board before Enter returns
        // true. Enter reads no arguments, so the message's cursor is still at the start when the
        // handler goes on.
        self.Touch();
        // Admitted has already filled `error`, so the errno only has to be negative.
        if (attachFirst && !self.Admitted(m, error)) {
            r = -EACCES;
            return false;
        }
        return Authorized(self, m, ActionsOf(sd_bus_message_get_member(m)), error, r);
    }

    // PropertyAdmitted fills `error` when it refuses, and the negative return makes the bus answer
    // with it. The other getters follow the same pattern.
    static int GetReadings(sd_bus* bus, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (!PropertyAdmitted(bus, self, property, error)) {
            return -EACCES;
        }
        return AppendReadings(self.core_, reply);
    }

    static int GetSettings(sd_bus* bus, const char*, const char*, const char* property,
                           sd_bus_message* reply, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (!PropertyAdmitted(bus, self, property, error)) {
            return -EACCES;
        }
        // As status shows them: key, label, text, value (a name or a number), unit.
        int r = sd_bus_message_open_container(reply, 'a', "(sssvs)");
        for (const settings::BiosStatusRow& row : self.core_.Settings()) {
            if (r >= 0) {
                // The struct is opened by hand because the type inside its variant is known only
                // at run time, so one fixed append cannot write the whole row.
                r = sd_bus_message_open_container(reply, 'r', "sssvs");
            }
            if (r >= 0) {
                r = sd_bus_message_append(reply, "sss", row.key.c_str(), row.label.c_str(),
                                          row.text.c_str());
            }
            if (r >= 0) {
                // A string goes out as variant type "s", a number as "i". std::get<int> throws if
                // the value holds neither, so a new kind of value needs a branch of its own here.
                if (const auto* name = std::get_if<std::string>(&row.value)) {
                    r = sd_bus_message_append(reply, "v", "s", name->c_str());
                } else {
                    r = sd_bus_message_append(reply, "v", "i", std::get<int>(row.value));
                }
            }
            if (r >= 0) {
                r = sd_bus_message_append(reply, "s", row.unit.c_str());
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(reply);
            }
        }
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int GetPortAccess(sd_bus* bus, const char*, const char*, const char* property,
                             sd_bus_message* reply, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (!PropertyAdmitted(bus, self, property, error)) {
            return -EACCES;
        }
        const PortAccessState access = self.core_.Access();
        // sd-bus takes a D-Bus boolean as an int argument, hence the cast.
        return sd_bus_message_append(reply, "(bs)", static_cast<int>(access.granted),
                                     access.reason.c_str());
    }

    static int AttachSimBoard(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        // Passes false for attachFirst: this call is what makes a client attached, so asking for
        // attachment first would lock everybody out.
        if (int r = 0; !Enter(self, m, error, r, false)) {
            return r;
        }
        const char* path = nullptr;
        if (int r = sd_bus_message_read(m, "s", &path); r < 0) {
            return r;
        }
        if (!self.options_.simStatePath) {
            return Fail(error, api::kErrorNotSupported,
                        "this service drives the real board, not a simulated one");
        }
        // The length is limited before the path is looked up on disk or quoted in an error text.
        if (std::strlen(path) > posix::kMaxPathShown) {
            return Fail(error, api::kErrorTooLarge, "the state file's path is too long");
        }
        if (!SameStateFile(path, *self.options_.simStatePath)) {
            return Fail(error, api::kErrorWrongBoard,
                        "the running service drives the simulated board of " +
                            *self.options_.simStatePath + ", not of " + path);
        }
        // Track comes after the path checks, so a caller naming the wrong board takes up no place
        // among the clients. On nullptr it has already filled `error`.
        Client* client = self.Track(Sender(m), error);
        if (client == nullptr) {
            return -EBUSY;
        }
        // The one place where a client becomes attached. Admitted lets its calls through from here
        // until Forget drops the entry when its name leaves the bus.
        client->attached = true;
        return sd_bus_reply_method_return(m, "");
    }

    static int Watch(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (int r = 0; !Enter(self, m, error, r)) {
            return r;
        }
        const std::string sender = Sender(m);
        // The caller is recorded before it watches, which also confirms that it is still on the
        // bus. A watcher that had already left would keep the ticks running.
        if (self.Track(sender, error) == nullptr) {
            return -EBUSY;
        }
        // Must be read before core_.Watch, which can itself make Watched() true.
        const bool first = !self.core_.Watched();
        if (self.core_.Watch(sender) == BoardCore::WatchResult::kFull) {
            return Fail(error, api::kErrorTooManyWatchers,
                        "too many clients watch the readings; try again later");
        }
        // Only the first watcher starts the ticks, and StartTicks sends it readings at once, ahead
        // of this call's reply. A later watcher joins the running timer and gets its first signal
        // with the next tick.
        if (first) {
            self.StartTicks();
        }
        return sd_bus_reply_method_return(m, "");
    }

    static int Unwatch(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (int r = 0; !Enter(self, m, error, r)) {
            return r;
        }
        // Ends only the watch. The client's entry stays, so it remains attached and may watch
        // again, and it keeps the service from its idle exit until its name leaves the bus.
        self.core_.Unwatch(Sender(m));
        self.StopTicksWhenUnwatched();
        return sd_bus_reply_method_return(m, "");
    }

    // Does the steps of Enter by hand, because the actions polkit must allow depend on the keys in
    // the call. The arguments are therefore read and parsed before the question, and read once
    // more when the call is dispatched again.
    static int Set(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        self.Touch();
        if (!self.Admitted(m, error)) {
            return -EACCES;
        }
        std::vector<std::string> keyValues;
        // A call handled again once polkit answered is read again from its start.
        int r = sd_bus_message_rewind(m, 1);
        if (r >= 0) {
            r = sd_bus_message_enter_container(m, 'a', "{ss}");
        }
        // Entering an entry gives a positive number for each one, 0 at the end of the array and a
        // negative error otherwise, so a normal end leaves r at 0.
        while (r >= 0 && (r = sd_bus_message_enter_container(m, 'e', "ss")) > 0) {
            const char* key = nullptr;
            const char* value = nullptr;
            if ((r = sd_bus_message_read(m, "ss", &key, &value)) < 0 ||
                (r = sd_bus_message_exit_container(m)) < 0) {
                break;
            }
            // Tested before the push, so a call with exactly kMaxSetEntries entries passes and the
            // next entry is the one refused. The board is untouched at this point, as entries are
            // only collected here.
            if (keyValues.size() == api::kMaxSetEntries) {
                return Fail(error, api::kErrorTooLarge,
                            "more than " + std::to_string(api::kMaxSetEntries) +
                                " settings in one call; nothing was applied");
            }
            // strlen counts bytes, so text with multi-byte characters reaches the limit sooner
            // than its visible length suggests.
            if (std::strlen(key) > api::kMaxTextLength ||
                std::strlen(value) > api::kMaxTextLength) {
                return Fail(error, api::kErrorTooLarge,
                            "a key or value longer than " + std::to_string(api::kMaxTextLength) +
                                " characters; nothing was applied");
            }
            // Key and value are joined with '=' below. Key "a=b" with value "c" and key "a" with
            // value "b=c" would both become "a=b=c", so a '=' in the key must be refused here. In
            // the value it is let through.
            if (std::strchr(key, '=') != nullptr) {
                return Fail(error, api::kErrorInvalidValue,
                            posix::Excerpt(key, 40) + ": unknown key; nothing was applied");
            }
            keyValues.push_back(std::string(key) + "=" + value);
        }
        // A break above leaves r negative, which skips the exit call. Otherwise the array is
        // closed and a failure of that is returned.
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        // Values outside the table are refused below without asking anybody; valid ones need
        // the actions of their keys.
        if (const settings::ParsedSettings parsed = settings::ParseSettings(keyValues);
            parsed.errors.empty() &&
            !Authorized(self, m, ActionsOf(sd_bus_message_get_member(m), parsed.changes), error,
                        r)) {
            return r;
        }
        // Reached either after polkit's yes or with settings that did not parse, about which
        // nobody was asked. The second kind must come back as errors, or a change would be made
        // without permission.
        const SetResult result = self.core_.Set(keyValues);
        if (!result.errors.empty()) {
            // The reply has room for one line, so the first error is quoted and the others are
            // counted: with three errors the text ends in "(and 2 more refused)".
            const settings::SettingError& e = result.errors.front();
            std::string text = posix::Excerpt(e.argument, 100) + ": " + e.reason;
            if (result.errors.size() > 1) {
                text += " (and " + std::to_string(result.errors.size() - 1) + " more refused)";
            }
            return Fail(error, api::kErrorInvalidValue, text + "; nothing was applied");
        }
        const settings::ApplyOutcome& o = result.outcome;
        // A fault from applying the settings takes precedence. The unsaved state file is reported
        // only when there is no such fault.
        std::string fault = o.fault;
        if (fault.empty() && result.unsaved) {
            fault =
                "the change reached the simulated board, but its state file could not be saved: "
                "the board starts without it next time";
        }
        sd_bus_message* raw = nullptr;
        // On failure raw stays null and Message holds nothing. The later appends are all guarded
        // by r, so none of them touches the empty pointer.
        r = sd_bus_message_new_method_return(m, &raw);
        Message reply(raw);
        if (r >= 0) {
            // The order of the appends must follow the out signature "asassbas" in kVtable:
            // applied, not applied, fault, restart flag, warnings.
            r = AppendStrings(reply.get(), o.applied);
        }
        if (r >= 0) {
            r = AppendStrings(reply.get(), o.notApplied);
        }
        if (r >= 0) {
            r = sd_bus_message_append(reply.get(), "sb", fault.c_str(),
                                      static_cast<int>(o.restartNeeded));
        }
        if (r >= 0) {
            r = AppendStrings(reply.get(), o.warnings);
        }
        r = SendReply(reply, r);
        // Depends on what was applied and not on r: even if the reply could not be sent the
        // settings have changed, and listeners must drop the values they hold.
        if (!o.applied.empty()) {
            sd_bus_emit_properties_changed(self.bus_, api::kObjectPath, api::kInterface, "Settings",
                                           nullptr);
        }
        self.FanChanged();  // a fan speed set by hand pauses fan control
        return r;
    }

    // Asks the core for its access state after an operation came back empty. If the state gives no
    // reason, the text says "lost".
    static int NoAccess(BusObject& self, sd_bus_error* error) {
        const PortAccessState access = self.core_.Access();
        return Fail(error, api::kErrorNoPortAccess,
                    "no port access: " + (access.reason.empty() ? "lost" : access.reason));
    }

    static int ReadCmos(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (int r = 0; !Enter(self, m, error, r)) {
            return r;
        }
        const std::optional<hw::CmosImage> image = self.core_.ReadCmos();
        if (!image) {
            return NoAccess(self, error);
        }
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(m, &raw);
        Message reply(raw);
        if (r >= 0) {
            // The size is given in bytes, which for the type 'y' equals the number of elements.
            r = sd_bus_message_append_array(reply.get(), 'y', image->data(), image->size());
        }
        return SendReply(reply, r);
    }

    static int VerifyCmos(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (int r = 0; !Enter(self, m, error, r)) {
            return r;
        }
        const auto checks = self.core_.VerifyCmos();
        if (!checks) {
            return NoAccess(self, error);
        }
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(m, &raw);
        Message reply(raw);
        if (r >= 0) {
            r = sd_bus_message_open_container(reply.get(), 'a', "(yyyqq)");
        }
        for (const settings::ChecksumCheck& c : *checks) {
            if (r >= 0) {
                // Variadic arguments are not checked against the signature. The three casts make
                // the values fit 'y', while stored and computed go out as 16-bit 'q'.
                r = sd_bus_message_append(reply.get(), "(yyyqq)",
                                          static_cast<std::uint8_t>(c.first),
                                          static_cast<std::uint8_t>(c.last),
                                          static_cast<std::uint8_t>(c.high), c.stored, c.computed);
            }
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(reply.get());
        }
        return SendReply(reply, r);
    }

    static int History(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (int r = 0; !Enter(self, m, error, r)) {
            return r;
        }
        std::uint64_t since = 0;
        if (int r = sd_bus_message_read(m, "t", &since); r < 0) {
            return r;
        }
        // The caller's time is unsigned, the core's is signed. Without the limit
        // 18446744073709551615 would turn into -1, a time before the epoch. With it the value
        // becomes 9223372036854775807, the latest time there is.
        const auto from = static_cast<std::int64_t>(
            std::min<std::uint64_t>(since, std::numeric_limits<std::int64_t>::max()));
        sd_bus_message* raw = nullptr;
        int r = sd_bus_message_new_method_return(m, &raw);
        Message reply(raw);
        if (r >= 0) {
            r = sd_bus_message_open_container(reply.get(), 'a', "(xbai)");
        }
        for (const settings::HistorySample& s : self.core_.History(from)) {
            if (r >= 0) {
                r = sd_bus_message_open_container(reply.get(), 'r', "xbai");
            }
            if (r >= 0) {
                r = sd_bus_message_append(reply.get(), "xb", s.time, static_cast<int>(s.gap));
            }
            if (r >= 0) {
                // The size is in bytes, not elements. A gap passes 0 and so sends an empty array,
                // which keeps the struct's shape while leaving out values that were not measured.
                r = sd_bus_message_append_array(reply.get(), 'i', s.values.data(),
                                                s.gap ? 0 : sizeof s.values);
            }
            if (r >= 0) {
                r = sd_bus_message_close_container(reply.get());
            }
        }
        if (r >= 0) {
            r = sd_bus_message_close_container(reply.get());
        }
        return SendReply(reply, r);
    }

    static int GetFanControl(sd_bus* bus, const char*, const char*, const char* property,
                             sd_bus_message* reply, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (!PropertyAdmitted(bus, self, property, error)) {
            return -EACCES;
        }
        // Only what is known: no duty before the first write or while off, no failsafe but the
        // one whose duty the chip holds.
        const fan::FanState& f = self.core_.FanState();
        int r = sd_bus_message_open_container(reply, 'a', "{sv}");
        // The helpers share r by reference, so after one failed append the later ones do nothing.
        // Text keys are written even when the string is empty, so a reader can count on finding
        // them.
        auto text = [&](const char* key, const std::string& value) {
            if (r >= 0) {
                r = sd_bus_message_append(reply, "{sv}", key, "s", value.c_str());
            }
        };
        // Leaves the key out when there is no value, so a missing duty cannot be mistaken for a
        // duty of 0.
        auto number = [&](const char* key, const std::optional<int>& value) {
            if (r >= 0 && value) {
                r = sd_bus_message_append(reply, "{sv}", key, "i", *value);
            }
        };
        // A time of 0 stands for no time here, and its key is left out.
        auto time = [&](const char* key, std::int64_t value) {
            if (r >= 0 && value != 0) {
                r = sd_bus_message_append(reply, "{sv}", key, "x", value);
            }
        };
        text("state", fan::FanModeName(f.mode));
        number("duty", f.duty);
        text("duty_by", fan::DutyOwnerName(f.dutyBy));
        number("target", f.target);
        if (r >= 0 && f.celsius) {
            r = sd_bus_message_append(reply, "{sv}", "celsius", "d", *f.celsius);
        }
        time("celsius_time", f.celsiusTime);
        number("fan_rpm", self.core_.FanRpm());
        text("failsafe", f.failsafe);
        text("last_failsafe", f.lastFailsafe);
        text("last_failsafe_reason", f.lastReason);
        if (r >= 0) {
            // Written even when it is 0, unlike celsius_time, which goes through the helper above.
            // The cast makes sure that 64 bits are passed for 'x'.
            r = sd_bus_message_append(reply, "{sv}", "last_failsafe_time", "x",
                                      static_cast<std::int64_t>(f.lastFailsafeTime));
        }
        text("note", f.note);
        text("curve", f.curve);
        return r < 0 ? r : sd_bus_message_close_container(reply);
    }

    static int SetFanCurve(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (int r = 0; !Enter(self, m, error, r)) {
            return r;
        }
        const char* json = nullptr;
        if (int r = sd_bus_message_read(m, "s", &json); r < 0) {
            return r;
        }
        // Checked before the text reaches the core, so an oversized curve is never parsed.
        if (std::strlen(json) > api::kMaxCurveText) {
            return Fail(error, api::kErrorTooLarge,
                        "a fan curve longer than " + std::to_string(api::kMaxCurveText) +
                            " bytes; nothing was changed");
        }
        using Kind = BoardCore::FanCurveResult::Kind;
        const BoardCore::FanCurveResult result = self.core_.ChooseFanCurve(json);
        // Called whatever the outcome was. It compares the fan version, so an attempt that left
        // the fan state alone sends no signal.
        self.FanChanged();
        // There is no default case, so a compiler that warns about unhandled enum values points
        // here when a Kind is added. Only kTaken gets past the switch to the empty reply.
        switch (result.kind) {
            case Kind::kTaken:
                break;
            case Kind::kInvalid:
                return Fail(error, api::kErrorInvalidValue, result.error + "; nothing was changed");
            case Kind::kNoPortAccess:
                return Fail(error, api::kErrorNoPortAccess, result.error);
            case Kind::kNotTaken:
                return Fail(error, api::kErrorNotSupported, result.error);
        }
        return sd_bus_reply_method_return(m, "");
    }

    static int FanOff(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (int r = 0; !Enter(self, m, error, r)) {
            return r;
        }
        self.core_.ChooseFanOff();
        // Also turns the timer off if fan control is no longer active and nobody watches.
        self.FanChanged();
        return sd_bus_reply_method_return(m, "");
    }

    static int FanResume(sd_bus_message* m, void* userdata, sd_bus_error* error) {
        BusObject& self = Self(userdata);
        if (int r = 0; !Enter(self, m, error, r)) {
            return r;
        }
        // A refused resume returns before FanChanged. The text names the mode fan control is in,
        // so the user sees why there was nothing to resume.
        if (!self.core_.ChooseFanResume()) {
            return Fail(error, api::kErrorInvalidValue,
                        std::string("fan control is not paused (it is ") +
                            fan::FanModeName(self.core_.FanState().mode) + ")");
        }
        self.FanChanged();
        return sd_bus_reply_method_return(m, "");
    }

    static int NameOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
        const char* name = nullptr;
        const char* oldOwner = nullptr;
        const char* newOwner = nullptr;
        if (sd_bus_message_read(m, "sss", &name, &oldOwner, &newOwner) < 0) {
            return 0;
        }
        // An empty new owner means that the name has left the bus. The signal comes for names that
        // were never clients too, and for those Forget finds no entry to erase.
        if (newOwner[0] == '\0') {
            Self(userdata).Forget(name);
        }
        return 0;
    }

    static int OnTick(sd_event_source*, std::uint64_t, void* userdata) {
        BusObject& self = Self(userdata);
        // The timer fires once per arming. When nobody watches and the fan is not under control it
        // is simply not armed again, and StartTicks or FanChanged must start it anew.
        if (self.core_.Watched() || self.core_.FanActive()) {
            self.Tick();
            // The next tick is counted from when this one was due, not from now, so delays do not
            // add up: a tick due at 10.0 s that ran at 10.2 s is followed by one at 11.0 s.
            std::uint64_t at = 0;
            sd_event_source_get_time(self.tick_, &at);
            sd_event_source_set_time(self.tick_, at + kTickMicroseconds);
            sd_event_source_set_enabled(self.tick_, SD_EVENT_ONESHOT);
        }
        return 0;
    }

    static int OnIdle(sd_event_source*, std::uint64_t, void* userdata) {
        BusObject& self = Self(userdata);
        // The service may end only when no client is recorded, nobody watches, the fan is not
        // under control and no call waits for polkit. Exiting with a call waiting would leave its
        // caller without an answer.
        if (self.clients_.empty() && !self.core_.Watched() && !self.core_.FanActive() &&
            !self.authority_.Waiting()) {
            return sd_event_exit(self.event_, 0);
        }
        // Something still needs the service, so a whole new spell begins. With a spell of 60 s, a
        // client that leaves 10 s into it is noticed only when the spell runs out.
        self.Touch();
        return 0;
    }
};

namespace {

using A = BusObject::Access;
// Signatures here must match what the handlers read and append, since the compiler does not
// compare them. The UNPRIVILEGED flag on the methods makes sd-bus pass on calls from ordinary
// users. Without it they would be refused before a handler could ask polkit. The offset 0 of the
// properties hands the getters the object's own address as userdata.
const sd_bus_vtable kVtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_PROPERTY("Readings", "a{sv}", A::GetReadings, 0, SD_BUS_VTABLE_PROPERTY_EMITS_CHANGE),
    // Said changed without the values: a listener reads them, as anybody reads, through polkit.
    SD_BUS_PROPERTY("Settings", "a(sssvs)", A::GetSettings, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_PROPERTY("PortAccess", "(bs)", A::GetPortAccess, 0, 0),
    SD_BUS_PROPERTY("FanControl", "a{sv}", A::GetFanControl, 0,
                    SD_BUS_VTABLE_PROPERTY_EMITS_INVALIDATION),
    SD_BUS_METHOD_WITH_NAMES("AttachSimBoard", "s", SD_BUS_PARAM(state_file), "", "",
                             A::AttachSimBoard, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Watch", "", "", A::Watch, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("Unwatch", "", "", A::Unwatch, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("Set", "a{ss}", SD_BUS_PARAM(settings), "asassbas",
                             SD_BUS_PARAM(applied) SD_BUS_PARAM(not_applied) SD_BUS_PARAM(fault)
                                 SD_BUS_PARAM(restart_needed) SD_BUS_PARAM(warnings),
                             A::Set, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("ReadCmos", "", "", "ay", SD_BUS_PARAM(image), A::ReadCmos,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("VerifyCmos", "", "", "a(yyyqq)", SD_BUS_PARAM(checksums),
                             A::VerifyCmos, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("History", "t", SD_BUS_PARAM(since), "a(xbai)", SD_BUS_PARAM(samples),
                             A::History, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD_WITH_NAMES("SetFanCurve", "s", SD_BUS_PARAM(json_text), "", "", A::SetFanCurve,
                             SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("FanOff", "", "", A::FanOff, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_METHOD("FanResume", "", "", A::FanResume, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

}  // namespace

// authority_ is built from options_, because `options` has been moved from by then. Members are
// initialised in the order of their declaration, so options_ must be declared before authority_.
BusObject::BusObject(sd_bus* bus, sd_event* event, BoardCore& core, BusOptions options)
    : bus_(bus),
      event_(event),
      core_(core),
      options_(std::move(options)),
      authority_(bus, options_.authority, options_.rootAllowed) {}

// Walks the vtable itself, so a read-only property added there is covered by the GetAll check
// without a second list to maintain. It is defined down here because it needs kVtable.
std::vector<Action> BusObject::Access::PropertyActions() {
    std::vector<Action> all;
    for (const sd_bus_vtable& v : kVtable) {
        // Skips the start and end markers and the methods. A writable property has a type of its
        // own in sd-bus and would be skipped too, so adding one means extending this test.
        if (v.type != _SD_BUS_VTABLE_PROPERTY) {
            continue;
        }
        for (const Action& a : ActionsOf(v.x.property.member)) {
            // Ids are compared as text, so properties that share an action lead to one question
            // and not to one each.
            if (std::none_of(all.begin(), all.end(),
                             [&](const Action& b) { return std::strcmp(a.id, b.id) == 0; })) {
                all.push_back(a);
            }
        }
    }
    return all;
}

BusObject::~BusObject() {
    for (auto& [name, client] : clients_) {
        sd_bus_slot_unref(client.gone);
    }
    // These may be null, for instance idle_ when no idle exit is set. The unref functions accept
    // that.
    sd_event_source_unref(idle_);
    sd_event_source_unref(tick_);
    sd_bus_slot_unref(object_);
    sd_bus_slot_unref(propertyGate_);
}

// Each step runs only if the one before it succeeded, and the first error is returned. Calls can
// reach the object only after this, once the event loop dispatches them.
int BusObject::Install() {
    int r =
        sd_bus_add_object_vtable(bus_, &object_, api::kObjectPath, api::kInterface, kVtable, this);
    if (r >= 0) {
        // The bus runs filters before it looks up an object's handlers. That is how PropertyGate
        // gets to hold back a read before a getter sees it.
        r = sd_bus_add_filter(bus_, &propertyGate_, A::PropertyGate, this);
    }
    if (r >= 0) {
        // Every name that leaves the bus: a client that left without a word ends its watch.
        r = sd_bus_match_signal(bus_, nullptr, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                "org.freedesktop.DBus", "NameOwnerChanged", A::NameOwnerChanged,
                                this);
    }
    if (r >= 0) {
        // The monotonic clock keeps the ticks even when the system time is changed.
        r = sd_event_add_time_relative(event_, &tick_, CLOCK_MONOTONIC, kTickMicroseconds, 0,
                                       A::OnTick, this);
    }
    if (r >= 0) {
        // A new timer is armed by default. It is turned off here so that it runs only once a
        // watcher or fan control needs it.
        r = sd_event_source_set_enabled(tick_, SD_EVENT_OFF);
    }
    if (r >= 0 && options_.idleExit.count() > 0) {
        // Created already due, so Touch must follow at once to move it a full spell ahead.
        // Otherwise the first idle check would come as soon as the loop runs.
        r = sd_event_add_time_relative(event_, &idle_, CLOCK_MONOTONIC, 0, 0, A::OnIdle, this);
        Touch();
    }
    if (r >= 0) {
        FanChanged();  // fan control taken at start steps from here on
    }
    return r;
}

// Returns the caller's entry and makes one if needed. On nullptr `error` is filled, and the
// callers return a negative errno of their own.
BusObject::Client* BusObject::Track(const std::string& sender, sd_bus_error* error) {
    // Looked up before the limit is tested, so a client already recorded is still served when the
    // table is full.
    if (const auto known = clients_.find(sender); known != clients_.end()) {
        return &known->second;
    }
    if (sender.empty()) {
        Fail(error, api::kErrorNotAttached, "a caller without a name on the bus");
        return nullptr;
    }
    if (clients_.size() >= api::kMaxClients) {
        Fail(error, api::kErrorTooLarge, "the service serves too many clients; try again later");
        return nullptr;
    }
    // A caller that left before the match saw it go would be kept for ever: ask once now.
    sd_bus_message* raw = nullptr;
    int has = 0;
    // This call blocks the loop until the bus answers, but runs only for a sender without an
    // entry. It matters when a caller sends Watch and leaves while polkit is being asked: Forget
    // finds nothing to erase, then the answer dispatches Watch again, and without this question
    // the entry would stay with no signal left to remove it.
    const int r = sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                     "org.freedesktop.DBus", "NameHasOwner", nullptr, &raw, "s",
                                     sender.c_str());
    Message reply(raw);
    // A failed call, an unreadable answer and a name without an owner are treated alike: the
    // caller is not recorded.
    if (r < 0 || sd_bus_message_read(reply.get(), "b", &has) < 0 || !has) {
        Fail(error, api::kErrorNotAttached, "the caller has left the bus");
        return nullptr;
    }
    return &clients_[sender];
}

// The watch has to end before the timer is looked at, or the departed client would still count as
// a watcher and the ticks would go on. Erasing the entry ends its attachment too.
void BusObject::Forget(const std::string& sender) {
    core_.Unwatch(sender);
    clients_.erase(sender);
    StopTicksWhenUnwatched();
}

// With the real board there is nothing to name and everybody passes. With a simulated one the
// sender must have an entry marked as attached. An entry alone is not enough.
bool BusObject::Admitted(sd_bus_message* m, sd_bus_error* error) {
    if (!options_.simStatePath) {
        return true;
    }
    const auto client = clients_.find(Sender(m));
    if (client == clients_.end() || !client->second.attached) {
        Fail(error, api::kErrorNotAttached,
             "name the simulated board's state file first (AttachSimBoard)");
        return false;
    }
    return true;
}

// Ticks once right away and arms the timer for one second later, so the first watcher does not
// wait for its readings. If fan control already had the timer running, its next tick is moved to a
// second from now.
void BusObject::StartTicks() {
    Tick();
    sd_event_source_set_time_relative(tick_, kTickMicroseconds);
    sd_event_source_set_enabled(tick_, SD_EVENT_ONESHOT);
}

// The one timer serves both the watchers and fan control, so it may be turned off only when
// neither needs it.
void BusObject::StopTicksWhenUnwatched() {
    if (!core_.Watched() && !core_.FanActive()) {
        sd_event_source_set_enabled(tick_, SD_EVENT_OFF);
    }
}

// The core steps first, so the signals carry the values of this tick.
void BusObject::Tick() {
    core_.Tick();
    // To each watcher a signal of its own: a watch was allowed by polkit's read action, and a
    // listener on the bus that never watched gets no readings.
    for (const std::string& watcher : core_.Watchers()) {
        sd_bus_message* m = nullptr;
        int r = sd_bus_message_new_signal(bus_, &m, api::kObjectPath,
                                          "org.freedesktop.DBus.Properties", "PropertiesChanged");
        if (r >= 0) {
            // The destination makes this a signal to one client. sd_bus_emit_properties_changed
            // would broadcast it, so the message is built by hand in the standard layout:
            // interface name, dictionary of changed properties, list of invalidated ones.
            r = sd_bus_message_set_destination(m, watcher.c_str());
        }
        if (r >= 0) {
            r = sd_bus_message_append(m, "s", api::kInterface);
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(m, 'a', "{sv}");
        }
        if (r >= 0) {
            r = sd_bus_message_open_container(m, 'e', "sv");
        }
        if (r >= 0) {
            r = sd_bus_message_append(m, "s", "Readings");
        }
        if (r >= 0) {
            // The dictionary of readings sits in a variant as the value of "Readings", with the
            // type that kVtable gives this property. Without port access it is empty, and the
            // watchers still get their signal.
            r = sd_bus_message_open_container(m, 'v', "a{sv}");
        }
        if (r >= 0) {
            r = AppendReadings(core_, m);
        }
        for (int i = 0; r >= 0 && i < 3; ++i) {  // the variant, the entry, the dictionary
            r = sd_bus_message_close_container(m);
        }
        if (r >= 0) {
            // An array with 0 elements: no property is merely invalidated.
            r = sd_bus_message_append(m, "as", 0);
        }
        if (r >= 0) {
            // The result is not looked at, so a signal that cannot be sent to one watcher does not
            // keep the others from theirs.
            sd_bus_send(bus_, m, nullptr);
        }
        // Done on failure as well. A message queued for sending is held by the bus with a
        // reference of its own.
        sd_bus_message_unref(m);
    }
    // The tick's own timer is re-armed by its handler, a second after this tick was due.
    SayFanChanged();
}

// Runs on each tick and after the fan commands, but sends only when the core's version differs
// from the one last announced. The signal names the property without its value, so listeners read
// it again through PropertyGate.
void BusObject::SayFanChanged() {
    if (core_.FanVersion() != fanVersion_) {
        fanVersion_ = core_.FanVersion();
        sd_bus_emit_properties_changed(bus_, api::kObjectPath, api::kInterface, "FanControl",
                                       nullptr);
    }
}

void BusObject::FanChanged() {
    SayFanChanged();
    // Fan control steps once a second for as long as it is on or paused (it holds the fan),
    // watched or not; the first step ran with the call that took the fan.
    int enabled = SD_EVENT_OFF;
    sd_event_source_get_enabled(tick_, &enabled);
    // The timer is armed only if it is off. Were it set anew each time, calls arriving every half
    // second would keep pushing it back and fan control would never step.
    if (core_.FanActive() && enabled == SD_EVENT_OFF) {
        sd_event_source_set_time_relative(tick_, kTickMicroseconds);
        sd_event_source_set_enabled(tick_, SD_EVENT_ONESHOT);
    } else {
        // If fan control is active with the timer running, this changes nothing. If it is not
        // active, the timer goes off unless somebody watches.
        StopTicksWhenUnwatched();
    }
}

void BusObject::Touch() {
    if (idle_ != nullptr) {
        // idleExit is in seconds and sd-event wants microseconds: 60 becomes 60,000,000. The timer
        // also has to be enabled again, because a one-shot source turns itself off when it fires.
        sd_event_source_set_time_relative(
            idle_, static_cast<std::uint64_t>(options_.idleExit.count()) * 1'000'000);
        sd_event_source_set_enabled(idle_, SD_EVENT_ONESHOT);
    }
}

}  // namespace tarvo::service::bus
