/*
 * Builds a settings form with one text field per detail and a check box, and keeps both in step
 * with the stored settings in the two directions. Typing goes through edited() into m_details and
 * then to the store; a change in the store comes back through storedChanged(), which compares it
 * with m_details to tell this form's own save from a newer copy. Signals are blocked while a
 * changed stored value is put into a widget, so showing it does not write it again.
 */
#include "settings/MyDetailsForm.h"

#include "platform/Settings.h"
#include "platform/SettingsKeys.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parvel {

MyDetailsForm::MyDetailsForm(Settings& settings, QWidget* parent)
    : GroupedForm(parent), m_settings(settings), m_details(loadMyDetails(settings))
{
    setObjectName(QStringLiteral("MyDetailsForm"));
    QVBoxLayout* section = addSection(tr("My details (for forms)"));
    const QString labels[] = {tr("Full name"), tr("Email"),       tr("Phone"),
                              tr("Company"),   tr("Address"),     tr("City"),
                              tr("Postal code"), tr("Country"),   tr("Date of birth")};
    QWidget* content = section->parentWidget();
    // index picks the label, the object name and the slot in m_fields alike, so labels must stay
    // in the order of MyDetails::keys.
    const auto labelled = [&](std::size_t index, QBoxLayout* row) {
        auto* label = new QLabel(labels[index], content);
        auto* edit = new QLineEdit(m_details.field(index), content);
        edit->setObjectName(QLatin1String(MyDetails::keys[index]));
        edit->setAccessibleName(labels[index]);
        label->setBuddy(edit);
        row->addWidget(label);
        row->addWidget(edit, 1);
        m_fields[index] = edit;
        // Only the person's typing saves: showing a newer copy writes nothing.
        connect(edit, &QLineEdit::textEdited, this,
                [this, index](const QString& text) { edited(index, text); });
    };
    for (std::size_t i = 0; i < MyDetails::keys.size(); ++i) {
        if (i == 6)
            continue; // the postal code shares the city's row
        auto* row = new QHBoxLayout;
        row->setAlignment(Qt::AlignVCenter);
        labelled(i, row);
        // City (5) opens a row and the postal code (6) joins it; nine details thus fill eight
        // rows.
        if (i == 5)
            labelled(6, row);
        section->addLayout(row);
    }

    m_aiUses = new QCheckBox(tr("Let Ask AI use them to fill forms"), content);
    m_aiUses->setChecked(settingBool(m_settings, SettingKeys::aiUsesDetails));
    connect(m_aiUses, &QCheckBox::toggled, this,
            [this](bool on) { setSetting(m_settings, SettingKeys::aiUsesDetails, on); });
    observeSetting(m_settings, SettingKeys::aiUsesDetails, m_aiUses, [this] {
        // Without the block, setChecked would emit toggled and store the value just read.
        const QSignalBlocker block(m_aiUses);
        m_aiUses->setChecked(settingBool(m_settings, SettingKeys::aiUsesDetails));
    });
    section->addWidget(m_aiUses);
    QLabel* note = captionLabel(tr("Kept on this computer. Ask AI only receives them when you "
                                   "ask it to fill a form and this is on."),
                                content);
    note->setObjectName(QStringLiteral("myDetailsNote"));
    note->setTextFormat(Qt::PlainText);
    section->addWidget(note);

    observeSetting(m_settings, SettingKeys::myDetails, this, [this] { storedChanged(); });
}

void MyDetailsForm::edited(std::size_t index, const QString& text)
{
    // Updated before the save, so the notice of that save finds equal copies in storedChanged()
    // and stops there.
    m_details.field(index) = text;
    saveMyDetails(m_details, m_settings);
}

void MyDetailsForm::storedChanged()
{
    const MyDetails stored = loadMyDetails(m_settings);
    if (stored == m_details)
        return; // this form's own save
    m_details = stored;
    for (std::size_t i = 0; i < MyDetails::keys.size(); ++i) {
        // A field that already shows the stored text is skipped, because setText would move its
        // cursor to the end.
        if (m_fields[i]->text() == m_details.field(i))
            continue;
        const QSignalBlocker block(m_fields[i]);
        m_fields[i]->setText(m_details.field(i));
    }
}

} // namespace parvel
