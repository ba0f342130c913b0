#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace parvel {

class DocState;

// Saves a password-protected copy of the open PDF, or, when the PDF is itself protected, a copy
// without the password. The document and its file are never changed: the copy goes where the
// person chooses and is then shown in its folder.
class ProtectSheet : public QDialog {
    Q_OBJECT
public:
    struct Hooks {
        // The file to write; empty when the person cancels.
        std::function<QString(QWidget* parent, const QString& suggested)> askSavePath;
        std::function<void(const QString& path)> reveal;
    };

    ProtectSheet(DocState& state, QWidget* parent = nullptr);

    // Presents the sheet for the `showProtect` flag.
    static void install(std::function<void(const QString& path)> reveal);

    // The PDF permission bits a protected copy carries: filling forms and reading for
    // accessibility always; printing (both qualities) and copying text when allowed.
    static unsigned permissionsFor(bool allowPrint, bool allowCopy);
    // "<name> (protected).pdf" in the document's folder ("Document" when it has no file).
    static QString suggestedPath(const DocState& state, const QString& suffix);

    void setHooks(Hooks hooks) { m_hooks = std::move(hooks); }
    // Whether the sheet removes a password instead of adding one.
    bool unlocking() const { return m_unlocking; }
    QLineEdit* openField() const { return m_open; }
    QLineEdit* ownerField() const { return m_owner; }
    QLineEdit* currentField() const { return m_current; }
    QCheckBox* printBox() const { return m_print; }
    QCheckBox* copyBox() const { return m_copy; }
    QPushButton* mainButton() const { return m_main; }
    // The last error shown, empty while there is none.
    QString error() const;

    void saveProtected();
    void saveUnlocked();

private:
    void showError(const QString& text);
    // Asks where, writes with `write`, then shows the copy; false when nothing was written.
    void saveCopy(const QString& suffix, const std::function<void(const QString& path)>& write);

    DocState& m_state;
    Hooks m_hooks;
    bool m_unlocking = false;
    QLineEdit* m_open = nullptr;
    QLineEdit* m_owner = nullptr;
    QLineEdit* m_current = nullptr;
    QCheckBox* m_print = nullptr;
    QCheckBox* m_copy = nullptr;
    QLabel* m_error = nullptr;
    QPushButton* m_main = nullptr;
};

} // namespace parvel
