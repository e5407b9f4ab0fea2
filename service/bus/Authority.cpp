// SPDX-License-Identifier: GPL-3.0-or-later
#include "service/bus/Authority.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string_view>

#include "posix/Excerpt.h"
#include "service/Api.h"

namespace tarvo::service::bus {

namespace {

constexpr char kAuthorityPath[] = "/org/freedesktop/PolicyKit1/Authority";
constexpr char kAuthorityInterface[] = "org.freedesktop.PolicyKit1.Authority";
constexpr std::uint32_t kAllowUserInteraction = 1;
// A person may take a while to type a password; a question without one is answered at once.
constexpr std::uint64_t kInteractiveMicroseconds = 300'000'000;
// 25 seconds; the interactive limit above is 300 seconds, five minutes.
constexpr std::uint64_t kPlainMicroseconds = 25'000'000;
// The standard error that tells a caller to try again allowing interaction.
constexpr char kInteractionRequired[] =
    "org.freedesktop.DBus.Error.InteractiveAuthorizationRequired";

}  // namespace

// Dropping the slot cancels a question still under way, so OnAnswer cannot run with a Query that
// is gone. The request's reference was taken in Check.
Authority::Query::~Query() {
    sd_bus_slot_unref(slot);
    sd_bus_message_unref(request);
}

// The bus pointer is stored without taking a reference, so the bus must outlive this object.
// Without a `name` there is no authority to ask, and Check lets each call pass.
Authority::Authority(sd_bus* bus, std::optional<std::string> name, bool rootAllowed)
    : bus_(bus), name_(std::move(name)), rootAllowed_(rootAllowed) {}

bool Authority::CallerIsRoot(sd_bus_message* m) const {
    if (!rootAllowed_) {
        return false;
    }
    // Only what the bus itself says of the sender's connection; nothing read from /proc.
    sd_bus_creds* creds = nullptr;
    // Starts as a user other than root, and each lookup must succeed before it is compared: a
    // failed one ends as "not root", and the caller goes the ordinary way through polkit.
    uid_t uid = 1;
    const bool root = sd_bus_query_sender_creds(m, SD_BUS_CREDS_EUID, &creds) >= 0 &&
                      sd_bus_creds_get_euid(creds, &uid) >= 0 && uid == 0;
    sd_bus_creds_unref(creds);
    return root;
}

// Releases the message CheckProperties kept; null is fine for sd-bus.
Authority::~Authority() {
    sd_bus_message_unref(allowedNow_);
}

// Builds the question without sending it. Returns a negative errno on failure, when `*call` may
// already be set, so the caller releases it either way.
int Authority::Question(sd_bus_message* m, const Action& action, bool interactive,
                        sd_bus_message** call) {
    const char* sender = sd_bus_message_get_sender(m);
    if (sender == nullptr) {
        return -EACCES;
    }
    int r = sd_bus_message_new_method_call(bus_, call, name_->c_str(), kAuthorityPath,
                                           kAuthorityInterface, "CheckAuthorization");
    if (r >= 0) {
        // The subject is the sender's bus name, a dictionary with one entry; the 0 after the
        // action's id is an empty dictionary of details.
        r = sd_bus_message_append(*call, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s",
                                  sender, action.id, 0,
                                  interactive ? kAllowUserInteraction : std::uint32_t{0}, "");
    }
    return r;
}

// Allows only on a well-formed reply that says so; an error reply, which is also how sd-bus
// reports a timeout, and a malformed one both refuse.
Authority::Verdict Authority::Judge(sd_bus_message* reply, const Action& action, bool interactive) {
    const std::string what = std::string(action.allows) + " (" + action.id + ")";
    if (const sd_bus_error* e = sd_bus_message_get_error(reply); e != nullptr) {
        return {false, api::kErrorNotAuthorized,
                "the authorisation to " + what +
                    " could not be checked: " + (e->message != nullptr ? e->message : e->name)};
    }
    int authorized = 0;
    int challenge = 0;
    if (sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0 ||
        sd_bus_message_read(reply, "bb", &authorized, &challenge) < 0) {
        return {false, api::kErrorNotAuthorized,
                "the authorisation to " + what + " could not be checked: a malformed answer"};
    }
    if (authorized) {
        return {true, {}, {}};
    }
    // A challenge means that authentication could still grant the action. It becomes the
    // "interaction required" error only if this call ruled out asking; after an interactive
    // question it is a plain refusal.
    if (challenge && !interactive) {
        return {false, api::kErrorInteractionRequired,
                "authentication is required to " + what + "; the call did not allow asking for it"};
    }
    return {false, api::kErrorNotAuthorized, "not authorised to " + what};
}

// sd-bus copies both strings, so the temporary may go, and returns the negative errno that Check
// passes on.
int Authority::Refuse(const Verdict& verdict, sd_bus_error* error) {
    return sd_bus_error_set(error, verdict.error.c_str(),
                            posix::Excerpt(verdict.text, 300).c_str());
}

// Returns 1 when all actions are allowed, 0 while an answer is awaited, negative with `error` set
// when refused. Actions are asked one at a time, and the call is handled anew after each answer.
// With set-live and set-bios, the first pass asks for set-live, the second finds that verdict and
// asks for set-bios, the third finds both and returns 1.
int Authority::Check(sd_bus_message* m, const std::vector<Action>& actions, sd_bus_error* error,
                     bool interaction) {
    if (!name_ || CallerIsRoot(m)) {
        return 1;
    }
    auto query = queries_.find(m);
    for (const Action& action : actions) {
        if (query != queries_.end()) {
            if (query->second->slot != nullptr) {
                return 0;  // still waiting (not dispatched again before the answer)
            }
            if (const auto v = query->second->verdicts.find(action.id);
                v != query->second->verdicts.end()) {
                if (!v->second.allowed) {
                    // Refuse comes before the erase because the verdict lives inside the query.
                    const int r = Refuse(v->second, error);
                    queries_.erase(query);
                    return r;
                }
                continue;
            }
        } else {
            // Both limits apply to a call's first question only; a call handled again already has
            // its entry. With eight calls of one sender waiting, the ninth is refused.
            if (queries_.size() >= api::kMaxClients) {
                return sd_bus_error_set(error, api::kErrorTooLarge,
                                        "too many calls wait for authorisation; try again later");
            }
            const char* name = sd_bus_message_get_sender(m);
            if (name == nullptr) {
                return sd_bus_error_set(error, api::kErrorNotAuthorized,
                                        "a caller without a name on the bus");
            }
            const std::string_view sender = name;
            if (std::count_if(queries_.begin(), queries_.end(), [&](const auto& q) {
                    return sender == sd_bus_message_get_sender(q.first);
                }) >= static_cast<std::ptrdiff_t>(api::kMaxWaitingPerCaller)) {
                return sd_bus_error_set(error, api::kErrorTooLarge,
                                        "too many of this caller's calls wait for authorisation");
            }
            auto q = std::make_unique<Query>();
            q->owner = this;
            // The reference keeps the message alive until the answer, and its address, the key in
            // queries_, from being reused by another message.
            q->request = sd_bus_message_ref(m);
            // Settled once for all questions of this call: both the service's side and the
            // caller's message must allow interaction.
            q->interactive =
                interaction && sd_bus_message_get_allow_interactive_authorization(m) > 0;
            query = queries_.emplace(m, std::move(q)).first;
        }
        Query& q = *query->second;
        sd_bus_message* call = nullptr;
        int r = Question(m, action, q.interactive, &call);
        if (r >= 0) {
            q.asking = action;
            r = sd_bus_call_async(bus_, &q.slot, call, OnAnswer, &q,
                                  q.interactive ? kInteractiveMicroseconds : kPlainMicroseconds);
        }
        // Releases this function's reference on success and failure alike; a call under way is
        // held by the bus.
        sd_bus_message_unref(call);
        if (r < 0) {
            queries_.erase(query);
            return sd_bus_error_set(
                error, api::kErrorNotAuthorized,
                (std::string("the authorisation could not be asked: ") + std::strerror(-r))
                    .c_str());
        }
        return 0;
    }
    // The verdicts served this one call; the next call from the same client is asked about afresh.
    if (query != queries_.end()) {
        queries_.erase(query);
    }
    return 1;
}

int Authority::OnAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    Query& q = *static_cast<Query*>(userdata);
    // An empty slot is what tells Check that no question is under way, so it is cleared before the
    // call is queued again.
    q.slot = sd_bus_slot_unref(q.slot);
    q.verdicts[q.asking.id] = Judge(reply, q.asking, q.interactive);
    // The call is handled again from the start, now with the answer at hand.
    if (sd_bus_enqueue_for_read(q.owner->bus_, q.request) < 0) {
        q.owner->queries_.erase(q.request);  // the caller gets no answer; its call times out
    }
    return 0;
}

int Authority::CheckProperties(sd_bus_message* m, const std::vector<Action>& actions,
                               sd_bus_error* error) {
    // Check forgets its verdicts once it has allowed a message, so the message is remembered here
    // and a further check of it asks nothing. `actions` must therefore cover all that the message
    // reads: a later call does not look at them.
    if (AllowedNow(m)) {
        return 1;
    }
    const int r = Check(m, actions, error, false);
    if (r > 0) {
        sd_bus_message_unref(allowedNow_);
        // Held by reference, so a new message cannot appear at the same address and pass for the
        // allowed one.
        allowedNow_ = sd_bus_message_ref(m);
    }
    return r;
}

bool Authority::AllowedNow(sd_bus_message* m) const {
    return !name_ || m == allowedNow_ || CallerIsRoot(m);
}

}  // namespace tarvo::service::bus
