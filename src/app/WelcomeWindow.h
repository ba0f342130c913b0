#pragma once

#include <QWidget>

class QListWidget;

namespace parvel {

// The window shown at launch: new, open and the recent PDFs. A plain first form; never restored
// from an earlier run.
class WelcomeWindow : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeWindow(QWidget* parent = nullptr);
    void reload();

signals:
    void newDocumentRequested();
    void openRequested();
    void openFileRequested(const QString& path);

protected:
    void showEvent(QShowEvent* event) override;

private:
    QListWidget* m_recent = nullptr;
};

} // namespace parvel
