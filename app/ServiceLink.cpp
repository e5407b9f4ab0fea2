// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ServiceLink.h"

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdlib>

#include "sim/SimStartup.h"

namespace tarvo::app {

ServiceLink::ServiceLink(std::unique_ptr<client::ServiceClient> client, QObject* parent)
    : QObject(parent),
      client_(std::make_unique<client::AsyncServiceClient>(std::move(client))),
      timer_(new QTimer(this)) {
    // A person may be asked for a password by the desktop's polkit agent for a change.
    client_->blocking().AllowInteraction(true);
    const int fd = client_->Fd();
    if (fd >= 0) {
        read_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        write_ = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(read_, &QSocketNotifier::activated, this, &ServiceLink::Pump);
        connect(write_, &QSocketNotifier::activated, this, &ServiceLink::Pump);
    }
    timer_->setSingleShot(true);
    connect(timer_, &QTimer::timeout, this, &ServiceLink::Pump);
    Rearm();
}

// The client goes first: its calls still under way are forgotten before the notifiers go.
ServiceLink::~ServiceLink() {
    client_.reset();
}

void ServiceLink::Call(const std::function<void(client::AsyncServiceClient&)>& call) {
    call(*client_);
    Rearm();
}

void ServiceLink::WaitFor(const std::function<bool()>& done) {
    QEventLoop loop;
    while (!done() && !(lostTold_ && client_->Timeout() == std::nullopt)) {
        loop.processEvents(QEventLoop::WaitForMoreEvents);
    }
}

void ServiceLink::Pump() {
    // A callback that ran a loop of its own (it should queue its message box instead) would
    // bring the loop's events back here while the client dispatches; they wait for it.
    if (pumping_) {
        return;
    }
    pumping_ = true;
    const bool alive = client_->Process();
    pumping_ = false;
    if (!alive && !lostTold_) {
        lostTold_ = true;
        if (read_ != nullptr) {
            read_->setEnabled(false);
            write_->setEnabled(false);
        }
        if (onLost_) {
            onLost_(client_->lost());
        }
    }
    Rearm();
}

void ServiceLink::Rearm() {
    if (lostTold_) {
        // Only answers made up here (calls that could not be sent) are left to give.
        if (client_->Timeout()) {
            timer_->start(0);
        }
        return;
    }
    if (read_ != nullptr) {
        read_->setEnabled(true);
        write_->setEnabled(client_->WantsWrite());
    }
    if (const auto timeout = client_->Timeout()) {
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*timeout).count();
        timer_->start(static_cast<int>(std::min<long long>(ms, 24LL * 3600 * 1000)));
    } else {
        timer_->stop();
    }
}

ServiceConnection ConnectBoardService(const std::string& selfExe) {
    std::string statePath;
    if (const char* board = std::getenv("TARVO_SIM_BOARD"); board != nullptr && *board != '\0') {
        statePath = board;
    } else {
        statePath = sim::DefaultStatePath([](const char* name) { return std::getenv(name); });
    }
    auto connected = client::ServiceClient::ConnectSim(selfExe, statePath);
    return {std::move(connected.client), std::move(connected.error), std::move(connected.warnings)};
}

}  // namespace tarvo::app
