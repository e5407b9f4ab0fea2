// SPDX-License-Identifier: GPL-3.0-or-later
// The toolkit's floor for the start-up and memory comparison in scripts/bench: a plain Qt dialog
// of about the main window's size and make-up (a tree and three one-line edits), with nothing
// behind it. It runs until it is closed or terminated.
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QDialog dialog;
    dialog.setWindowTitle(QStringLiteral("Bare Qt dialog"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* tree = new QTreeWidget(&dialog);
    tree->setHeaderHidden(true);
    tree->setFixedSize(276, 310);
    for (int group = 0; group < 5; ++group) {
        auto* item = new QTreeWidgetItem(tree, {QStringLiteral("Group %1").arg(group)});
        for (int child = 0; child < 3; ++child) {
            new QTreeWidgetItem(item, {QStringLiteral("Item %1.%2").arg(group).arg(child)});
        }
    }
    layout->addWidget(tree);
    for (int line = 0; line < 3; ++line) {
        auto* edit = new QLineEdit(QStringLiteral("Help line %1").arg(line + 1), &dialog);
        edit->setReadOnly(true);
        edit->setFrame(false);
        layout->addWidget(edit);
    }
    dialog.show();
    return app.exec();
}
