#include "app/Program.h"

#include <dlfcn.h>
#include <QApplication>
#include <QMessageBox>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/Icon.h"
#include "app/MessageBox.h"
#include "app/Style.h"
#include "app/TARVO.h"
#include "app/TARVODlg.h"
#include "app/TerminationSignals.h"
#include "res/MainDialogTemplate.h"

namespace tarvo::app {

namespace {

// The version block travels in the binary itself.
[[gnu::used, gnu::section(".tarvo_version")]] constexpr auto kVersionBlock =
    std::to_array(res::version::kBlock);

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Opens and closes an X connection without Qt, whose xcb plugin aborts the process when the
// display is unreachable. libxcb is loaded at run time: Qt's xcb plugin needs it anyway.
bool CanOpenX11Display() {
    void* lib = ::dlopen("libxcb.so.1", RTLD_LAZY | RTLD_LOCAL);
    if (lib == nullptr) {
        return true;  // let Qt decide
    }
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(::dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(::dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(::dlsym(lib, "xcb_disconnect"));
    bool ok = true;
    if (connect != nullptr && hasError != nullptr && disconnect != nullptr) {
        void* connection = connect(nullptr, nullptr);
        ok = connection != nullptr && hasError(connection) == 0;
        disconnect(connection);
    }
    ::dlclose(lib);
    return ok;
}

}  // namespace

std::optional<std::string> DisplayProblem() {
    if (Set("QT_QPA_PLATFORM")) {
        return std::nullopt;  // a platform was chosen explicitly
    }
    if (!Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        return "no display to show the window on (DISPLAY is not set); run it in a desktop "
               "session, or on a virtual display: xvfb-run scripts/run";
    }
    if (Set("DISPLAY") && !Set("WAYLAND_DISPLAY") && !CanOpenX11Display()) {
        return std::string("cannot open the display \"") + std::getenv("DISPLAY") +
               "\"; check DISPLAY and access rights (xhost/XAUTHORITY), or use a virtual "
               "display: xvfb-run scripts/run";
    }
    return std::nullopt;
}

int RunTarvo(int argc, char** argv, const char* programName, hw::PortBackend& backend) {
    if (const auto problem = DisplayProblem()) {
        std::fprintf(stderr, "%s: %s\n", programName, problem->c_str());
        return 2;
    }
    // A reader that went away (a trace piped into `head`) must not end the run before the
    // write-back: the write then fails with EPIPE and is reported like any other.
    std::signal(SIGPIPE, SIG_IGN);
    // Before Qt starts its threads, so that only this thread ever takes a termination signal.
    HoldTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(programName));
    QApplication::setApplicationVersion(QString::fromUtf8(res::version::kVersion));
    QApplication::setWindowIcon(TarvoIcon());
    (void)kVersionBlock;

    CTARVOApp theApp(backend);
    TerminationSignals terminationSignals([&theApp](int) {
        if (theApp.m_pMainWnd != nullptr) {
            theApp.m_pMainWnd->EndRunFromOutside();
        } else {
            RequestEndOfRun();  // the window then ends its run as soon as it has one
        }
    });
    if (!terminationSignals.problem().empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, terminationSignals.problem().c_str());
    }
    theApp.InitInstance();
    return 0;
}

int ReportStartupError(int argc, char** argv, const char* programName, const std::string& message) {
    std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
    if (!DisplayProblem()) {
        QApplication app(argc, argv);
        SetDialogColours(app);
        MessageBoxOk(nullptr, QString::fromUtf8(programName), QString::fromStdString(message),
                     QMessageBox::Critical);
    }
    return 1;
}

}  // namespace tarvo::app
