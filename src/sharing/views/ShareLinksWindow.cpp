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

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Palette::hairline.resolve(palette));
    line->setPalette(palette);
    return line;
}

QToolButton* symbolButton(const QString& symbol, const QString& help, QWidget* parent)
{
    auto* button = new QToolButton(parent);
    button->setAutoRaise(true);
    button->setIcon(Symbols::icon(symbol, Palette::muted));
    button->setToolTip(help);
    button->setAccessibleName(help);
    return button;
}

} // namespace

ShareLinksWindow::ShareLinksWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("My Links"));
    setFixedSize(600, 520);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Palette::field.resolve(background));
    setPalette(background);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 20, 14);
    header->addWidget(shareLabel(tr("My Links"), 19, Palette::ink, this, QFont::Black));
    header->addStretch(1);
    QToolButton* reload = symbolButton(QStringLiteral("arrow.clockwise"), tr("Refresh"), this);
    connect(reload, &QAbstractButton::clicked, this, [this] { load(); });
    header->addWidget(reload);
    root->addLayout(header);
    root->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(true);
    body->setPalette(background);
    m_rowsLayout = new QVBoxLayout(body);
    m_rowsLayout->setContentsMargins(20, 20, 20, 20);
    m_rowsLayout->setSpacing(10);

    m_errorRow = symbolRow(QStringLiteral("wifi.exclamationmark"), Qt::red, 12, body, &m_errorLabel);
    m_rowsLayout->addWidget(m_errorRow);
    m_empty = shareLabel(tr("No links yet. Use File › Share Link… on any PDF."), 13,
                         Palette::muted, body);
    m_empty->setAlignment(Qt::AlignHCenter);
    m_empty->setContentsMargins(0, 40, 0, 0);
    m_rowsLayout->addWidget(m_empty);
    m_progress = new QProgressBar(body);
    m_progress->setRange(0, 0);
    m_progress->setFixedWidth(120);
    m_progress->setTextVisible(false);
    m_rowsLayout->addSpacing(0);
    m_rowsLayout->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_rowsLayout->addStretch(1);
    scroll->setWidget(body);
    root->addWidget(scroll, 1);
    root->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    footer->addStretch(1);
    auto* done = new QPushButton(tr("Done"), this);
    done->setDefault(true);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    root->addLayout(footer);
    refresh();
}

void ShareLinksWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_loadedOnShow) {
        m_loadedOnShow = true;
        load();
    }
}

QCoro::Task<void> ShareLinksWindow::load()
{
    QPointer<ShareLinksWindow> self(this);
    ShareLinkServices services = ShareLinkServices::shared();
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
    if (listed) {
        m_items = std::move(listed);
        m_error.reset();
    } else {
        m_error = failure;
        if (!m_items)
            m_items = QList<ShareLinkItem>();
    }
    refresh();
    emit loaded();
}

void ShareLinksWindow::askRevoke(const ShareLinkItem& item)
{
    if (m_question)
        return;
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
    const QString id = m_revoking->id;
    ShareLinkServices services = ShareLinkServices::shared();
    auto revoking = revokeShareLink(services, id);
    const std::optional<QString> failure = co_await std::move(revoking);
    const bool revoked = !failure;
    if (!self)
        co_return;
    m_revoking.reset();
    if (revoked) {
        if (m_items)
            m_items->removeIf([&id](const ShareLinkItem& item) { return item.id == id; });
    } else {
        m_error = *failure;
    }
    refresh();
    emit revokeFinished();
}

void ShareLinksWindow::copy(const ShareLinkItem& item)
{
    if (!copyShareLink(item))
        return;
    m_copied = item.id;
    refresh();
}

bool ShareLinksWindow::loadingShown() const
{
    return !m_progress->isHidden();
}

QWidget* ShareLinksWindow::row(const QString& id) const
{
    for (const QPointer<QWidget>& row : m_rows)
        if (row && row->property("linkId").toString() == id)
            return row;
    return nullptr;
}

QList<QWidget*> ShareLinksWindow::rows() const
{
    QList<QWidget*> shown;
    for (const QPointer<QWidget>& row : m_rows)
        if (row)
            shown << row.data();
    return shown;
}

void ShareLinksWindow::refresh()
{
    m_errorRow->setVisible(m_error.has_value());
    if (m_error)
        m_errorLabel->setText(*m_error);
    m_progress->setVisible(!m_items && !m_error);
    m_empty->setVisible(m_items && m_items->isEmpty());

    for (const QPointer<QWidget>& row : std::as_const(m_rows))
        if (row) {
            m_rowsLayout->removeWidget(row);
            row->deleteLater();
        }
    m_rows.clear();
    if (!m_items)
        return;
    int at = m_rowsLayout->indexOf(m_progress) + 1;
    QWidget* body = m_progress->parentWidget();
    for (const ShareLinkItem& item : std::as_const(*m_items)) {
        QWidget* row = makeRow(item, body);
        m_rowsLayout->insertWidget(at++, row);
        m_rows << row;
    }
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
    meta->setFullText(shareLinkMetaLine(item, QDateTime::currentDateTimeUtc()));
    badges->addWidget(meta, 1);
    column->addLayout(badges);
    layout->addLayout(column, 1);

    // An ended link, or an address that isn't a web page, has nothing to copy or open.
    if (item.isActive() && item.webURL()) {
        auto* copyButton = new SoftButton(m_copied == item.id ? tr("Copied") : tr("Copy"),
                                          Palette::chip, Palette::ink, card);
        copyButton->setObjectName(QStringLiteral("copy"));
        connect(copyButton, &QAbstractButton::clicked, this, [this, item] { copy(item); });
        layout->addWidget(copyButton);
        QToolButton* open = symbolButton(QStringLiteral("arrow.up.right.square"), tr("Open"), card);
        open->setObjectName(QStringLiteral("open"));
        connect(open, &QAbstractButton::clicked, this, [item] { openShareLink(item); });
        layout->addWidget(open);
    }
    QToolButton* trash = symbolButton(QStringLiteral("trash"), tr("Revoke"), card);
    trash->setObjectName(QStringLiteral("revoke"));
    connect(trash, &QAbstractButton::clicked, this, [this, item] { askRevoke(item); });
    layout->addWidget(trash);
    return card;
}

} // namespace parvel
