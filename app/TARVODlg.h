// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "client/ServiceClient.h"
#include "hw/CmosImage.h"
#include "hw/PortIo.h"
#include "settings/History.h"
#include "settings/NamedSettings.h"
#include "settings/TreeModel.h"

class QAction;
class QEventLoop;
class QLineEdit;
class QMenuBar;
class QTreeWidget;
class QTreeWidgetItem;

namespace tarvo::app {

class CHistoryWnd;
class ServiceLink;

// Where the icon is drawn in a client area of the given size,
// centred, with the division truncated toward zero.
QPoint MinimizedIconPosition(QSize client, QSize icon);

// The main window: owns the CMOS image, the change flag, the settings tree and the help lines;
// every menu command, tree notification and timer tick arrives here.
class CTARVODlg : public QDialog {
    Q_OBJECT

public:
    using Handler = void (CTARVODlg::*)(int command);
    struct MessageMapEntry {
        int command;
        Handler handler;
    };
    // The message table: every command the window handles, each bound to one handler. The
    // setting commands come from the settings layer's own tables.
    static const std::vector<MessageMapEntry>& MessageMap();

    explicit CTARVODlg(hw::PortIo& io, QWidget* parent = nullptr);
    // Through the board service instead of ports: the readouts are the service's (it reads once
    // a second for every window that watches), live changes go to it at once and BIOS changes
    // when they are saved, as named changes.
    explicit CTARVODlg(ServiceLink& service, QWidget* parent = nullptr);
    ~CTARVODlg() override;

    // Runs OnInitDialog, then the modal run, then OnDestroy exactly once.
    int DoModal();
    // The modal run is under way.
    bool running() const { return m_running; }

    // Routes a menu command through the message table; false when no entry binds it, or when
    // the run is ending on a termination signal (no command runs after one).
    bool OnCommand(int command);
    // A system-menu command: the About entry opens the About box, everything else is the
    // platform's.
    void OnSysCommand(int command);

    // Ends the run on a termination signal: every open popup closes and every open dialog and
    // message box ends as cancelled, innermost first, with no check and nothing that waits for
    // the user; then the main window's run ends as with the close box. The write-back follows
    // as usual; its messages go to stderr.
    void EndRunFromOutside();

    QTreeWidget* tree() const { return m_tree; }
    QLineEdit* helpLine(int i) const { return m_helpLines[i]; }
    QMenuBar* menuBar() const { return m_menuBar; }
    QTreeWidgetItem* handle(settings::TreeItem item) const;
    const hw::CmosImage& cmos() const { return m_cmos; }
    bool settingChanged() const { return m_bSettingChanged; }
    bool portAccessEnabled() const { return m_portAccess; }
    int timerId() const { return m_timerId; }
    // The readings of the last ten minutes, fed by every tick.
    const settings::ReadoutHistory& history() const { return m_history; }
    // The history window once it has been opened.
    CHistoryWnd* historyWnd() const { return m_historyWnd; }
    // BIOS changes made in the window and not yet confirmed by the board service, as
    // "key", "value" of `tarvoctl set`, in the order first made.
    const std::vector<std::pair<std::string, std::string>>& unsavedChanges() const {
        return m_unsaved;
    }
    // View, "Hardware Monitor History" (Ctrl+H).
    QAction* historyAction() const { return historyAction_; }

    // Opens the history window, or brings it back where the user left it.
    void OpenHistory();

    hw::CmosImage m_cmos{};
    hw::CmosImage m_cmosOnChip{};  // what the chip holds as far as this window knows
    bool m_bSettingChanged = false;

    // The handle of every tree item, by TreeItem; null until the tree is built.
    std::array<QTreeWidgetItem*, settings::kTreeItemCount> m_hItems{};

    QString m_strLine1;
    QString m_strLine2;
    QString m_strLine3;

protected:
    void OnInitDialog();
    void DoDataExchange(bool saveAndValidate);
    bool UpdateData(bool saveAndValidate = true);
    void OnDestroy();

    void OnOK();
    void OnTimer(int timerId);
    void OnSelchangedTree();
    // A popup menu was asked for; it opens at `at` (global coordinates).
    void OnRclickTree(const QPoint& at);
    // A double-click on one of the readings opens the history window; elsewhere the tree keeps
    // its own handling.
    void OnDblclkTree(QTreeWidgetItem* item);
    void OnPaint(QPaintEvent* event);

    void OnFileSave(int command);
    // Writes back what changed since the last confirmed write-back; true once the board has it.
    bool SaveCmos();
    void OnFileExit(int command);
    void OnAbout(int command);
    void OnBiosSetting(int command);
    void OnVgaClockMore(int command);
    void OnCpuClockPreset(int command);
    void OnCpuClockMore(int command);
    void OnVoltageFan(int command);

    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    // After a menu of the bar closed with none following it: the keys go back to the tree.
    void LeaveMenuBar();
    void EnablePortAccess();
    // The fault that stopped accesses reaching the board, the first time it is seen (the
    // caller tells the user): port access ends there.
    std::optional<std::string> TakeNewFault();
    void EndPortAccessAtFault();
    void WarnOfFault(const std::string& fault);
    // The fault a tick found, told once the tick is over.
    void WarnOfPendingFault();
    void BuildSettingsTree();
    void SetCaption(settings::TreeItem item, const std::string& caption);
    // Caption of the selected item; the empty text with no selection.
    std::string SelectedCaption() const;
    void ApplyCpuClockTarget(int target, bool storeInCmos);
    void ShowMessage(const QString& caption, const QString& text);

    // The board service's side.
    using NamedChanges = std::vector<std::pair<std::string, std::string>>;
    void StartWithService();
    void OnServiceReadout(const std::optional<settings::ReadoutValues>& values);
    void OnServiceLost(const std::string& why);
    // Reads fan control's state, at the start and each time the service says it changed: one
    // read at a time, and one more when it changed again meanwhile.
    void ReadFanControl();
    // The state as read, in the history window: nothing of it without one.
    void ShowFanControl();
    // A live change, sent at once; a refusal or failure is told in a message box.
    void SendLiveChange(const NamedChanges& change);
    // A BIOS change kept until the next save.
    void KeepBiosChange(const std::string& key, const std::string& value);
    // Sends the kept BIOS changes as one Set; `done(saved, reason)` once answered. At most one
    // save is under way: another one waits for it.
    void SaveThroughService(std::function<void(bool saved, const std::string& reason)> done);
    // The service's answer to a save: what it confirmed leaves the kept changes.
    void TakeSaveAnswer(const NamedChanges& sent, const client::Answer<settings::ApplyOutcome>& a,
                        std::string& reason);

    hw::PortIo* m_io = nullptr;  // the board's ports, or null through the board service
    ServiceLink* m_service = nullptr;
    NamedChanges m_unsaved;
    bool m_saveUnderWay = false;
    std::vector<std::function<void(bool, const std::string&)>> m_saveQueue;
    std::string m_serviceLost;  // why the board service can no longer be reached, once it is so
    std::optional<settings::ReadoutValues> m_lastReadout;
    std::optional<client::FanStatus> m_fanControl;  // as last read from the board service
    bool m_fanReadUnderWay = false;
    bool m_fanReadAgain = false;
    QMenuBar* m_menuBar = nullptr;
    QTreeWidget* m_tree = nullptr;
    std::array<QLineEdit*, 3> m_helpLines{};
    QIcon m_hIcon;
    bool m_portAccess = false;
    bool m_faultReported = false;
    std::optional<std::string> m_pendingFault;
    bool m_savedToBoard = false;      // a write-back was confirmed by the board
    bool m_changedSinceSave = false;  // the image holds a change the board has not confirmed
    bool m_destroyed = false;
    bool m_running = false;
    bool m_endRequested = false;
    QEventLoop* m_loop = nullptr;
    int m_timerId = 0;

    settings::ReadoutHistory m_history;
    CHistoryWnd* m_historyWnd = nullptr;  // a child window, made when first opened
    QAction* historyAction_ = nullptr;
};

}  // namespace tarvo::app
