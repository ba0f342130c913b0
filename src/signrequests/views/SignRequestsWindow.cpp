#include "signrequests/views/SignRequestsWindow.h"

#include "inspector/Segments.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "signrequests/SentRequests.h"
#include "signrequests/views/SignRequestCard.h"
#include "signrequests/views/SignRequestServices.h"
#include "window/CardBackground.h"
#include "window/Looks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

const QStringList filterTags = {QStringLiteral("all"), QStringLiteral("open"),
                                QStringLiteral("done")};

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Theme::hairline.resolve(palette));
    line->setPalette(palette);
    return line;
}

} // namespace

SignRequestsWindow::SignRequestsWindow(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(tr("Signature Requests"));
    setFixedSize(620, 560);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Theme::windowBackground.resolve(background));
    setPalette(background);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 14, 20, 14);
    auto* title = new QLabel(tr("Signature Requests"), this);
    title->setFont(systemFont(19, QFont::Black));
    header->addWidget(title);
    header->addStretch(1);
    m_segments = new Segments({{tr("All"), {}, {}}, {tr("Waiting"), {}, {}}, {tr("Finished"), {}, {}}},
                              0, [this](int index) { setFilter(filterTags.value(index)); }, this);
    m_segments->setFixedWidth(240);
    header->addWidget(m_segments);
    auto* reload = new QToolButton(this);
    reload->setAutoRaise(true);
    reload->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise")));
    reload->setToolTip(tr("Refresh"));
    reload->setAccessibleName(tr("Refresh"));
    connect(reload, &QAbstractButton::clicked, this, [this] { load(); });
    header->addWidget(reload);
    root->addLayout(header);
    root->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(true);
    body->setPalette(background);
    m_cardsLayout = new QVBoxLayout(body);
    m_cardsLayout->setContentsMargins(20, 20, 20, 20);
    m_cardsLayout->setSpacing(12);

    m_errorRow = new QWidget(body);
    auto* errorLayout = new QHBoxLayout(m_errorRow);
    errorLayout->setContentsMargins(0, 0, 0, 0);
    auto* errorIcon = new QLabel(m_errorRow);
    errorIcon->setPixmap(Symbols::icon(QStringLiteral("wifi.exclamationmark"), Qt::red).pixmap(14, 14));
    errorLayout->addWidget(errorIcon);
    m_errorLabel = new QLabel(m_errorRow);
    m_errorLabel->setTextFormat(Qt::PlainText);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setFont(systemFont(12));
    QPalette red = m_errorLabel->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    m_errorLabel->setPalette(red);
    errorLayout->addWidget(m_errorLabel, 1);
    m_cardsLayout->addWidget(m_errorRow);

    m_progress = new QProgressBar(body);
    m_progress->setRange(0, 0);
    m_progress->setFixedWidth(120);
    m_progress->setTextVisible(false);
    m_cardsLayout->addSpacing(0);
    m_cardsLayout->addWidget(m_progress, 0, Qt::AlignHCenter);

    m_empty = new QLabel(body);
    m_empty->setTextFormat(Qt::PlainText);
    m_empty->setFont(systemFont(13));
    m_empty->setAlignment(Qt::AlignHCenter);
    m_empty->setContentsMargins(0, 40, 0, 0);
    QPalette muted = m_empty->palette();
    muted.setColor(QPalette::WindowText, Theme::textMuted.resolve(muted));
    m_empty->setPalette(muted);
    m_cardsLayout->addWidget(m_empty);
    m_cardsLayout->addStretch(1);
    scroll->setWidget(body);
    root->addWidget(scroll, 1);
    root->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    footer->addStretch(1);
    auto* done = new QPushButton(tr("Done"), this);
    done->setDefault(true);
    done->setAutoDefault(true);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    root->addLayout(footer);
    refresh();
}

void SignRequestsWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_loadedOnShow) {
        m_loadedOnShow = true;
        load();
    }
}

void SignRequestsWindow::setFilter(const QString& filter)
{
    if (!filterTags.contains(filter) || filter == m_filter)
        return;
    m_filter = filter;
    m_segments->setSelected(int(filterTags.indexOf(filter)));
    refresh();
}

QCoro::Task<void> SignRequestsWindow::load()
{
    QPointer<SignRequestsWindow> self(this);
    // Only the newest of overlapping loads shows its answer.
    const quint64 number = ++m_loads;
    SignRequestServices& services = SignRequestServices::shared();
    auto fetchingToken = services.bearer();
    const std::optional<QString> token = co_await std::move(fetchingToken);
    if (!self || number != m_loads)
        co_return;
    std::optional<QList<SignRequest>> listed;
    QString failure;
    try {
        auto listing = services.list(token);
        listed = co_await std::move(listing);
    } catch (const std::exception& error) {
        failure = signRequestFailureText(error);
    }
    if (!self || number != m_loads)
        co_return;
    if (listed) {
        m_items = std::move(listed);
        m_error.reset();
    } else {
        m_error = failure;
        if (!m_items)
            m_items = QList<SignRequest>();
    }
    refresh();
    emit loaded();
}

QList<SignRequestCard*> SignRequestsWindow::cards() const
{
    QList<SignRequestCard*> shown;
    for (int i = 0; i < m_cardsLayout->count(); ++i)
        if (QWidget* box = m_cardsLayout->itemAt(i)->widget())
            if (auto* card = box->findChild<SignRequestCard*>(); card && !box->isHidden())
                shown.push_back(card);
    return shown;
}

bool SignRequestsWindow::loadingShown() const
{
    return !m_progress->isHidden();
}

void SignRequestsWindow::refresh()
{
    m_errorRow->setVisible(m_error.has_value());
    if (m_error)
        m_errorLabel->setText(*m_error);
    m_progress->setVisible(!m_items && !m_error);
    const QList<SignRequest> passing = m_items ? filteredRequests(*m_items, m_filter)
                                               : QList<SignRequest>();
    m_empty->setVisible(m_items && passing.isEmpty());
    if (m_items)
        m_empty->setText(emptyRequestsText(*m_items));

    // Cards sit between the empty text and the closing stretch, in the service's order.
    QHash<QString, QPointer<QWidget>> kept;
    for (const QPointer<QWidget>& box : std::as_const(m_cards))
        if (box)
            m_cardsLayout->removeWidget(box);
    int at = m_cardsLayout->indexOf(m_empty) + 1;
    QPointer<SignRequestsWindow> self(this);
    for (const SignRequest& request : passing) {
        QPointer<QWidget> box = m_cards.take(request.id);
        if (box) {
            box->findChild<SignRequestCard*>()->setRequest(request);
        } else {
            auto* card = new CardBackground(14, m_cardsLayout->parentWidget());
            auto* layout = new QVBoxLayout(card);
            layout->setContentsMargins(CardBackground::shadowMargins());
            layout->addWidget(new SignRequestCard(
                request, openSignedCopy,
                [self]() -> QCoro::Task<void> {
                    if (self) {
                        auto loading = self->load();
                        co_await std::move(loading);
                    }
                },
                false, card));
            box = card;
        }
        m_cardsLayout->insertWidget(at++, box);
        box->show();
        kept.insert(request.id, box);
    }
    for (const QPointer<QWidget>& gone : std::as_const(m_cards))
        if (gone)
            gone->deleteLater();
    m_cards = kept;
}

} // namespace parvel
