#include "app/SettingsWindow.h"

#include "platform/Settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QMenuBar>

namespace parvel {
namespace {

QCheckBox* switchFor(Settings& settings, const QString& key, const QString& label, QWidget* parent)
{
    auto* box = new QCheckBox(label, parent);
    box->setChecked(settings.boolValue(key, true));
    QObject::connect(box, &QCheckBox::toggled, parent,
                     [&settings, key](bool on) { settings.setValue(key, on); });
    settings.observe(key, box, [box, &settings, key] {
        const QSignalBlocker block(box);
        box->setChecked(settings.boolValue(key, true));
    });
    return box;
}

} // namespace

SettingsWindow::SettingsWindow(Settings& settings, QWidget* parent) : QWidget(parent, Qt::Window)
{
    setWindowTitle(tr("Settings"));
    auto* form = new QFormLayout(this);
    m_menuBar = new QMenuBar(this);
    form->setMenuBar(m_menuBar);
    form->addRow(switchFor(settings, QStringLiteral("openInTabs"), tr("Open documents in tabs"), this));
    form->addRow(switchFor(settings, QStringLiteral("autosave"), tr("Save changes automatically"), this));
    form->addRow(switchFor(settings, QStringLiteral("menuBarIcon"), tr("Show Parvel in the panel"), this));
    form->addRow(switchFor(settings, QStringLiteral("restoreTabs"), tr("Reopen documents at launch"), this));

    auto* appearance = new QComboBox(this);
    appearance->addItem(tr("System"), QStringLiteral("system"));
    appearance->addItem(tr("Light"), QStringLiteral("light"));
    appearance->addItem(tr("Dark"), QStringLiteral("dark"));
    appearance->setCurrentIndex(qMax(0, appearance->findData(settings.stringValue(QStringLiteral("appearance"), QStringLiteral("system")))));
    connect(appearance, &QComboBox::currentIndexChanged, this, [&settings, appearance] {
        settings.setValue(QStringLiteral("appearance"), appearance->currentData().toString());
    });
    form->addRow(tr("Appearance"), appearance);
    resize(420, 220);
}

} // namespace parvel
