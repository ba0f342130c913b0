/*
 * Lays out the version, beta and update-check rows and keeps the "available" label in step with
 * the updater. Clicks and toggles go to the Updater; what it finds comes back through
 * availableChanged, on which refresh() reads the updater's state again. The updater is held by a
 * QPointer, so once it is destroyed the handlers do nothing and refresh() shows no version.
 */
#include "system/UpdatesSection.h"

#include "cloud/CloudEnvironment.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "system/Updater.h"
#include "window/GroupedForm.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {

UpdatesSection::UpdatesSection(Updater& updater, Settings& settings, QWidget* parent)
    : QWidget(parent), m_updater(&updater)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* form = new GroupedForm(this);
    outer->addWidget(form);
    QVBoxLayout* rows = form->addSection(tr("Updates"));

    auto* versionRow = new QHBoxLayout;
    versionRow->addWidget(new QLabel(tr("Version"), this));
    versionRow->addStretch(1);
    const CloudEnvironment& environment = cloudEnvironment();
    m_version = GroupedForm::secondaryLabel(
        environment.appVersion + QStringLiteral(" (") + environment.appBuild + QLatin1Char(')'),
        this);
    m_version->setTextFormat(Qt::PlainText);
    m_version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionRow->addWidget(m_version);
    rows->addLayout(versionRow);

    // Read once: a change made elsewhere shows the next time the section is made.
    m_beta = new QCheckBox(tr("Get beta versions first"), this);
    m_beta->setChecked(settingBool(settings, SettingKeys::betaChannel));
    // Connected after setChecked, so that filling in the stored value is not taken for a choice:
    // setBeta would store it again and could start a feed reading.
    connect(m_beta, &QCheckBox::toggled, this, [this](bool on) {
        if (m_updater)
            m_updater->setBeta(on);
    });
    rows->addWidget(m_beta);

    auto* checkRow = new QHBoxLayout;
    m_check = new QPushButton(tr("Check for Updates…"), this);
    connect(m_check, &QAbstractButton::clicked, this, [this] {
        if (m_updater)
            m_updater->checkForUpdates();
    });
    checkRow->addWidget(m_check);
    m_available = new QLabel(this);
    m_available->setTextFormat(Qt::PlainText);
    m_available->setFont(GroupedForm::captionFont(this));
    QPalette accent = m_available->palette();
    accent.setColor(QPalette::WindowText, Palette::accent.resolve(palette()));
    m_available->setPalette(accent);
    checkRow->addWidget(m_available);
    checkRow->addStretch(1);
    rows->addLayout(checkRow);

    // The signal tells only of later changes, so refresh() also runs once here, for a version
    // found before the section was made and to hide the empty label otherwise.
    connect(&updater, &Updater::availableChanged, this, &UpdatesSection::refresh);
    refresh();
}

void UpdatesSection::refresh()
{
    const std::optional<QString> available = m_updater ? m_updater->available() : std::nullopt;
    m_available->setText(available ? tr("Version %1 is available").arg(*available) : QString());
    m_available->setHidden(!available);
}

} // namespace parvel
