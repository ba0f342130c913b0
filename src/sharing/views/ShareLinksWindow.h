#pragma once

#include "sharing/ShareLinkItem.h"

#include <QDialog>
#include <QHash>
#include <QMessageBox>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

class QAbstractButton;
class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace parvel {

// "My Links": every share link of the signed-in person with its settings and counters, to copy,
// open or revoke. Shown as a sheet; it loads as it opens and again on Refresh.
class ShareLinksWindow : public QDialog {
    Q_OBJECT
public:
    explicit ShareLinksWindow(QWidget* parent = nullptr);

    const std::optional<QList<ShareLinkItem>>& items() const { return m_items; }
    const std::optional<QString>& error() const { return m_error; }
    const std::optional<QString>& copied() const { return m_copied; }
    const std::optional<ShareLinkItem>& revoking() const { return m_revoking; }

    QCoro::Task<void> load();
    // Asks whether to revoke `item`; the answer's "Revoke" runs revoke().
    void askRevoke(const ShareLinkItem& item);
    QCoro::Task<void> revoke();
    void copy(const ShareLinkItem& item);

    // What shows, for tests and the keyboard.
    QLabel* errorLabel() const { return m_errorLabel; }
    QLabel* emptyLabel() const { return m_empty; }
    bool loadingShown() const;
    // The row of the link `id`, or none.
    QWidget* row(const QString& id) const;
    QList<QWidget*> rows() const;
    QMessageBox* revokeQuestion() const { return m_question; }

signals:
    void loaded();
    void revokeFinished();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refresh();
    QWidget* makeRow(const ShareLinkItem& item, QWidget* parent);

    std::optional<QList<ShareLinkItem>> m_items;
    std::optional<QString> m_error;
    std::optional<QString> m_copied;
    std::optional<ShareLinkItem> m_revoking;
    bool m_loadedOnShow = false;

    QWidget* m_errorRow = nullptr;
    QLabel* m_errorLabel = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_empty = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QList<QPointer<QWidget>> m_rows;
    QPointer<QMessageBox> m_question;
};

} // namespace parvel
