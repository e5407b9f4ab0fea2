// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

#include "client/ServiceClient.h"
#include "hw/PortBackend.h"

namespace tarvo::app {

class CTARVODlg;

// The application object: sets the dialog colours and runs the main window modally.
class CTARVOApp {
public:
    explicit CTARVOApp(hw::PortBackend& backend) : m_backend(&backend) {}
    // Through the board service: the window never opens the board itself.
    explicit CTARVOApp(std::unique_ptr<client::ServiceClient> service)
        : m_service(std::move(service)) {}

    // Returns false: the program ends when the main window has closed.
    bool InitInstance();

    // The main window while its run lasts, else nullptr.
    CTARVODlg* m_pMainWnd = nullptr;

private:
    hw::PortBackend* m_backend = nullptr;
    std::unique_ptr<client::ServiceClient> m_service;
};

}  // namespace tarvo::app
