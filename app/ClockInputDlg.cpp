// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/ClockInputDlg.h"

#include <QEvent>
#include <QFocusEvent>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScopedValueRollback>
#include <limits>

#include "app/DialogUnits.h"
#include "app/Fonts.h"
#include "app/MessageBox.h"
#include "app/Style.h"
#include "app/TerminationSignals.h"
#include "res/Ids.h"
#include "res/InputDialogTemplate.h"

namespace tarvo::app {

namespace tpl = res::input_dialog;

namespace {

void ShowMessage(QWidget* owner, QMessageBox::Icon icon, const char* caption, const char* text) {
    MessageBoxOk(owner, QString::fromUtf8(caption), QString::fromUtf8(text), icon);
}

bool InRange(int value) {
    return value >= CClockInputDlg::kMinValue && value <= CClockInputDlg::kMaxValue;
}

bool IsBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

// A typed character that a digits-only box refuses. Control characters (Backspace, Return) and
// shortcuts pass, so text can still be deleted and pasted; some platforms report Ctrl+V with
// the text "v", hence the look at the modifiers.
bool RefusedText(const QString& text, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    if (modifiers & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
        return false;
    }
    for (const QChar c : text) {
        if (c.isPrint() && (c < u'0' || c > u'9')) {
            return true;
        }
    }
    return false;
}

}  // namespace

CClockInputDlg::CClockInputDlg(QWidget* parent) : QDialog(parent, kDialogWindowFlags) {
    setWindowTitle(QString::fromUtf8(tpl::kCaption));
    setFont(TemplateFont(tpl::kFontFace, tpl::kFontPoints));
    CreateControls();
}

CClockInputDlg::~CClockInputDlg() = default;

void CClockInputDlg::CreateControls() {
    const DialogUnits units(font());
    setFixedSize(units.x(tpl::kWidth), units.y(tpl::kHeight));

    // Created in template order, so Qt's focus chain is the template's tab order.
    for (const tpl::ControlTemplate& c : tpl::kControls) {
        QWidget* widget = nullptr;
        if (c.kind == tpl::ControlKind::kPushButton) {
            auto* button = new QPushButton(QString::fromUtf8(c.text), this);
            button->setDefault((c.style & tpl::kDefaultButton) != 0);
            connect(button, &QPushButton::clicked, this,
                    c.id == res::IDOK ? &CClockInputDlg::accept : &CClockInputDlg::reject);
            widget = button;
        } else {
            auto* edit = new QLineEdit(QString::fromUtf8(c.text), this);
            edit->setFrame((c.style & tpl::kBorder) != 0);
            edit->setReadOnly((c.style & tpl::kReadOnly) != 0);
            if ((c.style & tpl::kDigitsOnly) != 0) {
                edit->installEventFilter(this);
            }
            widget = edit;
        }
        widget->setFocusPolicy((c.style & tpl::kTabStop) != 0 ? Qt::StrongFocus : Qt::ClickFocus);
        widget->setGeometry(units.rect(c.x, c.y, c.cx, c.cy));
        m_controls.emplace_back(c.id, widget);
    }
    m_value = qobject_cast<QLineEdit*>(GetDlgItem(res::IDC_VALUE));
    m_prompt = qobject_cast<QLineEdit*>(GetDlgItem(res::IDC_PROMPT));
}

QWidget* CClockInputDlg::GetDlgItem(int id) const {
    for (const auto& [controlId, widget] : m_controls) {
        if (controlId == id) {
            return widget;
        }
    }
    return nullptr;
}

int CClockInputDlg::DoModal() {
    if (EndOfRunRequested()) {
        return res::IDCANCEL;  // as if the dialog could not be created
    }
    if (OnInitDialog()) {
        // The first control with a tab stop, the OK button, starts with the focus.
        for (const auto& [id, widget] : m_controls) {
            if (widget->focusPolicy() & Qt::TabFocus) {
                widget->setFocus(Qt::TabFocusReason);
                break;
            }
        }
    }
    return exec();
}

bool CClockInputDlg::OnInitDialog() {
    UpdateData(false);
    return true;
}

bool CClockInputDlg::UpdateData(bool saveAndValidate) {
    return DoDataExchange(saveAndValidate);
}

bool CClockInputDlg::DoDataExchange(bool saveAndValidate) {
    if (!saveAndValidate) {
        m_prompt->setText(m_strPrompt);
        m_prompt->setCursorPosition(0);
        // The prompt line reads as the number box's label; a reader hears it with the box, and
        // on the line itself as the line's name.
        m_value->setAccessibleName(m_strPrompt);
        m_prompt->setAccessibleName(m_strPrompt);
        m_value->setText(QString::number(m_nValue));
        m_value->setCursorPosition(0);
        return true;
    }
    m_strPrompt = m_prompt->text();
    const std::optional<int> value = ParseInteger(m_value->text());
    if (!value) {
        ShowMessage(this, QMessageBox::Warning, tpl::kNotIntegerCaption, tpl::kNotIntegerMessage);
        m_value->setFocus(Qt::OtherFocusReason);
        m_value->selectAll();
        return false;
    }
    m_nValue = *value;
    return true;
}

std::optional<int> CClockInputDlg::ParseInteger(const QString& text) {
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && IsBlank(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < n && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    const qsizetype firstDigit = i;
    // The magnitude may reach 2^31, one past the largest int, for the 32-bit minimum.
    long long magnitude = 0;
    while (i < n && text[i] >= u'0' && text[i] <= u'9') {
        magnitude = magnitude * 10 + (text[i].unicode() - u'0');
        if (magnitude > -static_cast<long long>(std::numeric_limits<int>::min())) {
            return std::nullopt;
        }
        ++i;
    }
    if (i == firstDigit) {
        return std::nullopt;
    }
    while (i < n && IsBlank(text[i])) {
        ++i;
    }
    if (i != n) {
        return std::nullopt;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<int>::max()) {
        return std::nullopt;
    }
    return static_cast<int>(value);
}

void CClockInputDlg::OnKillfocusValue() {
    UpdateData(true);
    if (InRange(m_nValue)) {
        return;
    }
    ResetOutOfRangeValue();
}

void CClockInputDlg::ResetOutOfRangeValue() {
    ShowMessage(this, QMessageBox::NoIcon, tpl::kRangeCaption, tpl::kRangeMessage);
    m_nValue = kResetValue;
    UpdateData(false);
}

bool CClockInputDlg::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_value) {
        return QDialog::eventFilter(watched, event);
    }
    switch (event->type()) {
        case QEvent::KeyPress: {
            const auto* key = static_cast<QKeyEvent*>(event);
            return RefusedText(key->text(), key->modifiers());
        }
        case QEvent::InputMethod:
            return RefusedText(static_cast<QInputMethodEvent*>(event)->commitString());
        case QEvent::FocusOut: {
            // Losing the focus to a message box or a popup, or with the whole window, is no
            // move away from the box. The check runs from the event queue, after the focus
            // change has finished, since a message box opened inside the focus change leaves
            // the window's input in a broken state under X11.
            const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
                isVisible() && !m_busy && !m_killfocusQueued) {
                m_killfocusQueued = true;
                QMetaObject::invokeMethod(this, &CClockInputDlg::RunQueuedKillfocus,
                                          Qt::QueuedConnection);
            }
            return false;
        }
        default:
            return false;
    }
}

void CClockInputDlg::RunQueuedKillfocus() {
    if (!std::exchange(m_killfocusQueued, false) || !isVisible() || m_busy || EndOfRunRequested()) {
        return;
    }
    RunKillfocusCheck();
}

void CClockInputDlg::RunKillfocusCheck() {
    const QScopedValueRollback busy(m_busy, true);
    OnKillfocusValue();
}

void CClockInputDlg::accept() {
    if (EndOfRunRequested()) {
        done(res::IDCANCEL);
        return;
    }
    if (m_busy) {
        return;
    }
    // This exchange and check cover a focus-out check still queued from a click on OK, and
    // also the Enter key, which ends a dialog before the number box sees its focus-out.
    m_killfocusQueued = false;
    const QScopedValueRollback busy(m_busy, true);
    if (!UpdateData(true)) {
        return;
    }
    if (!InRange(m_nValue)) {
        ResetOutOfRangeValue();
        return;
    }
    done(res::IDOK);
}

void CClockInputDlg::reject() {
    // On a termination signal the dialog ends at once, unchecked, even from inside its own
    // check or OK exchange (their message box has been closed under them).
    if (EndOfRunRequested()) {
        m_killfocusQueued = false;
        done(res::IDCANCEL);
        return;
    }
    if (m_busy) {
        return;
    }
    // The number box loses the focus on the way to Cancel (a click queued its check a moment
    // ago) or as the dialog closes (Esc, the close box): it is checked then as always.
    if (std::exchange(m_killfocusQueued, false) || m_value->hasFocus()) {
        RunKillfocusCheck();
    }
    done(res::IDCANCEL);
}

void CClockInputDlg::done(int result) {
    // Once the run is ending nothing the user typed may reach the caller.
    QDialog::done(EndOfRunRequested() ? res::IDCANCEL : result);
}

}  // namespace tarvo::app
