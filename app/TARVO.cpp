// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TARVO.h"

#include <QApplication>

#include "app/Style.h"
#include "app/TARVODlg.h"
#include "hw/PortIo.h"

namespace tarvo::app {

bool CTARVOApp::InitInstance() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        SetDialogColours(*app);
    }
    hw::PortIo io(m_backend);
    CTARVODlg dlg(io);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

}  // namespace tarvo::app
