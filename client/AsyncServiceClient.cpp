// SPDX-License-Identifier: GPL-3.0-or-later
#include "client/AsyncServiceClient.h"

#include <poll.h>
#include <systemd/sd-bus.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "client/Wire.h"
#include "service/Api.h"

namespace tarvo::client {

namespace api = service::api;

// Turns each request into an sd-bus call whose reply comes back through a callback, so the
// caller's event loop need not wait. Send() is the common path: it files a Pending record in
// pending_ and gives sd-bus its address, and OnReply() later removes the record and hands the
// reply to the lambda that decodes it. A call that cannot be made or sent goes to deferred_
// instead, which makes Timeout() zero so that the loop comes back to Process(). Signals arrive
// through two matches, set up on first use. Once sd-bus fails, lost_ stays set and Process() keeps
// returning false.
struct AsyncServiceClient::Pending {
    AsyncServiceClient* owner = nullptr;
    sd_bus_slot* slot = nullptr;
    Replied done;
    // The record's own place in pending_. List iterators stay valid while other calls come and go,
    // so OnReply() can erase it without a search.
    std::list<std::unique_ptr<Pending>>::iterator at;
    ~Pending() { sd_bus_slot_unref(slot); }
};

namespace {

// How long a reading call may take: the service answers them without asking anybody.
constexpr std::chrono::microseconds kReadTimeout = std::chrono::seconds(25);

// The error a call ended with, as a front end shows it; empty for an answer.
struct Outcome {
    std::string error;
    bool refused = false;
};

// A null reply means the call was never sent, and `r` is the negative errno from Send(). A timeout
// is not that case: sd-bus delivers it as an error reply, which the second branch handles.
Outcome OutcomeOf(sd_bus_message* reply, int r) {
    if (reply == nullptr) {
        return {wire::ErrorText(nullptr, r), false};
    }
    if (sd_bus_message_is_method_error(reply, nullptr) > 0) {
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        // sd-bus gives this errno as a positive number, while ErrorText() is passed negative ones
        // elsewhere, hence the minus.
        return {wire::ErrorText(error, -sd_bus_message_get_errno(reply)), wire::Refused(error)};
    }
    return {};
}

}  // namespace

AsyncServiceClient::AsyncServiceClient(std::unique_ptr<ServiceClient> client)
    : client_(std::move(client)) {}

AsyncServiceClient::~AsyncServiceClient() {
    // The order matters: the slots go while client_ still holds the bus, since members are
    // destroyed only after this body.
    pending_.clear();  // unrefs each slot: no callback runs after this
    sd_bus_slot_unref(match_);
    sd_bus_slot_unref(ownerMatch_);
}

int AsyncServiceClient::Fd() const {
    return sd_bus_get_fd(client_->bus());
}

bool AsyncServiceClient::WantsRead() const {
    const int events = sd_bus_get_events(client_->bus());
    // A failure is a negative number and must be ruled out before the mask: -1, for one, has the
    // POLLIN bit set too.
    return events > 0 && (events & POLLIN) != 0;
}

bool AsyncServiceClient::WantsWrite() const {
    const int events = sd_bus_get_events(client_->bus());
    return events > 0 && (events & POLLOUT) != 0;
}

std::optional<std::chrono::microseconds> AsyncServiceClient::Timeout() const {
    // Deferred answers have no event on the descriptor to wake the loop, so it must not sleep
    // while there are some.
    if (!deferred_.empty()) {
        return std::chrono::microseconds(0);
    }
    std::uint64_t until = 0;
    if (sd_bus_get_timeout(client_->bus(), &until) < 0 || until == UINT64_MAX) {
        return std::nullopt;
    }
    // sd-bus gives an absolute CLOCK_MONOTONIC time; 0 means at once.
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Both parts in microseconds: 12 s and 345,678 ns give 12,000,345.
    const std::uint64_t nowUsec = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000 +
                                  static_cast<std::uint64_t>(now.tv_nsec) / 1'000;
    // The values are unsigned, so a deadline already past must be caught before subtracting. With
    // until = 5,000,000 and now = 4,200,000 the wait is 800,000 us; with the two swapped it is 0.
    return std::chrono::microseconds(until > nowUsec ? until - nowUsec : 0);
}

bool AsyncServiceClient::Process() {
    // Taken out before running: an answer may start another call that fails and appends to
    // deferred_, which would upset a loop over the same vector. Such a new answer waits for the
    // next Process().
    auto deferred = std::move(deferred_);
    deferred_.clear();
    for (auto& answer : deferred) {
        answer();
    }
    if (!lost_.empty()) {
        return false;
    }
    int r = 0;
    // One sd_bus_process() call does one step of work. Going on until it returns 0 empties what
    // was already read, which the descriptor would no longer announce.
    while ((r = sd_bus_process(client_->bus(), nullptr)) > 0) {
    }
    if (r < 0) {
        lost_ = std::string("the connection to the board service ended: ") + std::strerror(-r);
        return false;
    }
    return true;
}

int AsyncServiceClient::OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    // Moved to a local first, because the erase below destroys the Pending and with it the
    // function it holds.
    Replied done = std::move(pending->done);
    // The slot goes with it; sd-bus holds its own reference until this returns.
    pending->owner->pending_.erase(pending->at);
    done(reply, 0);
    return 1;
}

sd_bus_message* AsyncServiceClient::NewCall(const char* method, int& r) {
    sd_bus_message* call = nullptr;
    r = sd_bus_message_new_method_call(client_->bus(), &call, api::kBusName, api::kObjectPath,
                                       api::kInterface, method);
    return r < 0 ? nullptr : call;
}

void AsyncServiceClient::Send(sd_bus_message* call, int r, std::chrono::microseconds timeout,
                              Replied done) {
    // The list will own this record, but sd-bus gets its raw address as userdata. Moving the
    // unique_ptr into the list leaves that address unchanged.
    auto pending = std::make_unique<Pending>();
    pending->owner = this;
    Pending* raw = pending.get();
    if (r >= 0 && call != nullptr) {
        // This only queues the call. OnReply() runs from a later dispatch, so `done` and `at` can
        // still be filled in below.
        r = sd_bus_call_async(client_->bus(), &raw->slot, call, &AsyncServiceClient::OnReply, raw,
                              static_cast<std::uint64_t>(timeout.count()));
    }
    // sd-bus keeps its own reference to a queued message, so this one is dropped on success and
    // failure alike; unref accepts null.
    sd_bus_message_unref(call);
    if (r < 0) {
        // Answered from Process(), never inside the caller's own call.
        deferred_.push_back([done = std::move(done), r] { done(nullptr, r); });
        return;
    }
    // Moved only once the call is under way; the failure branch above still needed it.
    raw->done = std::move(done);
    pending_.push_back(std::move(pending));
    raw->at = std::prev(pending_.end());
}

void AsyncServiceClient::Set(const std::vector<std::pair<std::string, std::string>>& keyValues,
                             SetDone done, std::chrono::microseconds timeout) {
    int r = 0;
    sd_bus_message* call = NewCall("Set", r);
    // A failed append leaves `r` negative, and Send() then frees the half-built message and
    // reports `r` through the deferred path. No separate error exit is needed here.
    if (r >= 0) {
        r = wire::AppendSettings(call, keyValues);
    }
    Send(call, r, timeout, [done = std::move(done)](sd_bus_message* reply, int status) {
        Outcome outcome = OutcomeOf(reply, status);
        if (!outcome.error.empty()) {
            // `refused` lets the caller tell a refusal by the service from other errors; the
            // unreadable-reply case below leaves it at its default.
            done({std::nullopt, std::move(outcome.error), outcome.refused});
            return;
        }
        settings::ApplyOutcome applied;
        if (const int read = wire::ReadSetOutcome(reply, applied); read < 0) {
            done({std::nullopt, wire::Unreadable(read, "Set")});
            return;
        }
        done({std::move(applied), {}});
    });
}

void AsyncServiceClient::Watch(Done done) {
    int r = 0;
    sd_bus_message* call = NewCall("Watch", r);
    Send(call, r, kReadTimeout, [done = std::move(done)](sd_bus_message* reply, int status) {
        Outcome outcome = OutcomeOf(reply, status);
        // The sense is inverted: an empty error text becomes nullopt, which stands for success,
        // and the refused flag is not passed on.
        done(outcome.error.empty() ? std::nullopt : std::optional(std::move(outcome.error)));
    });
}

void AsyncServiceClient::History(std::int64_t since, HistoryDone done) {
    int r = 0;
    sd_bus_message* call = NewCall("History", r);
    if (r >= 0) {
        // The wire type is unsigned. Without the clamp, a `since` of -1 would turn into
        // 18446744073709551615, later than any sample.
        r = sd_bus_message_append(call, "t", static_cast<std::uint64_t>(since < 0 ? 0 : since));
    }
    Send(call, r, kReadTimeout, [done = std::move(done)](sd_bus_message* reply, int status) {
        Outcome outcome = OutcomeOf(reply, status);
        if (!outcome.error.empty()) {
            done({std::nullopt, std::move(outcome.error), outcome.refused});
            return;
        }
        std::vector<settings::HistorySample> samples;
        if (const int read = wire::ReadHistory(reply, samples); read < 0) {
            done({std::nullopt, wire::Unreadable(read, "History")});
            return;
        }
        done({std::move(samples), {}});
    });
}

sd_bus_message* AsyncServiceClient::NewGet(const char* name, int& r) {
    sd_bus_message* call = nullptr;
    r = sd_bus_message_new_method_call(client_->bus(), &call, api::kBusName, api::kObjectPath,
                                       "org.freedesktop.DBus.Properties", "Get");
    // Unlike NewCall(), this may return a message together with a negative `r`, when the append
    // failed. Send() looks at `r` first and releases the message either way.
    if (r >= 0) {
        r = sd_bus_message_append(call, "ss", api::kInterface, name);
    }
    return call;
}

void AsyncServiceClient::Readings(ReadingsDone done) {
    int r = 0;
    sd_bus_message* call = NewGet("Readings", r);
    Send(call, r, kReadTimeout, [done = std::move(done)](sd_bus_message* reply, int status) {
        Outcome outcome = OutcomeOf(reply, status);
        if (!outcome.error.empty()) {
            done({std::nullopt, std::move(outcome.error), outcome.refused});
            return;
        }
        std::optional<settings::ReadoutValues> values;
        // A raw Properties.Get reply wraps the value in a variant, which must be entered before
        // the dictionary can be read. The blocking client skips this step because
        // sd_bus_get_property() does it.
        int read = sd_bus_message_enter_container(reply, 'v', "a{sv}");
        if (read >= 0) {
            read = wire::ReadReadings(reply, values);
        }
        if (read < 0) {
            done({std::nullopt, wire::Unreadable(read, "Readings")});
        } else if (!values) {
            done({std::nullopt, "no readings from the board service: no port access"});
        } else {
            done({*values, {}});
        }
    });
}

void AsyncServiceClient::FanControl(FanControlDone done) {
    int r = 0;
    sd_bus_message* call = NewGet("FanControl", r);
    Send(call, r, kReadTimeout, [done = std::move(done)](sd_bus_message* reply, int status) {
        Outcome outcome = OutcomeOf(reply, status);
        if (!outcome.error.empty()) {
            done({std::nullopt, std::move(outcome.error), outcome.refused});
            return;
        }
        FanStatus fan;
        int read = sd_bus_message_enter_container(reply, 'v', "a{sv}");
        if (read >= 0) {
            read = wire::ReadFanStatus(reply, fan);
        }
        // A status without a state is treated as a malformed reply. The read itself succeeded
        // then, so -EBADMSG stands in for the missing error code.
        if (read < 0 || fan.state.empty()) {
            done({std::nullopt, wire::Unreadable(read < 0 ? read : -EBADMSG, "FanControl")});
        } else {
            done({std::move(fan), {}});
        }
    });
}

int AsyncServiceClient::OnChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<AsyncServiceClient*>(userdata);
    wire::PropertiesChange change;
    if (wire::ReadPropertiesChanged(m, change) < 0) {
        return 0;
    }
    // Two things are kept apart: whether the signal carried readings at all, and whether they have
    // values. Carried but empty is passed on as nullopt; not carried calls nobody.
    if (change.readingsCarried && self->changed_) {
        self->changed_(change.readings);
    }
    if (change.fanControl && self->fanChanged_) {
        self->fanChanged_();
    }
    return 0;  // others on this connection may listen too
}

void AsyncServiceClient::ListenForChanges() {
    // Both callbacks share this match, so registering the second one, or replacing either, only
    // swaps the function.
    if (match_ == nullptr) {
        // Not by sender: a match on a well-known name is not checked locally; only the service
        // sends on its object's path.
        sd_bus_match_signal_async(client_->bus(), &match_, nullptr, api::kObjectPath,
                                  "org.freedesktop.DBus.Properties", "PropertiesChanged",
                                  &AsyncServiceClient::OnChanged, nullptr, this);
    }
}

void AsyncServiceClient::OnReadingsChanged(
    std::function<void(std::optional<settings::ReadoutValues>)> changed) {
    changed_ = std::move(changed);
    ListenForChanges();
}

void AsyncServiceClient::OnFanControlChanged(std::function<void()> changed) {
    fanChanged_ = std::move(changed);
    ListenForChanges();
}

int AsyncServiceClient::OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<AsyncServiceClient*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    // The signal carries the name, its old owner and its new owner. Only an empty new owner means
    // that the service left; a handover from one owner to another is ignored.
    if (sd_bus_message_read(m, "sss", &name, &before, &after) >= 0 &&
        std::strcmp(name, api::kBusName) == 0 && *after == '\0' && self->gone_) {
        // Cleared before the call, so it runs once, and a callback that registers itself again
        // through OnServiceGone() is not wiped out afterwards.
        auto gone = std::move(self->gone_);
        self->gone_ = nullptr;
        gone();
    }
    return 0;
}

void AsyncServiceClient::OnServiceGone(std::function<void()> gone) {
    gone_ = std::move(gone);
    // The match stays in place after gone_ has fired, so a later registration only has to set the
    // function.
    if (ownerMatch_ == nullptr) {
        // The bus itself says so, by the service's well-known name (arg0).
        const std::string rule = std::string(
                                     "type='signal',sender='org.freedesktop.DBus',"
                                     "interface='org.freedesktop.DBus',"
                                     "member='NameOwnerChanged',arg0='") +
                                 api::kBusName + "'";
        sd_bus_add_match_async(client_->bus(), &ownerMatch_, rule.c_str(),
                               &AsyncServiceClient::OnOwnerChanged, nullptr, this);
    }
}

}  // namespace tarvo::client
