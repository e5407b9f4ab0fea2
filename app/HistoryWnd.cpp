#include "app/HistoryWnd.h"

#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSaveFile>
#include <QVBoxLayout>

#include "app/HistoryPlot.h"
#include "app/MessageBox.h"
#include "app/Style.h"

namespace tarvo::app {

namespace {

constexpr char kTitle[] = "Hardware Monitor History";
constexpr char kSaveButtonText[] = "Save CSV...";
constexpr char kSaveCaption[] = "Save CSV";
constexpr char kSaveFailedText[] = "The history could not be saved to \"%1\": %2.";
constexpr char kDefaultFileName[] = "tarvo-history.csv";
constexpr char kFileFilter[] = "CSV files (*.csv);;All files (*)";

// Window flags of a top-level tool window of its own: caption and close box, nothing else.
constexpr Qt::WindowFlags kHistoryWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                                Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                                Qt::WindowCloseButtonHint;

}  // namespace

CHistoryWnd::CHistoryWnd(const settings::ReadoutHistory& history, QWidget* mainWindow)
    : QDialog(mainWindow, kHistoryWindowFlags), m_history(history) {
    setObjectName(QStringLiteral("HistoryWindow"));
    setWindowTitle(QString::fromUtf8(kTitle));
    setModal(false);
    // The application's style sheet paints dialogs in these colours; the palette covers a run
    // without it.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, kDialogBackground);
    palette.setColor(QPalette::WindowText, kDialogText);
    setPalette(palette);
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(4);
    for (std::size_t r = 0; r < m_plots.size(); ++r) {
        m_plots[r] = new CHistoryPlot(history, r, r + 1 == m_plots.size(), this);
        layout->addWidget(m_plots[r]);
    }
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_saveButton = new QPushButton(QString::fromUtf8(kSaveButtonText), this);
    m_saveButton->setAutoDefault(false);
    buttons->addWidget(m_saveButton);
    layout->addLayout(buttons);
    connect(m_saveButton, &QPushButton::clicked, this, &CHistoryWnd::OnSaveCsv);

    if (mainWindow != nullptr) {
        mainWindow->installEventFilter(this);
    }
}

void CHistoryWnd::Refresh() {
    if (!isVisible()) {
        return;
    }
    for (CHistoryPlot* p : m_plots) {
        p->update();
    }
}

bool CHistoryWnd::SaveCsv(const QString& path) {
    // Written to a temporary file and renamed, so a failure leaves an older file whole.
    QSaveFile file(path);
    const std::string csv = settings::HistoryCsv(m_history);
    const bool ok = file.open(QIODevice::WriteOnly) &&
                    file.write(csv.data(), static_cast<qint64>(csv.size())) ==
                        static_cast<qint64>(csv.size()) &&
                    file.commit();
    if (!ok) {
        MessageBoxOk(this, QString::fromUtf8(kSaveCaption),
                     QString::fromUtf8(kSaveFailedText).arg(path, file.errorString()),
                     QMessageBox::Warning);
    }
    return ok;
}

void CHistoryWnd::OnSaveCsv() {
    const QString path = QFileDialog::getSaveFileName(this, QString::fromUtf8(kSaveCaption),
                                                      QString::fromUtf8(kDefaultFileName),
                                                      QString::fromUtf8(kFileFilter));
    if (!path.isEmpty()) {
        SaveCsv(path);
    }
}

bool CHistoryWnd::eventFilter(QObject* watched, QEvent* event) {
    // The main window hides when its run ends, before the closing messages: leave with it.
    if (watched == parent() && event->type() == QEvent::Hide) {
        close();
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace tarvo::app
