#pragma once

#include "document/MyDetails.h"
#include "window/GroupedForm.h"

#include <array>

class QCheckBox;
class QLineEdit;

namespace parvel {

class Settings;

// The settings window's "My details" tab: the details that fill forms, saved on every change
// (there is no Save button), and whether the assistant may use them. When the stored details
// change from elsewhere (a copy taken from the account) the form shows them, so that the next
// keystroke saves onto the newer copy rather than over it.
class MyDetailsForm : public GroupedForm {
    Q_OBJECT
public:
    explicit MyDetailsForm(Settings& settings, QWidget* parent = nullptr);

    const MyDetails& details() const { return m_details; }
    // The text field of a detail, by its index in MyDetails::keys.
    QLineEdit* field(std::size_t index) const { return m_fields[index]; }
    QCheckBox* aiSwitch() const { return m_aiUses; }

private:
    void edited(std::size_t index, const QString& text);
    void storedChanged();

    Settings& m_settings;
    MyDetails m_details;
    std::array<QLineEdit*, MyDetails::keys.size()> m_fields{};
    QCheckBox* m_aiUses = nullptr;
};

} // namespace parvel
