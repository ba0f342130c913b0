#pragma once

#include <QList>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace parvel {

// The panel the tray icon opens: settings, a drop zone for PDFs and pictures, "Open…",
// "New PDF" and the first recent PDFs. It stays up while the person drags files to it from
// another program, and goes with Esc, with a second click on the icon, or once something is
// chosen in it.
class MenuBarPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int maxRecentRows = 8;

    explicit MenuBarPanel(std::function<QList<QUrl>()> loadRecent, QWidget* parent = nullptr);

    // Loads the recent PDFs afresh and shows the panel with its top left corner near `pointer`,
    // kept on that screen.
    void popUp(const QPoint& pointer);
    // Loads the recent PDFs afresh (each time the panel is shown; not while it stays up).
    void reload();

    // Dropped files, in drop order: the pictures become one PDF, then each PDF opens; anything
    // else is left alone. The program comes forward first in every case.
    void dropFiles(const QList<QUrl>& urls);

signals:
    void activateRequested();
    void settingsRequested();
    void openRequested();
    void newDocumentRequested();
    void openFileRequested(const QString& path);
    void picturesDropped(const QStringList& pictures);
    void revealRequested(const QString& path);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* makeRecentRow(const QUrl& url);
    // Hides the panel, then does what was chosen.
    void choose(const std::function<void()>& action);

    std::function<QList<QUrl>()> m_loadRecent;
    QList<QUrl> m_recent;
    QWidget* m_recentSection = nullptr;
    QVBoxLayout* m_rows = nullptr;
};

} // namespace parvel
