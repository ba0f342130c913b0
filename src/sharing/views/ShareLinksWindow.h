#pragma once

#include "cloud/views/CloudListWindow.h"
#include "sharing/ShareLinkItem.h"

#include <QMessageBox>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <optional>

namespace parvel {

// "My Links": every share link of the signed-in person with its settings and counters, to copy,
// open or revoke. Shown as a sheet; it loads as it opens and again on Refresh.
class ShareLinksWindow : public CloudListWindow {
    Q_OBJECT
public:
    explicit ShareLinksWindow(QWidget* parent = nullptr);

    const std::optional<QList<ShareLinkItem>>& items() const { return m_items; }
    const std::optional<QString>& copied() const { return m_copied; }
    const std::optional<ShareLinkItem>& revoking() const { return m_revoking; }

    QCoro::Task<void> load() override;
    // Asks whether to revoke `item`; the answer's "Revoke" runs revoke().
    void askRevoke(const ShareLinkItem& item);
    QCoro::Task<void> revoke();
    void copy(const ShareLinkItem& item);

    // The row of the link `id`, or none.
    QWidget* row(const QString& id) const;
    QList<QWidget*> rows() const;
    QMessageBox* revokeQuestion() const { return m_question; }

signals:
    void loaded();
    void revokeFinished();

private:
    void refresh();
    QWidget* makeRow(const ShareLinkItem& item, QWidget* parent);

    std::optional<QList<ShareLinkItem>> m_items;
    std::optional<QString> m_copied;
    std::optional<ShareLinkItem> m_revoking;
    QPointer<QMessageBox> m_question;
};

} // namespace parvel
