/*
 * Shows the person's sent signature requests as cards and keeps them fresh by polling. Timer
 * shots, session changes, the change notification and card actions lead to load(), which fetches a
 * token, lists the requests and passes them through setItems() to rebuild(), where cards are
 * matched to requests by id. Two counters guard the coroutines: m_loads lets only the newest load
 * show its answer, and m_pollGeneration lets only the newest poll arm the timer. The widget can be
 * destroyed during an await, so the coroutines check a QPointer before they touch members again.
 */
#include "signrequests/views/SentRequestsList.h"

#include "cloud/PDFAccount.h"
#include "platform/Palette.h"
#include "platform/NotificationCenter.h"
#include "signrequests/SentRequests.h"
#include "signrequests/views/SignRequestCard.h"
#include "signrequests/views/SignRequestServices.h"
#include "signrequests/views/SignRequestsWindow.h"
#include "window/Looks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

// The panel's card background: a rounded rectangle of the soft fill.
class SoftBox : public QWidget {
public:
    explicit SoftBox(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::softFill.resolve(palette()));
        painter.drawPath(roundedRect(QRectF(rect()), 8));
    }
};

} // namespace

SentRequestsList::SentRequestsList(QWidget* parent) : QWidget(parent)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_content = new QWidget(this);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    m_header = new QWidget(m_content);
    auto* header = new QHBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("Your requests"), m_header);
    title->setFont(systemFont(12, QFont::DemiBold));
    header->addWidget(title);
    header->addStretch(1);
    auto* all = new QPushButton(tr("All requests…"), m_header);
    all->setFlat(true);
    all->setCursor(Qt::PointingHandCursor);
    all->setFont(systemFont(11.5, QFont::Medium));
    QPalette palette = all->palette();
    palette.setColor(QPalette::ButtonText, Theme::accent.resolve(palette));
    all->setPalette(palette);
    all->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0; }"));
    connect(all, &QAbstractButton::clicked, this, &SentRequestsList::showAll);
    m_all = all;
    header->addWidget(all);
    column->addWidget(m_header);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(8);
    column->addLayout(m_rows);
    outer->addWidget(m_content);
    // Hidden from the start, which matches the empty m_items; setItems() relies on the two
    // agreeing.
    m_content->hide();

    // Single shot, because pollStep() arms the timer again only after its load has ended, so a
    // slow reply delays the next look instead of piling up polls.
    m_poll.setSingleShot(true);
    connect(&m_poll, &QTimer::timeout, this, [this] {
        m_delay = nextSentRequestsDelay(m_delay);
        pollStep(m_pollGeneration);
    });
    // Loads without touching the timer, so the running poll keeps its delay and its generation.
    NotificationCenter::shared().observe(Notification::SignRequestsChanged, this,
                                         [this](const QVariantMap&) { load(); });
    connect(&PDFAccount::shared().session(), &Session::changed, this,
            &SentRequestsList::sessionChanged);
    m_signedIn = SignRequestServices::shared().signedIn();
    // Started once the panel is built, so that a slow token never holds up its first paint.
    QTimer::singleShot(0, this, &SentRequestsList::restartPoll);
}

QList<SignRequest> SentRequestsList::rows() const
{
    return sentRequestRows(m_items);
}

QList<SignRequestCard*> SentRequestsList::cards() const
{
    QList<SignRequestCard*> shown;
    for (int i = 0; i < m_rows->count(); ++i)
        if (QWidget* box = m_rows->itemAt(i)->widget())
            if (auto* card = box->findChild<SignRequestCard*>())
                shown.push_back(card);
    return shown;
}

void SentRequestsList::restartPoll()
{
    ++m_pollGeneration;
    m_poll.stop();
    m_delay = std::chrono::seconds(2);
    pollStep(m_pollGeneration);
}

QCoro::Task<> SentRequestsList::pollStep(quint64 generation)
{
    // Taken before the first await, since afterwards `this` may be gone and even reading
    // m_pollGeneration would be invalid.
    QPointer<SentRequestsList> self(this);
    auto loading = load();
    co_await std::move(loading);
    // A sign-in or sign-out meanwhile started a poll of its own.
    if (!self || generation != m_pollGeneration)
        co_return;
    // Read after the load, so the wait depends on the list as it stands now, including rows kept
    // after a failed listing.
    const auto wait = sentRequestsWait(!m_items.isEmpty(), m_delay);
    m_poll.start(std::chrono::duration_cast<std::chrono::milliseconds>(wait));
}

QCoro::Task<void> SentRequestsList::load()
{
    QPointer<SentRequestsList> self(this);
    // Loads overlap (a poll, a new request, a card's action): only the last one started may
    // show its answer, so an old reply never replaces a newer one.
    const quint64 number = ++m_loads;
    SignRequestServices& services = SignRequestServices::shared();
    auto fetchingToken = services.bearer();
    const std::optional<QString> token = co_await std::move(fetchingToken);
    if (!self || number != m_loads)
        co_return;
    // Without a token nobody is signed in as far as this load can tell, so the list empties rather
    // than keeping its rows as it does when the listing throws.
    if (!token) {
        setItems({});
        emit loaded();
        co_return;
    }
    std::optional<QList<SignRequest>> listed;
    try {
        auto listing = services.list(token);
        listed = co_await std::move(listing);
    } catch (const std::exception&) {
        // The rows shown stay; the next poll tries again.
    }
    if (!self || number != m_loads)
        co_return;
    if (listed)
        setItems(std::move(*listed));
    // Also emitted when the listing failed; a load overtaken by a newer one returns above without
    // emitting.
    emit loaded();
}

void SentRequestsList::sessionChanged()
{
    const bool signedIn = SignRequestServices::shared().signedIn();
    // The session can report changes that leave the signed-in state as it was; those must not
    // restart the poll.
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    if (!signedIn) {
        // The last account's requests go at once, and a reply still on its way is not shown.
        ++m_loads;
        setItems({});
    }
    restartPoll();
}

void SentRequestsList::showAll()
{
    // The QPointer turns null once the closed window is deleted, so a second window can open only
    // after that.
    if (m_window)
        return;
    m_window = new SignRequestsWindow(window());
    m_window->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_window, &QDialog::finished, this, [this] { load(); });
    m_window->open();
}

void SentRequestsList::setItems(QList<SignRequest> items)
{
    // The second test compares visibility with content: an empty first reply finds no items and a
    // hidden panel, so nothing is rebuilt. isHidden() is used because isVisible() would also be
    // false while a parent is hidden.
    if (items == m_items && m_content->isHidden() == items.isEmpty())
        return;
    m_items = std::move(items);
    rebuild();
}

void SentRequestsList::rebuild()
{
    const QList<SignRequest> shown = rows();
    QHash<QString, QPointer<QWidget>> kept;
    // Deletes only the layout items; the card boxes stay alive as children of m_content and are
    // put back below in the new order.
    while (m_rows->count() > 0)
        delete m_rows->takeAt(0);
    for (const SignRequest& request : shown) {
        // Reusing the box keeps the card's note and busy state, which matters because a card's own
        // action awaits the reload that leads here. take() also removes the id, so m_cards ends up
        // holding just the boxes without a row.
        QPointer<QWidget> box = m_cards.take(request.id);
        if (box) {
            box->findChild<SignRequestCard*>()->setRequest(request);
        } else {
            box = new SoftBox(m_content);
            auto* layout = new QVBoxLayout(box);
            layout->setContentsMargins(0, 0, 0, 0);
            QPointer<SentRequestsList> self(this);
            layout->addWidget(new SignRequestCard(
                request, openSignedCopy,
                [self]() -> QCoro::Task<void> {
                    if (self) {
                        auto loading = self->load();
                        co_await std::move(loading);
                    }
                },
                true, box));
        }
        m_rows->addWidget(box);
        kept.insert(request.id, box);
    }
    // Deleted later rather than at once, as the card may be the one whose action is still waiting
    // for this reload.
    for (const QPointer<QWidget>& gone : std::as_const(m_cards))
        if (gone)
            gone->deleteLater();
    m_cards = kept;
    m_content->setVisible(!m_items.isEmpty());
    updateGeometry();
}

} // namespace parvel
