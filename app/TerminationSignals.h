#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace tarvo::app {

// Turns SIGTERM, SIGINT and SIGHUP into a call of `onSignal` on the GUI thread, so that a
// signal ends the run like the close box and nothing is lost. One instance per process.
class TerminationSignals : public QObject {
    Q_OBJECT

public:
    explicit TerminationSignals(std::function<void(int)> onSignal, QObject* parent = nullptr);
    ~TerminationSignals() override;

private:
    void Drain();

    std::function<void(int)> m_onSignal;
    QSocketNotifier* m_notifier = nullptr;
};

}  // namespace tarvo::app
