#pragma once

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QDialog;
class QImage;
class QWidget;

namespace parvel {

class DocState;

// One flag of DocState that presents a sheet while it is set.
struct SheetFlag {
    QString name; // the flag's name, "showTools"
    bool (DocState::*get)() const;
    void (DocState::*set)(bool);
    void (DocState::*changed)();
};

// The document window's sheets, by the flag that presents each. A sheet is a dialog that its
// own part of the program makes and installs here at start-up; a flag without a sheet presents
// nothing, and the commands that would set it stay disabled.
class DocumentSheets {
public:
    // `name` is the document's display name.
    using Maker = std::function<QDialog*(DocState& state, const QString& name, QWidget* parent)>;

    // The twenty flags, in the order the window presents them.
    static const QList<SheetFlag>& flags();
    static const SheetFlag* flag(const QString& name);

    static void install(const QString& flag, Maker maker);
    static void uninstall(const QString& flag);
    static bool has(const QString& flag);
    static Maker maker(const QString& flag);

    // What the signature and stamp sheets hand back: the picture the next Sign or Stamp places.
    static void signatureDone(DocState& state, const QImage& image);
    static void stampDone(DocState& state, const QImage& image);
    static void companyStampDone(DocState& state, const QImage& image);

    // Where a sheet's open dialog starts: the document's own folder, else Documents.
    static QString dialogFolder(const DocState& state);
};

// Presents one window's sheets: a sheet opens (window-modal, through open()) when its flag is
// set, and its flag is cleared when it finishes, however it was closed. Clearing the flag from
// elsewhere closes the sheet.
class SheetPresenter : public QObject {
    Q_OBJECT
public:
    // `window` is the widget the sheets are modal to; `name` gives the display name each time
    // a sheet opens.
    SheetPresenter(DocState& state, QWidget* window, std::function<QString()> name);

    // Presents the sheets whose flags were set before the window could show them.
    void presentPending();
    QDialog* sheet(const QString& flag) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void flagChanged(const SheetFlag& flag);

    QPointer<DocState> m_state;
    QPointer<QWidget> m_window;
    std::function<QString()> m_name;
    QHash<QString, QPointer<QDialog>> m_open;
};

} // namespace parvel
