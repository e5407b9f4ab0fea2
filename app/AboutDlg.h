// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDialog>

class QKeyEvent;

namespace tarvo::app {

// The About box (template 100): the program's icon and its name and version line. It holds no
// state; Enter ends it with res::IDOK, Esc and the close box with res::IDCANCEL.
class CAboutDlg : public QDialog {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    int DoModal();

public slots:
    void accept() override;
    void reject() override;

protected:
    // The box has no buttons, so Enter needs a handler of its own to end it with OK.
    void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace tarvo::app
