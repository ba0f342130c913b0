#pragma once

#include <QPointer>
#include <QWindow>

namespace parvel {

// Brings a window forward with the sheets and dialogs it owns still over it, the front one of
// them given the keyboard: a window raised over its own modal sheet would look free to use
// while the sheet, out of sight, still holds its input.
void raiseWithSheets(QWindow* window);

// The window the person was in when they went to another program (a browser signing them in),
// so that coming back brings that window forward rather than whichever happens to be listed
// first.
class WindowToComeBackTo {
public:
    // Notes the window that has the keyboard now (the window a dialog or menu belongs to, not
    // the dialog); notes none when no window of ours has it.
    void note();
    // Brings the noted window forward with its sheets, else the first shown window, and forgets
    // the note.
    void comeBack();

private:
    QPointer<QWindow> m_window;
};

} // namespace parvel
