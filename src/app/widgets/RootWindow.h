#pragma once

#include <QMainWindow>

namespace ostrevan {

// The one top-level window of the program.
class RootWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit RootWindow(QWidget *parent = nullptr);
};

} // namespace ostrevan
