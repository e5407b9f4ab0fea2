// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TARVODlg.h"

#include <QAccessible>
#include <QApplication>
#include <QDateTime>
#include <QEventLoop>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

#include "app/AboutDlg.h"
#include "app/ClockInputDlg.h"
#include "app/DialogUnits.h"
#include "app/Fonts.h"
#include "app/HistoryWnd.h"
#include "app/Icon.h"
#include "app/MessageBox.h"
#include "app/PopupMenu.h"
#include "app/ServiceLink.h"
#include "app/SettingsTree.h"
#include "app/Style.h"
#include "app/TerminationSignals.h"
#include "res/Ids.h"
#include "res/MainDialogTemplate.h"
#include "res/Menus.h"
#include "settings/BiosSettings.h"
#include "settings/CpuClock.h"
#include "settings/Readout.h"
#include "settings/VoltageFan.h"

namespace tarvo::app {

namespace tpl = res::main_dialog;
using settings::TreeItem;

namespace {

constexpr char kViewMenu[] = "View";
constexpr char kHistoryEntry[] = "Hardware Monitor &History";
// What a screen reader calls the controls that the eye knows by their place.
constexpr char kTreeName[] = "Settings";
constexpr char kHelpLineName[] = "Help, line %1";

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

}  // namespace

QPoint MinimizedIconPosition(QSize client, QSize icon) {
    // Signed division truncates toward zero, so a client narrower than the icon gives 0.
    return {(client.width() - icon.width() + 1) / 2, (client.height() - icon.height() + 1) / 2};
}

const std::vector<CTARVODlg::MessageMapEntry>& CTARVODlg::MessageMap() {
    using D = CTARVODlg;
    static const std::vector<MessageMapEntry> kMap = [] {
        std::vector<MessageMapEntry> map = {
            {res::ID_FILE_SAVE, &D::OnFileSave},
            {res::ID_FILE_EXIT, &D::OnFileExit},
            {res::ID_ABOUT, &D::OnAbout},
            {res::ID_VGA_CLOCK_MORE, &D::OnVgaClockMore},
            {res::ID_CPU_CLOCK_MORE, &D::OnCpuClockMore},
        };
        const std::pair<std::vector<int>, Handler> groups[] = {
            {settings::BiosSettingCommands(), &D::OnBiosSetting},
            {settings::CpuClockPresetCommands(), &D::OnCpuClockPreset},
            {settings::VoltageFanCommands(), &D::OnVoltageFan},
        };
        for (const auto& [commands, handler] : groups) {
            for (int command : commands) {
                map.push_back({command, handler});
            }
        }
        return map;
    }();
    return kMap;
}

CTARVODlg::CTARVODlg(hw::PortIo& io, QWidget* parent) : QDialog(parent), m_io(&io) {
    m_hIcon = TarvoIcon();
    CreateControls();
}

CTARVODlg::CTARVODlg(ServiceLink& service, QWidget* parent) : QDialog(parent), m_service(&service) {
    m_hIcon = TarvoIcon();
    CreateControls();
}

CTARVODlg::~CTARVODlg() = default;

void CTARVODlg::CreateControls() {
    setObjectName(QStringLiteral("TarvoMainWindow"));
    setWindowTitle(QString::fromUtf8(tpl::kCaption));
    setWindowFlags(kMainWindowFlags);
    const QFont font = TemplateFont(tpl::kFontFace, tpl::kFontPointSize);
    setFont(font);
    const DialogUnits du(font);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    m_menuBar = new QMenuBar(this);
    m_menuBar->setFont(QApplication::font());
    // Alt pressed and released alone does nothing, as on the GNOME desktop: F10 is the way in.
    // Qt would put the bar in a keyboard mode that this style does not show, where the arrows
    // move an unseen highlight and Enter opens "File" instead of ending the run.
    m_menuBar->setStyleSheet(QStringLiteral("QMenuBar { menubar-altkey-navigation: 0; }"));
    for (const res::PopupMenu& popup : res::MainMenuBar()) {
        QMenu* menu = m_menuBar->addMenu(QString::fromUtf8(popup.name));
        AddMenuItems(*menu, popup, [this](int command) {
            // The command runs after the menu has closed.
            QMetaObject::invokeMethod(
                this, [this, command] { OnCommand(command); }, Qt::QueuedConnection);
        });
    }
    // The history window's way in from the keyboard (the double-click on a reading is the
    // mouse's), before the About menu, which stays last.
    auto* view = new QMenu(QString::fromUtf8(kViewMenu), m_menuBar);
    historyAction_ = view->addAction(QString::fromUtf8(kHistoryEntry));
    historyAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    connect(historyAction_, &QAction::triggered, this, &CTARVODlg::OpenHistory);
    m_menuBar->insertMenu(m_menuBar->actions().back(), view);
    layout->setMenuBar(m_menuBar);
    // Esc in a menu of the bar leaves the bar too, as on the Linux desktops; Qt would keep the
    // bar's keyboard mode, unseen, with the arrows moving through it.
    for (QAction* title : m_menuBar->actions()) {
        if (QMenu* menu = title->menu()) {
            connect(menu, &QMenu::aboutToHide, this, [this] {
                QMetaObject::invokeMethod(
                    this, [this] { LeaveMenuBar(); }, Qt::QueuedConnection);
            });
        }
    }

    auto* client = new QWidget(this);
    client->setFixedSize(du.x(tpl::kWidth), du.y(tpl::kHeight));
    layout->addWidget(client);

    auto* tree = new SettingsTree(client);
    m_tree = tree;
    m_tree->setObjectName(QStringLiteral("tree%1").arg(tpl::kTree.id));
    m_tree->setGeometry(du.rect(tpl::kTree.x, tpl::kTree.y, tpl::kTree.cx, tpl::kTree.cy));
    // Set on the control itself: a style sheet applied to a control whose window was polished
    // early (a message box owned by it before it shows) resolves an inherited font anew, and
    // under X11 to the application's regular one.
    m_tree->setFont(font);
    m_tree->setColumnCount(1);
    // Hidden, but a reader still announces the column: by its name, not as "1".
    m_tree->setHeaderLabels({QString::fromUtf8(kTreeName)});
    m_tree->setHeaderHidden(true);
    m_tree->setAccessibleName(QString::fromUtf8(kTreeName));
    m_tree->setRootIsDecorated(true);
    m_tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_tree->viewport()->installEventFilter(this);
    connect(m_tree, &QTreeWidget::itemSelectionChanged, this, &CTARVODlg::OnSelchangedTree);
    connect(tree, &SettingsTree::contextMenuAt, this, &CTARVODlg::OnRclickTree);
    connect(m_tree, &QTreeWidget::itemDoubleClicked, this, &CTARVODlg::OnDblclkTree);

    for (std::size_t i = 0; i < m_helpLines.size(); ++i) {
        const auto& r = tpl::kHelpLines[i];
        auto* line = new QLineEdit(client);
        line->setObjectName(QStringLiteral("line%1").arg(r.id));
        line->setGeometry(du.rect(r.x, r.y, r.cx, r.cy));
        line->setFont(font);
        line->setReadOnly(true);
        line->setFrame(false);
        line->setFocusPolicy(Qt::StrongFocus);
        line->setAccessibleName(QString::fromUtf8(kHelpLineName).arg(i + 1));
        m_helpLines[i] = line;
    }
}

QTreeWidgetItem* CTARVODlg::handle(TreeItem item) const {
    return m_hItems[static_cast<std::size_t>(item)];
}

int CTARVODlg::DoModal() {
    OnInitDialog();
    int result = QDialog::Rejected;
    if (!m_endRequested && !EndOfRunRequested()) {
        // Not QDialog::exec(), which would publish the window as a modal dialog, transient for
        // a hidden leader window and so without a taskbar entry. The loop is the same; done()
        // ends it.
        setResult(QDialog::Rejected);
        show();
        QEventLoop loop;
        m_loop = &loop;
        m_running = true;
        loop.exec(QEventLoop::DialogExec);
        m_running = false;
        m_loop = nullptr;
        result = this->result();
    }
    OnDestroy();
    ClearEndOfRunRequest();
    return result;
}

void CTARVODlg::done(int result) {
    QDialog::done(result);
    if (m_loop != nullptr) {
        m_loop->exit();
    }
}

void CTARVODlg::OnInitDialog() {
    UpdateData(false);
    m_bSettingChanged = false;
    if (m_service != nullptr) {
        StartWithService();  // the readouts come from the service, once a second
    } else {
        EnablePortAccess();
        hw::ReadCmosImage(*m_io, m_cmos);
    }
    m_cmosOnChip = m_cmos;
    // X11 and Wayland give an application no system menu of its own window, so the About entry
    // (string 101) has nowhere to go; the About menu item is the way in.
    setWindowIcon(m_hIcon);
    SetTreeColours(*m_tree);
    BuildSettingsTree();
    if (QTreeWidgetItem* first = handle(TreeItem::kFirstGroup)) {
        m_tree->setCurrentItem(first);
    }
    if (m_service == nullptr) {
        m_timerId = startTimer(res::kReadoutPeriodMs);
    }
    m_tree->setFocus();
}

void CTARVODlg::DoDataExchange(bool saveAndValidate) {
    QString* const strings[] = {&m_strLine1, &m_strLine2, &m_strLine3};
    for (std::size_t i = 0; i < m_helpLines.size(); ++i) {
        if (saveAndValidate) {
            *strings[i] = m_helpLines[i]->text();
        } else {
            m_helpLines[i]->setText(*strings[i]);
            m_helpLines[i]->setCursorPosition(0);
        }
    }
}

bool CTARVODlg::UpdateData(bool saveAndValidate) {
    DoDataExchange(saveAndValidate);
    return true;
}

void CTARVODlg::EnablePortAccess() {
    const hw::EnableResult result = m_io->EnablePortAccess();
    m_portAccess = result.ok;
    // A refusal, or a partial grant that leaves some functions off, gets the same warning.
    if (!result.ok || !result.reason.empty()) {
        MessageBoxOk(this, QString::fromUtf8(tpl::kPortWarningCaption),
                     QString::fromUtf8(tpl::kPortWarningText), QMessageBox::NoIcon,
                     Text(result.reason));
    }
}

void CTARVODlg::BuildSettingsTree() {
    m_tree->clear();
    m_hItems.fill(nullptr);
    for (const settings::TreeNode& node : settings::BuildSettingsTree(m_cmos)) {
        QTreeWidgetItem* parent = node.root ? m_tree->invisibleRootItem() : handle(node.parent);
        if (parent == nullptr) {
            continue;
        }
        m_hItems[static_cast<std::size_t>(node.item)] =
            new QTreeWidgetItem(parent, QStringList{Text(node.caption)});
    }
}

void CTARVODlg::SetCaption(TreeItem item, const std::string& caption) {
    QTreeWidgetItem* h = handle(item);
    if (h == nullptr) {
        return;
    }
    const QString text = Text(caption);
    const bool changed = h->text(0) != text;
    h->setText(0, text);
    // A reader hears a new reading only for the item it is on, and only when it changed: seven
    // captions rewritten every second would drown everything else.
    if (changed && h == m_tree->currentItem() && QAccessible::isActive()) {
        if (QAccessibleInterface* tree = QAccessible::queryAccessibleInterface(m_tree)) {
            if (QAccessibleInterface* focused = tree->focusChild()) {
                QAccessibleEvent event(focused, QAccessible::NameChanged);
                QAccessible::updateAccessibility(&event);
            }
        }
    }
}

void CTARVODlg::OnDestroy() {
    if (m_destroyed) {
        return;
    }
    m_destroyed = true;
    WarnOfPendingFault();  // a run that ended before a tick's warning got its turn
    bool saved = false;
    std::string reason;  // why the board service did not save
    if (m_service != nullptr) {
        // Answered from the event loop, which goes on meanwhile (the service's polkit may ask
        // for a password); the window has closed already.
        auto answer = std::make_shared<std::optional<std::pair<bool, std::string>>>();
        SaveThroughService([answer](bool ok, const std::string& why) { *answer = {ok, why}; });
        m_service->WaitFor([answer] { return answer->has_value(); });
        saved = *answer && (*answer)->first;
        reason = *answer ? (*answer)->second : "the board service did not answer";
    } else {
        saved = SaveCmos();
    }
    if (const std::optional<std::string> fault = TakeNewFault()) {
        WarnOfFault(*fault);
    }
    // What the user is told must match what the board holds: a change that never reached it
    // (also a typed CPU clock target, which sets no change flag) is reported as not saved, and
    // one that an earlier File, Save wrote is not, whatever became of port access since.
    const bool unsaved = !saved && m_changedSinceSave;
    if (unsaved && m_service != nullptr) {
        // The service's own reason: refused, or what went wrong on the way.
        MessageBoxOk(this, QString::fromUtf8(tpl::kRestartCaption),
                     QString::fromUtf8(tpl::kSaveFailedText), QMessageBox::NoIcon, Text(reason));
    } else if (unsaved || m_bSettingChanged) {
        const bool onBoard = !unsaved && (saved || m_savedToBoard);
        ShowMessage(QString::fromUtf8(tpl::kRestartCaption),
                    QString::fromUtf8(onBoard ? tpl::kRestartText : tpl::kNotSavedText));
    }
}

void CTARVODlg::ShowMessage(const QString& caption, const QString& text) {
    MessageBoxOk(this, caption, text);
}

bool CTARVODlg::OnCommand(int command) {
    if (EndOfRunRequested()) {
        return false;
    }
    for (const MessageMapEntry& entry : MessageMap()) {
        if (entry.command == command) {
            (this->*entry.handler)(command);
            return true;
        }
    }
    return false;
}

void CTARVODlg::OnSysCommand(int command) {
    if ((command & 0xFFF0) == res::IDM_ABOUTBOX) {
        OnAbout(command);
    }
}

void CTARVODlg::EndRunFromOutside() {
    // From here on no message box waits and every dialog ends as cancelled, also those that a
    // handler still on the stack would open or go back to once its nested loop returns.
    RequestEndOfRun();
    // Innermost first: popup menus, then nested modal windows, then the main run.
    for (int guard = 0; guard < 32; ++guard) {
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->close();
            continue;
        }
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || modal == this) {
            break;
        }
        if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
    }
    if (m_running) {
        reject();
    } else {
        m_endRequested = true;
    }
}

void CTARVODlg::LeaveMenuBar() {
    // Another menu of the bar open (the arrows moved on) keeps it.
    if (QApplication::activePopupWidget() == nullptr && focusWidget() == m_menuBar) {
        m_tree->setFocus(Qt::MenuBarFocusReason);
    }
}

void CTARVODlg::OnOK() {
    if (UpdateData(true)) {
        accept();
    }
}

void CTARVODlg::keyPressEvent(QKeyEvent* event) {
    // No default push button: Enter sends OK, as Exit does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        OnOK();
        return;
    }
    // F10 opens the menu bar's first menu, as on the Linux desktops; the arrows go on from
    // there and Esc leaves it.
    if (event->key() == Qt::Key_F10 && event->modifiers() == Qt::NoModifier &&
        !m_menuBar->actions().isEmpty()) {
        m_menuBar->setActiveAction(m_menuBar->actions().front());
        return;
    }
    QDialog::keyPressEvent(event);
}

void CTARVODlg::timerEvent(QTimerEvent* event) {
    OnTimer(event->timerId());
    QDialog::timerEvent(event);
}

void CTARVODlg::OnTimer(int /*timerId*/) {
    if (m_io == nullptr) {
        return;  // the board service's readouts arrive on their own
    }
    const settings::ReadoutValues values = settings::RunReadoutTick(
        *m_io, [this](TreeItem item, const std::string& caption) { SetCaption(item, caption); });
    // The tree shows what the registers yield, whatever it is; the history keeps only readings
    // from a driven bus, so that the undriven bus of a lost board never passes for data.
    const std::optional<std::string> fault = TakeNewFault();
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (m_portAccess) {
        m_history.Add(now, values);
    } else {
        m_history.AddGap(now);
    }
    if (m_historyWnd) {
        m_historyWnd->Refresh();
    }
    if (fault) {
        // After the tick, not inside it: the timer does not tick again while its own handler
        // waits in a message box, and the history would miss those seconds.
        m_pendingFault = *fault;
        QMetaObject::invokeMethod(this, &CTARVODlg::WarnOfPendingFault, Qt::QueuedConnection);
    }
}

std::optional<std::string> CTARVODlg::TakeNewFault() {
    if (m_faultReported || !m_portAccess || m_io == nullptr) {
        return std::nullopt;
    }
    std::string fault = m_io->Fault();
    if (fault.empty()) {
        return std::nullopt;
    }
    EndPortAccessAtFault();
    return fault;
}

void CTARVODlg::EndPortAccessAtFault() {
    // From here on nothing reaches the board: a later write-back must not claim success.
    m_portAccess = false;
    m_faultReported = true;
}

void CTARVODlg::WarnOfPendingFault() {
    if (m_pendingFault) {
        const std::string fault = *m_pendingFault;
        m_pendingFault.reset();
        WarnOfFault(fault);
    }
}

void CTARVODlg::WarnOfFault(const std::string& fault) {
    MessageBoxOk(this, QString::fromUtf8(tpl::kPortWarningCaption), Text(fault));
}

std::string CTARVODlg::SelectedCaption() const {
    const QList<QTreeWidgetItem*> selected = m_tree->selectedItems();
    return selected.isEmpty() ? std::string() : selected.front()->text(0).toStdString();
}

void CTARVODlg::OnSelchangedTree() {
    const std::string caption = SelectedCaption();
    const settings::HelpLines lines = settings::HelpLinesFor(caption);
    m_strLine1 = Text(lines.line1);
    m_strLine2 = Text(lines.line2);
    m_strLine3 = Text(lines.line3);
    UpdateData(false);
    // The help lines, which the eye finds below the tree, as the selected item's description.
    if (QTreeWidgetItem* selected = m_tree->currentItem()) {
        QStringList help;
        for (const QString* line : {&m_strLine1, &m_strLine2, &m_strLine3}) {
            if (!line->isEmpty()) {
                help << *line;
            }
        }
        selected->setData(0, Qt::AccessibleDescriptionRole, help.join(QLatin1Char(' ')));
    }
}

void CTARVODlg::OnRclickTree(const QPoint& at) {
    // The selected item decides, not the item under the pointer.
    const std::string caption = SelectedCaption();
    const res::PopupMenu* popup = res::FindPopupMenu(settings::PopupMenuFor(caption));
    if (popup == nullptr) {
        return;
    }
    int chosen = 0;
    {
        QMenu menu(this);
        AddMenuItems(menu, *popup, [&chosen](int command) { chosen = command; });
        menu.exec(at);
    }
    if (chosen != 0) {
        OnCommand(chosen);
    }
}

void CTARVODlg::OnDblclkTree(QTreeWidgetItem* item) {
    if (item == nullptr ||
        std::none_of(settings::kReadings.begin(), settings::kReadings.end(),
                     [&](const settings::Reading& r) { return handle(r.item) == item; })) {
        return;
    }
    OpenHistory();
}

void CTARVODlg::OpenHistory() {
    if (EndOfRunRequested()) {
        return;
    }
    if (!m_historyWnd) {
        m_historyWnd = new CHistoryWnd(m_history, this);
        ShowFanControl();
    }
    m_historyWnd->Open();
}

bool CTARVODlg::eventFilter(QObject* watched, QEvent* event) {
    // A right click must not move the selection; the context-menu request still arrives.
    if (watched == m_tree->viewport()) {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonRelease:
            case QEvent::MouseButtonDblClick:
                if (static_cast<QMouseEvent*>(event)->button() == Qt::RightButton) {
                    return true;
                }
                break;
            default:
                break;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void CTARVODlg::paintEvent(QPaintEvent* event) {
    OnPaint(event);
}

void CTARVODlg::OnPaint(QPaintEvent* event) {
    if (isMinimized()) {
        QPainter painter(this);
        const int side = style()->pixelMetric(QStyle::PM_LargeIconSize);
        const QPoint at = MinimizedIconPosition(rect().size(), QSize(side, side));
        m_hIcon.paint(&painter, QRect(at, QSize(side, side)));
        return;
    }
    QDialog::paintEvent(event);
}

void CTARVODlg::OnFileSave(int /*command*/) {
    if (m_service != nullptr) {
        SaveThroughService([this](bool saved, const std::string& reason) {
            if (!saved) {
                // Not inside the client's dispatch: the box runs a loop of its own.
                QMetaObject::invokeMethod(
                    this,
                    [this, reason] {
                        MessageBoxOk(this, QString::fromUtf8(tpl::kRestartCaption),
                                     QString::fromUtf8(tpl::kSaveFailedText), QMessageBox::NoIcon,
                                     Text(reason));
                    },
                    Qt::QueuedConnection);
            }
        });
        return;
    }
    if (SaveCmos()) {
        return;
    }
    // Nothing reached the chip: say so now, not only when the window closes. A fault found
    // here is that message's reason, so it is not told twice.
    const std::string fault = m_io->Fault();
    if (!fault.empty()) {
        EndPortAccessAtFault();
    }
    MessageBoxOk(this, QString::fromUtf8(tpl::kRestartCaption),
                 QString::fromUtf8(tpl::kSaveFailedText), QMessageBox::NoIcon,
                 fault.empty() ? QString::fromUtf8(tpl::kNoAccessReason) : Text(fault));
}

bool CTARVODlg::SaveCmos() {
    hw::WriteCmosChanges(*m_io, m_cmos, m_cmosOnChip);
    // Saved only once the board is known to have executed every write; a lost board leaves
    // the fault that the caller reports with the not-saved message.
    const bool confirmed = m_io->Confirm();
    if (!confirmed || !m_portAccess) {
        return false;
    }
    m_cmosOnChip = m_cmos;
    m_savedToBoard = true;
    m_changedSinceSave = false;
    return true;
}

void CTARVODlg::OnFileExit(int /*command*/) {
    OnOK();
}

void CTARVODlg::OnAbout(int /*command*/) {
    CAboutDlg dlg(this);
    dlg.DoModal();
}

void CTARVODlg::OnBiosSetting(int command) {
    if (const auto update = settings::ApplyBiosSetting(command, m_cmos)) {
        SetCaption(update->item, update->caption);
    }
    if (m_service != nullptr) {
        for (const settings::CommandName& name : settings::BiosCommandNames()) {
            if (name.command == command) {
                KeepBiosChange(std::string(name.key), name.value);
            }
        }
    }
    m_bSettingChanged = true;
    m_changedSinceSave = true;
}

void CTARVODlg::OnVgaClockMore(int /*command*/) {
    CClockInputDlg dlg(this);
    dlg.m_nValue = settings::VgaClockStartValue(m_cmos);
    dlg.m_strPrompt = QString::fromUtf8(tpl::kVgaClockPrompt);
    if (dlg.DoModal() == res::IDOK) {
        settings::StoreVgaClock(m_cmos, dlg.m_nValue);
        if (m_service != nullptr) {
            KeepBiosChange(std::string(settings::kVgaClockKey), std::to_string(dlg.m_nValue));
        }
        m_bSettingChanged = true;
        m_changedSinceSave = true;
    }
}

void CTARVODlg::OnCpuClockPreset(int command) {
    if (const auto target = settings::CpuClockPresetTarget(command)) {
        ApplyCpuClockTarget(*target, false);
    }
}

void CTARVODlg::OnCpuClockMore(int /*command*/) {
    CClockInputDlg dlg(this);
    if (m_io != nullptr) {
        dlg.m_nValue = settings::CpuClockStartValue(*m_io);
    } else {
        // The service's last readout: the clock as the tree shows it (a readout now, before
        // the first one came).
        if (!m_lastReadout) {
            m_lastReadout = m_service->blocking().Readings().value;
            m_service->Rearm();
        }
        const auto clock =
            std::ranges::find(settings::kReadings, TreeItem::kCpuClock, &settings::Reading::item);
        dlg.m_nValue =
            m_lastReadout
                ? (*m_lastReadout)[static_cast<std::size_t>(clock - settings::kReadings.begin())]
                : 0;
    }
    dlg.m_strPrompt = QString::fromUtf8(tpl::kCpuClockPrompt);
    if (dlg.DoModal() == res::IDOK) {
        ApplyCpuClockTarget(dlg.m_nValue, true);
    }
}

void CTARVODlg::ApplyCpuClockTarget(int target, bool storeInCmos) {
    if (m_service != nullptr) {
        if (settings::FindPllSetting(target) == 0) {
            ShowMessage(QString::fromUtf8(tpl::kRestartCaption),
                        QString::fromUtf8(tpl::kNoClockSettingText).arg(target));
            return;
        }
        // The service's one CPU clock key sets the clock and records the target in CMOS.
        SendLiveChange({{std::string(settings::kCpuClockKey), std::to_string(target)}});
        settings::StoreCpuClockTarget(m_cmos, target);
        return;
    }
    const bool found = storeInCmos ? settings::SetCpuClockTarget(*m_io, m_cmos, target)
                                   : settings::SetCpuClock(*m_io, target);
    if (!found) {
        ShowMessage(QString::fromUtf8(tpl::kRestartCaption),
                    QString::fromUtf8(tpl::kNoClockSettingText).arg(target));
    } else if (storeInCmos) {
        m_changedSinceSave = true;  // the target's record waits for the write-back
    }
}

void CTARVODlg::OnVoltageFan(int command) {
    if (m_service != nullptr) {
        for (const settings::CommandName& name : settings::VoltageFanCommandNames()) {
            if (name.command == command) {
                SendLiveChange({{std::string(name.key), name.value}});
            }
        }
        return;
    }
    settings::RunVoltageFanCommand(command, *m_io);
}

}  // namespace tarvo::app
