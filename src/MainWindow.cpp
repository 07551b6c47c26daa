/*
 * Sets up a titled main window whose central area is an empty widget owned by it.
 */
#include "MainWindow.h"

#include <QWidget>

MainWindow::MainWindow(QWidget *parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("Kovra"));
    setObjectName(QStringLiteral("MainWindow"));
    auto *central = new QWidget(this);
    central->setObjectName(QStringLiteral("HomePlaceholder"));
    setCentralWidget(central);
}
