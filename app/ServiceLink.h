// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/AsyncServiceClient.h"

class QSocketNotifier;
class QTimer;

namespace tarvo::app {

// The board service's client driven by Qt's event loop: the connection's descriptor in socket
// notifiers and its time-outs in a timer, so that the window draws and ticks while a call waits
// (for polkit, a person typing a password). Every callback runs on the window's thread, from the
// loop.
class ServiceLink : public QObject {
    Q_OBJECT

public:
    explicit ServiceLink(std::unique_ptr<client::ServiceClient> client, QObject* parent = nullptr);
    ~ServiceLink() override;

    // For the blocking calls of the start-up, before the window shows, and for a quick read.
    // A blocking call may take in messages for the others: Rearm() after it.
    client::ServiceClient& blocking() { return client_->blocking(); }
    // Watches for what the connection needs next.
    void Rearm();

    // Runs `call` with the client (an asynchronous call or two), then watches for what the
    // connection needs next.
    void Call(const std::function<void(client::AsyncServiceClient&)>& call);

    // Runs the event loop until `done` is true (the answers it waits for come from the loop).
    void WaitFor(const std::function<bool()>& done);

    // Once, when the connection ends (the bus or the service went away): why.
    void OnLost(std::function<void(const std::string&)> lost) { onLost_ = std::move(lost); }

private:
    void Pump();

    std::unique_ptr<client::AsyncServiceClient> client_;
    QSocketNotifier* read_ = nullptr;
    QSocketNotifier* write_ = nullptr;
    QTimer* timer_ = nullptr;
    std::function<void(const std::string&)> onLost_;
    bool lostTold_ = false;
    bool pumping_ = false;
};

// The window's way to the board service, one function for the choice of bus: the simulated
// board's service on the session bus (tarvod --sim, started beside `selfExe` when nobody runs it)
// for the state file of this environment. Warnings of a service that was started go to
// `warnings`; null with `error` when there is no service to use.
struct ServiceConnection {
    std::unique_ptr<client::ServiceClient> client;
    std::string error;
    std::vector<std::string> warnings;
};
ServiceConnection ConnectBoardService(const std::string& selfExe);

}  // namespace tarvo::app
