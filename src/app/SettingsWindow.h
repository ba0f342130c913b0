#pragma once

#include <QWidget>

class QMenuBar;

namespace parvel {

class Settings;

// The settings window: the switches the shell itself reads. Its full form comes with the
// settings screens.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(Settings& settings, QWidget* parent = nullptr);

    QMenuBar* menuBar() const { return m_menuBar; }

private:
    QMenuBar* m_menuBar = nullptr;
};

} // namespace parvel
