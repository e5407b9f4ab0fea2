// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/Program.h"

#include <dlfcn.h>
#include <QApplication>
#include <QMessageBox>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "app/Icon.h"
#include "app/MessageBox.h"
#include "app/Style.h"
#include "app/TARVO.h"
#include "app/TARVODlg.h"
#include "app/TerminationSignals.h"
#include "res/License.h"
#include "res/Version.h"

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

// Platforms that draw into memory only (tests, headless tools): no one can see a window there.
bool ShowsWindows(const QString& platform) {
    return platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

constexpr char kHelpText[] =
    "Usage: %1$s [-h|--help] [--version] [Qt options]\n"
    "The window for the BIOS options, voltages, fan, CPU clock and hardware monitor\n"
    "of the PZ MCP61 motherboard%2$s.\n"
    "\n"
    "Options:\n"
    "  -h, --help   print this help and exit\n"
    "  --version    print the version and exit\n"
    "\n"
    "Any other argument goes to Qt (for example -platform or -style).\n"
    "The manual page %1$s(1) describes the window, its environment and its files.\n";

}  // namespace

std::optional<int> AnswerInformationOptions(int argc, char** argv, const char* programName) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "-h" || arg == "--help") {
            const bool sim = std::string_view(programName).ends_with("-sim");
            std::printf(kHelpText, programName, sim ? ", on a simulated board" : "");
            return 0;
        }
        if (arg == "--version") {
            std::printf("%s %s\n%s\n", programName, res::version::kVersion, res::license::kNotice);
            return 0;
        }
    }
    return std::nullopt;
}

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

namespace {

// The program's body once the application object is chosen: `makeApp` makes it once Qt runs.
template <typename MakeApp>
int Run(int argc, char** argv, const char* programName, MakeApp makeApp) {
    if (const auto status = AnswerInformationOptions(argc, argv, programName)) {
        return *status;
    }
    if (const auto problem = DisplayProblem()) {
        std::fprintf(stderr, "%s: %s\n", programName, problem->c_str());
        return 2;
    }
    // A reader that went away (stderr piped into `head`) must not end the run: a write there
    // then fails with EPIPE, and the run goes on to its write-back.
    std::signal(SIGPIPE, SIG_IGN);
    // Before Qt starts its threads, so that only this thread ever takes a termination signal.
    HoldTerminationSignals();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QString::fromUtf8(programName));
    QApplication::setApplicationVersion(QString::fromUtf8(res::version::kVersion));
    QApplication::setWindowIcon(TarvoIcon());
    (void)kVersionBlock;

    CTARVOApp theApp = makeApp();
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

}  // namespace

int RunTarvo(int argc, char** argv, const char* programName, hw::PortBackend& backend) {
    return Run(argc, argv, programName, [&backend] { return CTARVOApp(backend); });
}

int RunTarvo(int argc, char** argv, const char* programName,
             std::unique_ptr<client::ServiceClient> service) {
    return Run(argc, argv, programName, [&service] { return CTARVOApp(std::move(service)); });
}

int ReportStartupError(int argc, char** argv, const char* programName, const std::string& message) {
    // Always on stderr: a message box may be shown where nobody looks, or not at all.
    std::fprintf(stderr, "%s: %s\n", programName, message.c_str());
    if (!DisplayProblem()) {
        QApplication app(argc, argv);
        if (!ShowsWindows(QGuiApplication::platformName())) {
            return 1;  // a box there would wait for a click that cannot come
        }
        SetDialogColours(app);
        MessageBoxOk(nullptr, QString::fromUtf8(programName), QString::fromStdString(message),
                     QMessageBox::Critical);
    }
    return 1;
}

}  // namespace tarvo::app
