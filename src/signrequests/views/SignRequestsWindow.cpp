/*
 * Loads the person's signature requests and shows those that pass the filter as a column of cards.
 * load() asks the shared services for a token, then for the list, and hands the answer to m_items;
 * setFilter() changes only m_filter. Both go through refresh(), which rebuilds the rows from those
 * two values, so a new filter asks the service for nothing.
 */
#include "signrequests/views/SignRequestsWindow.h"

#include "inspector/Segments.h"
#include "platform/Palette.h"
#include "signrequests/SentRequests.h"
#include "signrequests/views/SignRequestCard.h"
#include "signrequests/views/SignRequestServices.h"
#include "window/CardBackground.h"

#include <QLabel>
#include <QVBoxLayout>

namespace parvel {
namespace {

// In the order of the segments built in the constructor: index 1, Waiting, picks "open".
const QStringList filterTags = {QStringLiteral("all"), QStringLiteral("open"),
                                QStringLiteral("done")};

} // namespace

SignRequestsWindow::SignRequestsWindow(QWidget* parent)
    : CloudListWindow({tr("Signature Requests"), QSize(620, 560), 12, Palette::ink, true}, parent)
{
    m_segments = new Segments({{tr("All"), {}, {}}, {tr("Waiting"), {}, {}}, {tr("Finished"), {}, {}}},
                              0, [this](int index) { setFilter(filterTags.value(index)); }, this);
    m_segments->setFixedWidth(240);
    addHeaderControl(m_segments);
    refresh();
}

void SignRequestsWindow::setFilter(const QString& filter)
{
    // An index outside filterTags arrives as an empty string and is turned away here, as is the
    // filter already set.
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
    // The window may be gone after the wait, so self is tested before m_loads is read. If a second
    // load raised m_loads from 1 to 2 meanwhile, the first, holding 1, stops here without emitting
    // loaded().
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
    takeListing(m_items, std::move(listed), failure);
    refresh();
    emit loaded();
}

QList<SignRequestCard*> SignRequestsWindow::cards() const
{
    QList<SignRequestCard*> shown;
    for (QWidget* box : shownRows())
        if (auto* card = box->findChild<SignRequestCard*>(); card && !box->isHidden())
            shown.push_back(card);
    return shown;
}

void SignRequestsWindow::refresh()
{
    const QList<SignRequest> passing = m_items ? filteredRequests(*m_items, m_filter)
                                               : QList<SignRequest>();
    showState(m_items.has_value(), passing.isEmpty());
    if (m_items)
        emptyLabel()->setText(emptyRequestsText(*m_items));

    // Cards keep their place in the service's order, and a request's card is reused.
    QHash<QString, QPointer<QWidget>> kept;
    QList<QWidget*> rows;
    QPointer<SignRequestsWindow> self(this);
    for (const SignRequest& request : passing) {
        // take() leaves behind only requests that no longer pass; a repeated id finds nothing the
        // second time and gets a card of its own.
        QPointer<QWidget> box = m_cards.take(request.id);
        if (box) {
            box->findChild<SignRequestCard*>()->setRequest(request);
        } else {
            auto* card = new CardBackground(14, body());
            auto* layout = new QVBoxLayout(card);
            layout->setContentsMargins(CardBackground::shadowMargins());
            layout->addWidget(new SignRequestCard(
                request, openSignedCopy,
                [self]() -> QCoro::Task<void> {
                    // A card's action can finish after the window is gone; then nothing is
                    // reloaded.
                    if (self) {
                        auto loading = self->load();
                        co_await std::move(loading);
                    }
                },
                false, card));
            box = card;
        }
        rows << box.data();
        kept.insert(request.id, box);
    }
    showRows(rows);
    // Entries of requests filtered out are dropped here, so their cards are built anew when they
    // pass again.
    m_cards = kept;
}

} // namespace parvel
