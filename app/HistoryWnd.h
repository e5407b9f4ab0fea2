#pragma once

#include <QDialog>
#include <array>

#include "settings/History.h"

class QPushButton;

namespace tarvo::app {

class CHistoryPlot;

// The hardware monitor over the last ten minutes: the seven readings as plots one above the
// other on one time axis, and a button that saves the history as CSV. Not modal; it closes when
// the main window ends its run.
class CHistoryWnd : public QDialog {
    Q_OBJECT

public:
    // `history` belongs to the main window, which outlives this window and feeds it.
    CHistoryWnd(const settings::ReadoutHistory& history, QWidget* mainWindow);

    // Redraws after a tick has added a sample.
    void Refresh();

    // Writes the history to `path` as CSV; a failure is shown to the user and gives false.
    bool SaveCsv(const QString& path);

    CHistoryPlot* plot(std::size_t reading) const { return m_plots.at(reading); }
    QPushButton* saveButton() const { return m_saveButton; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void OnSaveCsv();

    const settings::ReadoutHistory& m_history;
    std::array<CHistoryPlot*, settings::kReadingCount> m_plots{};
    QPushButton* m_saveButton = nullptr;
};

}  // namespace tarvo::app
