#pragma once

#include <QList>
#include <QUrl>
#include <QWidget>

class QHBoxLayout;
class QMenuBar;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace parvel {

class RowButton;

// The small start window: open a PDF, make a blank one or take the tour on the left, the recent
// PDFs on the right. Files dropped on it open (pictures become a PDF). Opening or making a
// document closes it.
class AccountCard;

class WelcomeWindow : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWindow(QWidget* parent = nullptr);

    const QList<QUrl>& recent() const { return m_recent; }
    QMenuBar* menuBar() const { return m_menuBar; }
    // Reads the recent PDFs again and rebuilds the list.
    void reload();
    void setTourAvailable(bool available);
    // The account card's settings button opens the settings window through the shell.
    AccountCard* accountCard() const { return m_accountCard; }
    // A dropped file: a picture is made into a PDF and the window stays; anything else opens
    // and the window closes.
    void handleDroppedFile(const QString& path);

signals:
    // Answers through `opened` whether files were chosen; the window closes only then.
    void openRequested(bool* opened);
    void newDocumentRequested();
    void tourRequested();
    void openFileRequested(const QString& path);
    // A template was picked: an untitled copy of it opens.
    void templateRequested(const QUrl& url);
    void picturesDropped(const QStringList& paths);

protected:
    void showEvent(QShowEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* makeLeftColumn();
    QWidget* makeRightColumn();
    RowButton* makeActionRow(const QString& symbol, const QString& title, const QString& subtitle);
    RowButton* makeRecentRow(const QUrl& url);
    QWidget* makeTemplatesSection(QWidget* parent);
    void reloadTemplates();

    QMenuBar* m_menuBar = nullptr;
    QList<QUrl> m_recent;
    QStackedLayout* m_recentStack = nullptr;
    QVBoxLayout* m_rows = nullptr;
    // "Start from a template": shown while the templates folder holds any.
    QWidget* m_templates = nullptr;
    QHBoxLayout* m_templateButtons = nullptr;
    AccountCard* m_accountCard = nullptr;
    RowButton* m_tourRow = nullptr;
};

} // namespace parvel
