#pragma once

#include <QColor>

class QApplication;
class QTreeWidget;

namespace tarvo::app {

inline const QColor kDialogBackground{119, 153, 153};
inline const QColor kDialogText{240, 240, 240};
inline const QColor kTreeBackground{136, 170, 255};
inline const QColor kTreeText{85, 34, 17};

// Colours of every dialog box and message box of the application.
void SetDialogColours(QApplication& app);

// Background and text colour of the settings tree.
void SetTreeColours(QTreeWidget& tree);

}  // namespace tarvo::app
