// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <functional>
#include <string>

class QSocketNotifier;
class QTimer;

namespace tarvo::app {

// Turns SIGTERM, SIGINT and SIGHUP into a call of `onSignal` on the GUI thread, so that a
// signal ends the run with the usual write-back. One instance per process.
//
// HoldTerminationSignals, called before Qt starts its threads, blocks the signals there, so that
// they reach the GUI thread; the constructor unblocks them in its own thread. From the
// destructor on, the shutdown, signals are held in the GUI thread and absorbed elsewhere: none
// can end the process before its final save, and the process then ends as it was about to.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

    // Empty when signals reach `onSignal` at once; otherwise a line saying what failed and how
    // the signals are taken instead.
    const std::string& problem() const { return problem_; }

private:
    void Drain();
    void Deliver(int signal);

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* poll_ = nullptr;
    std::string problem_;
};

// Blocks the termination signals in the calling thread. Call it in the GUI thread before the
// QApplication is created.
void HoldTerminationSignals();

// Set from the moment a termination signal asks the run to end until the run has ended. On that
// path nothing may wait for the user: message boxes go to stderr, dialogs end as cancelled and
// no command runs.
bool EndOfRunRequested();
void RequestEndOfRun();
void ClearEndOfRunRequest();

}  // namespace tarvo::app
