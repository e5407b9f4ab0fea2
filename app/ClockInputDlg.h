// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

#include "hw/ClockWord.h"

class QLineEdit;

namespace tarvo::app {

// Asks for one whole number, a clock in MHz, under a one-line prompt (template 132). The caller
// sets m_nValue and m_strPrompt, runs DoModal and reads m_nValue only after res::IDOK; a value
// read then always lies in kMinValue..kMaxValue.
class CClockInputDlg : public QDialog {
    Q_OBJECT

public:
    explicit CClockInputDlg(QWidget* parent = nullptr);
    ~CClockInputDlg() override;

    QString m_strPrompt;  // prompt line (control 1003), exchanged as text
    int m_nValue = 0;     // number box (control 1002), exchanged as a signed decimal integer

    // Runs the dialog; res::IDOK or res::IDCANCEL.
    int DoModal();
    // Control contents -> members when saveAndValidate, else members -> controls. Saving fails,
    // with a message and the focus back in the number box, when that box holds no integer.
    bool UpdateData(bool saveAndValidate = true);

    // The control with this template id, nullptr for none.
    QWidget* GetDlgItem(int id) const;

    // The numbers the dialog lets through; any other number becomes kResetValue.
    static constexpr int kMinValue = hw::kClockTargetMinMhz;
    static constexpr int kMaxValue = hw::kClockTargetMaxMhz;
    static constexpr int kResetValue = hw::kClockTargetMinMhz;

    // What the integer exchange reads: blanks, an optional sign, decimal digits, blanks, and
    // the whole within 32 bits.
    static std::optional<int> ParseInteger(const QString& text);

public slots:
    // OK: the exchange and the range check; the dialog ends only with a number in range.
    void accept() override;
    // Cancel, Esc and the close box: reads nothing, but a number box that is losing the focus
    // still gets its range check first. On a termination signal: no check.
    void reject() override;
    // Ends the dialog; always with res::IDCANCEL once a termination signal has come.
    void done(int result) override;

protected:
    virtual bool OnInitDialog();
    virtual bool DoDataExchange(bool saveAndValidate);
    // The number box lost the focus: read it, and bring an out-of-range number back to
    // kResetValue with a message.
    void OnKillfocusValue();

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void RunQueuedKillfocus();
    void RunKillfocusCheck();
    void ResetOutOfRangeValue();

    std::vector<std::pair<int, QWidget*>> m_controls;  // template order
    QLineEdit* m_value = nullptr;
    QLineEdit* m_prompt = nullptr;
    // A focus-out check waits in the event queue.
    bool m_killfocusQueued = false;
    // A check or the OK exchange is running, possibly inside a message box's loop.
    bool m_busy = false;
};

}  // namespace tarvo::app
