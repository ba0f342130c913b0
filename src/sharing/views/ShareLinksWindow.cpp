/*
 * Lists the account's share links as cards and lets each be copied, opened or revoked. load fills
 * m_items, and refresh rebuilds the rows from it, so a change to the list or to m_copied shows
 * after the next refresh. Revoking takes two steps: askRevoke stores the link in m_revoking and
 * asks, then revoke reads it, calls the service and drops the link from m_items without fetching
 * again. Both coroutines check that the window still exists after waiting, before they touch its
 * members.
 */
#include "sharing/views/ShareLinksWindow.h"

#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "sharing/ShareLinkTexts.h"
#include "sharing/ShareLinks.h"
#include "sharing/views/ShareLinkServices.h"
#include "sharing/views/ShareLinkWidgets.h"
#include "window/CardBackground.h"
#include "window/Looks.h"
#include "window/SoftButton.h"

#include <QHBoxLayout>
#include <QMessageBox>
#include <QToolButton>

namespace parvel {
namespace {

QToolButton* symbolButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    // The button has no text, so the help string also serves as its accessible name.
    button->setIcon(Symbols::icon(symbol, Palette::muted));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

} // namespace

ShareLinksWindow::ShareLinksWindow(QWidget* parent)
    : CloudListWindow({tr("My Links"), QSize(600, 520), 10, Palette::muted}, parent)
{
    emptyLabel()->setText(tr("No links yet. Use File › Share Link… on any PDF."));
    // m_items is still unset here, so this shows the not-yet-loaded state and not the "No links
    // yet" text.
    refresh();
}

QCoro::Task<void> ShareLinksWindow::load()
{
    // The window can be closed and deleted while a request is under way; the QPointer then turns
    // null.
    QPointer<ShareLinksWindow> self(this);
    ShareLinkServices services = ShareLinkServices::shared();
    // Stays unset when the token or the list request throws, so takeListing gets either a list or
    // a failure text.
    std::optional<QList<ShareLinkItem>> listed;
    QString failure;
    try {
        auto fetchingToken = services.bearer();
        const std::optional<QString> token = co_await std::move(fetchingToken);
        auto listing = services.list(token);
        listed = co_await std::move(listing);
    } catch (const std::exception& error) {
        failure = shareLinkFailureText(error);
    }
    if (!self)
        co_return;
    // The rows shown stay until an answer replaces them.
    takeListing(m_items, std::move(listed), failure);
    // Runs after a failure too, redrawing whatever m_items holds by then.
    refresh();
    emit loaded();
}

void ShareLinksWindow::askRevoke(const ShareLinkItem& item)
{
    // One question at a time: a second click on a trash button must not replace m_revoking under
    // the open question.
    if (m_question)
        return;
    // A copy, so the answer does not depend on the row or the list entry still being there.
    m_revoking = item;
    // However the question goes (Cancel, Esc, closed), nothing waits for it any more.
    m_question = askToRevokeLink(this, [this](bool revoke) {
        m_question.clear();
        if (revoke)
            this->revoke();
        else
            m_revoking.reset();
    });
}

QCoro::Task<void> ShareLinksWindow::revoke()
{
    if (!m_revoking)
        co_return;
    QPointer<ShareLinksWindow> self(this);
    // Copied out before the wait, since the removal below needs the id after m_revoking has been
    // reset.
    const QString id = m_revoking->id;
    ShareLinkServices services = ShareLinkServices::shared();
    auto revoking = revokeShareLink(services, id);
    // An unset result means the link was revoked; otherwise it holds the text to show.
    const std::optional<QString> failure = co_await std::move(revoking);
    const bool revoked = !failure;
    if (!self)
        co_return;
    m_revoking.reset();
    if (revoked) {
        // Taking the link out here updates the list without another request. After a failure the
        // link stays, so it can be tried again.
        if (m_items)
            m_items->removeIf([&id](const ShareLinkItem& item) { return item.id == id; });
    } else {
        setError(*failure);
    }
    refresh();
    emit revokeFinished();
}

void ShareLinksWindow::copy(const ShareLinkItem& item)
{
    // A failed copy leaves the marks as they were, so no button claims "Copied" for it.
    if (!copyShareLink(item))
        return;
    // One id is kept, so copying a second link turns the first one's button back to "Copy".
    m_copied = item.id;
    refresh();
}

QWidget* ShareLinksWindow::row(const QString& id) const
{
    // Matches the property makeRow puts on each card; an id that is not shown gives null.
    for (QWidget* row : shownRows())
        if (row->property("linkId").toString() == id)
            return row;
    return nullptr;
}

QList<QWidget*> ShareLinksWindow::rows() const
{
    return shownRows();
}

void ShareLinksWindow::refresh()
{
    // Unset gives (false, false), an empty list (true, true) and a filled one (true, false), which
    // keeps "not loaded" apart from "no links".
    showState(m_items.has_value(), m_items && m_items->isEmpty());
    QList<QWidget*> rows;
    if (m_items)
        for (const ShareLinkItem& item : std::as_const(*m_items))
            rows << makeRow(item, body());
    showRows(rows);
}

QWidget* ShareLinksWindow::makeRow(const ShareLinkItem& item, QWidget* parent)
{
    auto* card = new CardBackground(12, parent);
    card->setProperty("linkId", item.id);
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* name = new ElidedText(card);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(systemFont(13.5, QFont::DemiBold));
    name->setFullText(item.displayName());
    column->addWidget(name);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(6);
    // A password outranks the listing: a listed link with a password gets the "Password" badge and
    // no "Public" one.
    if (item.listed && !item.hasPassword)
        badges->addWidget(new LinkBadge(tr("Public"), shareOrange, card));
    if (item.hasPassword)
        badges->addWidget(new LinkBadge(tr("Password"), Palette::brand, card));
    if (!item.allowDownload)
        badges->addWidget(new LinkBadge(tr("View only"), Palette::muted, card));
    auto* meta = new ElidedText(card);
    meta->setObjectName(QStringLiteral("meta"));
    meta->setFont(systemFont(11.5));
    meta->setElideMode(Qt::ElideRight);
    QPalette muted = meta->palette();
    muted.setColor(QPalette::WindowText, Palette::muted.resolve(muted));
    meta->setPalette(muted);
    // The text is worked out against the current time once per build, so it is brought up to date
    // by the next refresh.
    meta->setFullText(shareLinkMetaLine(item, QDateTime::currentDateTimeUtc()));
    // The stretch gives this line the room the badges leave, and being an ElidedText it gives way
    // first when the card is narrow.
    badges->addWidget(meta, 1);
    column->addLayout(badges);
    layout->addLayout(column, 1);

    // An ended link, or an address that isn't a web page, has nothing to copy or open.
    if (item.isActive() && item.webURL()) {
        auto* copyButton = new SoftButton(m_copied == item.id ? tr("Copied") : tr("Copy"),
                                          Palette::chip, Palette::ink, card);
        copyButton->setObjectName(QStringLiteral("copy"));
        // The link is captured by value: m_items can be replaced by a load while this button is
        // still on screen.
        connect(copyButton, &QAbstractButton::clicked, this, [this, item] { copy(item); });
        layout->addWidget(copyButton);
        QToolButton* open = symbolButton(QStringLiteral("arrow.up.right.square"), tr("Open"), card);
        open->setObjectName(QStringLiteral("open"));
        connect(open, &QAbstractButton::clicked, this, [item] { openShareLink(item); });
        layout->addWidget(open);
    }
    // Outside the condition above, so an ended link can be revoked as well.
    QToolButton* trash = symbolButton(QStringLiteral("trash"), tr("Revoke"), card);
    trash->setObjectName(QStringLiteral("revoke"));
    connect(trash, &QAbstractButton::clicked, this, [this, item] { askRevoke(item); });
    layout->addWidget(trash);
    return card;
}

} // namespace parvel
