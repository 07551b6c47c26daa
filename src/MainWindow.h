#pragma once
// The one main window. The home page with its five tabs fills it once the shell is in place.

#include <QMainWindow>

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget *parent = nullptr);
};
