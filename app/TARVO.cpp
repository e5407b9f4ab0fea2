// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/TARVO.h"

#include <QApplication>

#include "app/ServiceLink.h"
#include "app/Style.h"
#include "app/TARVODlg.h"
#include "hw/PortIo.h"

namespace tarvo::app {

// Runs the main window on the board service when one was given, else on direct port access, and
// returns once its modal loop has ended.
bool CTARVOApp::InitInstance() {
    if (auto* app = qobject_cast<QApplication*>(QCoreApplication::instance())) {
        SetDialogColours(*app);
    }
    if (m_service) {
        // Declared before `dlg`, which keeps a pointer to it, and so destroyed after it.
        ServiceLink link(std::move(m_service));
        CTARVODlg dlg(link);
        m_pMainWnd = &dlg;
        dlg.DoModal();
        // Cleared while `dlg` still exists, so the termination handler never finds a dangling
        // pointer.
        m_pMainWnd = nullptr;
        return false;
    }
    hw::PortIo io(*m_backend);
    CTARVODlg dlg(io);
    m_pMainWnd = &dlg;
    dlg.DoModal();
    m_pMainWnd = nullptr;
    return false;
}

}  // namespace tarvo::app
