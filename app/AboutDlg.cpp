// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/AboutDlg.h"

#include <QKeyEvent>
#include <QLabel>

#include "app/DialogUnits.h"
#include "app/Icon.h"
#include "app/Style.h"
#include "app/TerminationSignals.h"
#include "res/AboutDialogTemplate.h"
#include "res/Ids.h"

namespace tarvo::app {

namespace tpl = res::about_dialog;

namespace {

// What a screen reader calls the picture.
constexpr char kIconName[] = "TARVO icon";

QRect ToPixels(const DialogUnits& units, const tpl::StaticTemplate& s) {
    return units.rect(s.x, s.y, s.cx, s.cy);
}

}  // namespace

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent, kDialogWindowFlags) {
    setWindowTitle(QString::fromUtf8(tpl::kCaption));
    QFont font(QString::fromUtf8(tpl::kFontFace));
    font.setPointSize(tpl::kFontPoints);
    setFont(font);

    // Measured from the font set just above, so the font has to come first: the window size and
    // both label rectangles are multiples of its letter width and height.
    const DialogUnits units(this->font());
    setFixedSize(units.x(tpl::kWidth), units.y(tpl::kHeight));

    // The picture fills the largest square of the control, from its top-left corner.
    auto* icon = new QLabel(this);
    icon->setGeometry(ToPixels(units, tpl::kIcon));
    const int side = std::min(icon->width(), icon->height());
    icon->setPixmap(TarvoIcon().pixmap(side, side));
    icon->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    icon->setAccessibleName(QString::fromUtf8(kIconName));

    auto* version = new QLabel(QString::fromUtf8(tpl::kVersionText), this);
    version->setGeometry(ToPixels(units, tpl::kVersion));
    version->setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

CAboutDlg::~CAboutDlg() = default;

// Once the end of the run is requested this returns the cancel code without opening the box.
// Otherwise it blocks in exec(), which returns the code that accept() or reject() hands to done().
int CAboutDlg::DoModal() {
    if (EndOfRunRequested()) {
        return res::IDCANCEL;
    }
    return exec();
}

void CAboutDlg::accept() {
    done(res::IDOK);
}

// QDialog routes both Esc and closing the window here, so one override gives both the same result
// code.
void CAboutDlg::reject() {
    done(res::IDCANCEL);
}

void CAboutDlg::keyPressEvent(QKeyEvent* event) {
    // The Enter key of the number pad arrives with KeypadModifier set, so that modifier alone must
    // pass too. Enter with Shift, Ctrl or Alt, and other keys such as Esc, go on to QDialog.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
    }
    QDialog::keyPressEvent(event);
}

}  // namespace tarvo::app
