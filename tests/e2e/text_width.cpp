// SPDX-License-Identifier: GPL-3.0-or-later
// Prints, one line for each argument, the width in pixels that the text takes in the font of a
// message box's text, as the program's boxes get it on this display (same fonts, same style
// sheet). The end-to-end scenarios compare it with the boxes they find on screen.
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <cstdio>

#include "app/Style.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    tarvo::app::SetDialogColours(app);
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("caption"), QStringLiteral("text"),
                    QMessageBox::Ok);
    box.ensurePolished();
    auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
    if (label == nullptr) {
        std::fprintf(stderr, "text_width: the message box has no text label\n");
        return 1;
    }
    label->ensurePolished();
    const QFontMetrics metrics(label->font());
    for (int i = 1; i < argc; ++i) {
        std::printf("%d\n", metrics.horizontalAdvance(QString::fromUtf8(argv[i])));
    }
    return 0;
}
