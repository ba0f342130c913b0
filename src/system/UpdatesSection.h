#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
class QCheckBox;
class QLabel;

namespace parvel {

class Settings;
class Updater;

// The Updates tab of the settings window: the running version, the beta choice and "Check for
// Updates…" with the version found. There is no automatic installation to switch on: the
// package manager installs.
class UpdatesSection : public QWidget {
    Q_OBJECT
public:
    UpdatesSection(Updater& updater, Settings& settings, QWidget* parent = nullptr);

    QLabel* versionValue() const { return m_version; }
    QCheckBox* betaSwitch() const { return m_beta; }
    QAbstractButton* checkButton() const { return m_check; }
    QLabel* availableLabel() const { return m_available; }

private:
    void refresh();

    QPointer<Updater> m_updater;
    QLabel* m_version = nullptr;
    QCheckBox* m_beta = nullptr;
    QAbstractButton* m_check = nullptr;
    QLabel* m_available = nullptr;
};

} // namespace parvel
