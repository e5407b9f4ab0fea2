// SPDX-License-Identifier: GPL-3.0-or-later
// The main window's side of the board service: start-up, readouts, live changes and the save of
// BIOS changes as named changes (TARVODlg.cpp chooses between these and the ports).
#include <QDateTime>
#include <QMessageBox>
#include <algorithm>
#include <chrono>
#include <utility>

#include "app/FanControlPanel.h"
#include "app/HistoryWnd.h"
#include "app/MessageBox.h"
#include "app/ServiceLink.h"
#include "app/SettingsImage.h"
#include "app/TARVODlg.h"
#include "res/MainDialogTemplate.h"
#include "settings/Readout.h"

namespace tarvo::app {

namespace tpl = res::main_dialog;

namespace {

// How long a change may wait for its answer: the service's polkit may be asking a person for a
// password meanwhile.
constexpr auto kChangeTimeout = std::chrono::minutes(5);

std::string Joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (const std::string& t : texts) {
        joined += (joined.empty() ? "" : ", ") + t;
    }
    return joined;
}

// Why a change did not (wholly) land; empty when it did.
std::string NotLanded(const client::Answer<settings::ApplyOutcome>& answer) {
    if (!answer.value) {
        return answer.error.empty() ? "the board service did not answer" : answer.error;
    }
    if (!answer.value->fault.empty()) {
        return answer.value->fault;
    }
    if (!answer.value->notApplied.empty()) {
        return "not applied: " + Joined(answer.value->notApplied);
    }
    return {};
}

}  // namespace

void CTARVODlg::StartWithService() {
    client::ServiceClient& service = m_service->blocking();
    // Reading needs no password: these ask polkit without interaction, at once.
    const auto access = service.PortAccess();
    m_portAccess = access.value && access.value->first;
    const std::string reason = access.value ? access.value->second : access.error;
    if (!m_portAccess || !reason.empty()) {
        MessageBoxOk(this, QString::fromUtf8(tpl::kPortWarningCaption),
                     QString::fromUtf8(tpl::kPortWarningText), QMessageBox::NoIcon,
                     QString::fromStdString(reason));
    }
    const auto rows = service.Settings();
    if (rows.value) {
        m_cmos = ImageOfSettings(*rows.value);
    } else if (access.value) {
        MessageBoxOk(this, QString::fromUtf8(tpl::kPortWarningCaption),
                     QString::fromUtf8(tpl::kPortWarningText), QMessageBox::NoIcon,
                     QString::fromStdString(rows.error));
    }
    m_service->OnLost([this](const std::string& why) { OnServiceLost(why); });
    const std::int64_t since =
        QDateTime::currentSecsSinceEpoch() - static_cast<std::int64_t>(settings::kHistoryLength);
    m_service->Call([this, since](client::AsyncServiceClient& c) {
        c.OnReadingsChanged([this](const auto& values) { OnServiceReadout(values); });
        c.OnServiceGone([this] { OnServiceLost("the board service has ended"); });
        c.OnFanControlChanged([this] { ReadFanControl(); });
        c.Watch([this](std::optional<std::string> refused) {
            if (refused) {
                m_pendingFault = *refused;
                QMetaObject::invokeMethod(this, &CTARVODlg::WarnOfPendingFault,
                                          Qt::QueuedConnection);
            }
        });
        // The service's last minutes, in place of what the window has seen so far: every
        // readout it sent is among them.
        c.History(since, [this](client::Answer<std::vector<settings::HistorySample>> samples) {
            if (!samples.value) {
                return;
            }
            m_history = settings::ReadoutHistory{};
            for (const settings::HistorySample& s : *samples.value) {
                if (s.gap) {
                    m_history.AddGap(s.time);
                } else {
                    m_history.Add(s.time, s.values);
                }
            }
            if (m_historyWnd) {
                m_historyWnd->Refresh();
            }
        });
    });
    ReadFanControl();
}

void CTARVODlg::ReadFanControl() {
    if (!m_serviceLost.empty()) {
        return;
    }
    if (m_fanReadUnderWay) {
        m_fanReadAgain = true;
        return;
    }
    m_fanReadUnderWay = true;
    m_service->Call([this](client::AsyncServiceClient& c) {
        c.FanControl([this](client::Answer<client::FanStatus> answer) {
            m_fanReadUnderWay = false;
            // A service that cannot say (it refused, or it has no fan control) shows nothing.
            m_fanControl = std::move(answer.value);
            ShowFanControl();
            if (std::exchange(m_fanReadAgain, false)) {
                ReadFanControl();
            }
        });
    });
}

void CTARVODlg::ShowFanControl() {
    if (!m_historyWnd) {
        return;
    }
    if (m_fanControl && m_serviceLost.empty()) {
        m_historyWnd->SetFanControl(
            DescribeFanControl(*m_fanControl, QDateTime::currentDateTime()));
    } else {
        m_historyWnd->SetFanControl(std::nullopt);
    }
}

void CTARVODlg::OnServiceReadout(const std::optional<settings::ReadoutValues>& values) {
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (values) {
        m_lastReadout = values;
        settings::ShowReadout(*values, [this](settings::TreeItem item, const std::string& caption) {
            SetCaption(item, caption);
        });
        m_history.Add(now, *values);
    } else {
        m_history.AddGap(now);  // the service has no port access
    }
    if (m_historyWnd) {
        m_historyWnd->Refresh();
    }
}

void CTARVODlg::OnServiceLost(const std::string& why) {
    if (m_serviceLost.empty()) {
        m_serviceLost = why;
    }
    ShowFanControl();  // no longer known
    if (m_faultReported) {
        return;
    }
    EndPortAccessAtFault();
    m_pendingFault = why;
    QMetaObject::invokeMethod(this, &CTARVODlg::WarnOfPendingFault, Qt::QueuedConnection);
}

void CTARVODlg::SendLiveChange(const NamedChanges& change) {
    const auto notApplied = [this](const std::string& reason) {
        // Not inside the client's dispatch: the box runs a loop of its own.
        QMetaObject::invokeMethod(
            this,
            [this, reason] {
                MessageBoxOk(this, QString::fromUtf8(tpl::kPortWarningCaption),
                             QString::fromUtf8(tpl::kNotAppliedText), QMessageBox::NoIcon,
                             QString::fromStdString(reason));
            },
            Qt::QueuedConnection);
    };
    if (!m_serviceLost.empty()) {
        notApplied(m_serviceLost);  // the bus's own answer would name no service at all
        return;
    }
    m_service->Call([change, notApplied](client::AsyncServiceClient& c) {
        c.Set(
            change,
            [notApplied](client::Answer<settings::ApplyOutcome> answer) {
                if (const std::string reason = NotLanded(answer); !reason.empty()) {
                    notApplied(reason);
                }
            },
            kChangeTimeout);
    });
}

void CTARVODlg::KeepBiosChange(const std::string& key, const std::string& value) {
    const auto kept =
        std::ranges::find(m_unsaved, key, &std::pair<std::string, std::string>::first);
    if (kept != m_unsaved.end()) {
        kept->second = value;
    } else {
        m_unsaved.emplace_back(key, value);
    }
    m_changedSinceSave = true;
}

void CTARVODlg::SaveThroughService(std::function<void(bool, const std::string&)> done) {
    if (m_saveUnderWay) {
        m_saveQueue.push_back(std::move(done));
        return;
    }
    if (m_unsaved.empty()) {
        done(true, {});  // nothing waits: as a write-back with nothing to write
        return;
    }
    if (!m_serviceLost.empty()) {
        done(false, m_serviceLost);
        return;
    }
    m_saveUnderWay = true;
    const NamedChanges sent = m_unsaved;
    m_service->Call([this, sent, done = std::move(done)](client::AsyncServiceClient& c) {
        c.Set(
            sent,
            [this, sent, done](client::Answer<settings::ApplyOutcome> answer) {
                std::string reason;
                TakeSaveAnswer(sent, answer, reason);
                m_saveUnderWay = false;
                done(reason.empty(), reason);
                if (!m_saveQueue.empty()) {
                    auto next = std::move(m_saveQueue.front());
                    m_saveQueue.erase(m_saveQueue.begin());
                    SaveThroughService(std::move(next));
                }
            },
            kChangeTimeout);
    });
}

void CTARVODlg::TakeSaveAnswer(const NamedChanges& sent,
                               const client::Answer<settings::ApplyOutcome>& answer,
                               std::string& reason) {
    reason = NotLanded(answer);
    if (!reason.empty()) {
        return;  // everything stays kept, for the next save
    }
    // A change made again while the answer was awaited stays kept.
    std::erase_if(m_unsaved, [&sent](const auto& kept) {
        return std::ranges::find(sent, kept) != sent.end();
    });
    m_savedToBoard = true;
    m_changedSinceSave = !m_unsaved.empty();
}

}  // namespace tarvo::app
