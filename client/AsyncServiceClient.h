// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/ServiceClient.h"

namespace tarvo::client {

// The board service's client for a front end with an event loop of its own (the window): calls
// that return at once and answer through a callback, and the readings as the service sends them
// while watched. Nothing here blocks; the loop watches Fd() for Events() and Timeout(), and calls
// Process() when any of them came. The blocking calls stay available on the same connection
// (`blocking()`), for a start-up that has nothing to draw yet. No thread: every callback runs
// inside Process() (or a blocking call), on the loop's thread.
class AsyncServiceClient {
public:
    explicit AsyncServiceClient(std::unique_ptr<ServiceClient> client);
    // Calls still under way are forgotten: their callbacks never run.
    ~AsyncServiceClient();
    AsyncServiceClient(const AsyncServiceClient&) = delete;
    AsyncServiceClient& operator=(const AsyncServiceClient&) = delete;

    ServiceClient& blocking() { return *client_; }

    // The connection's descriptor, what to wait for on it, and when to come back anyway:
    // nullopt for never, zero for at once (messages already read wait to be dispatched).
    int Fd() const;
    bool WantsRead() const;
    bool WantsWrite() const;
    std::optional<std::chrono::microseconds> Timeout() const;
    // Reads, writes and dispatches what it can without waiting; the callbacks of answered calls
    // run here. False once the connection is gone (the bus went away): `lost()` says why.
    bool Process();
    const std::string& lost() const { return lost_; }

    using SetDone = std::function<void(Answer<settings::ApplyOutcome>)>;
    using Done = std::function<void(std::optional<std::string>)>;  // nullopt: done
    using HistoryDone = std::function<void(Answer<std::vector<settings::HistorySample>>)>;
    using ReadingsDone = std::function<void(Answer<settings::ReadoutValues>)>;
    using FanControlDone = std::function<void(Answer<FanStatus>)>;

    // `Set` with the keys and values of `tarvoctl set`; `timeout`: how long the answer may take
    // (a person may be typing a password for the service's polkit).
    void Set(const std::vector<std::pair<std::string, std::string>>& keyValues, SetDone done,
             std::chrono::microseconds timeout);
    void Watch(Done done);
    void History(std::int64_t since, HistoryDone done);
    // A readout now (or, while watched, the last one).
    void Readings(ReadingsDone done);
    // Fan control's state now (the FanControl property).
    void FanControl(FanControlDone done);

    // Every readout the service sends while anybody watches: the values, or nullopt without port
    // access. Asked for once; the listening starts with the first Process().
    void OnReadingsChanged(std::function<void(std::optional<settings::ReadoutValues>)> changed);

    // Each time the service says fan control's state changed (it sends no value: FanControl()
    // reads it). Asked for once; the listening starts with the first Process().
    void OnFanControlChanged(std::function<void()> changed);

    // Once, when the service leaves the bus (it ended, or was killed): no readout comes any more
    // and no call will be answered. Asked for once.
    void OnServiceGone(std::function<void()> gone);

private:
    struct Pending;
    // What became of a call: its reply (an answer or an error), or no reply and the status of
    // the attempt to send it.
    using Replied = std::function<void(sd_bus_message* reply, int r)>;
    // Sends `call` (the reference is taken over; null: `r` is why it could not be made) and
    // hands what became of it to `done`.
    void Send(sd_bus_message* call, int r, std::chrono::microseconds timeout, Replied done);
    // A method call of the board's interface, to be filled in by the caller.
    sd_bus_message* NewCall(const char* method, int& r);
    // A Get of the board's property `name`, to be sent.
    sd_bus_message* NewGet(const char* name, int& r);
    // The one listener to the board's PropertiesChanged, in place once either callback is.
    void ListenForChanges();
    static int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int OnChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);
    static int OnOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error* error);

    std::unique_ptr<ServiceClient> client_;
    std::list<std::unique_ptr<Pending>> pending_;
    sd_bus_slot* match_ = nullptr;
    sd_bus_slot* ownerMatch_ = nullptr;
    std::function<void()> gone_;
    std::function<void(std::optional<settings::ReadoutValues>)> changed_;
    std::function<void()> fanChanged_;
    // Answers known before anything was sent (the call could not be made): given in Process().
    std::vector<std::function<void()>> deferred_;
    std::string lost_;
};

}  // namespace tarvo::client
