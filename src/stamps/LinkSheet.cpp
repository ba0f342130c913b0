/*
 * Turns an area dragged out for a link into a link annotation on the page. LinkSheet gathers the
 * choice in m_choice, with refresh() keeping the page label and the Add button in step with it,
 * and addLink() passes it to addPendingLink(). The area itself waits in the document as its
 * pending link, which is cleared once the link is attempted or the sheet is cancelled.
 */
#include "stamps/LinkSheet.h"

#include "document/DocState.h"
#include "document/SearchText.h"
#include "document/UndoManager.h"
#include "inspector/Segments.h"
#include "pdf/Annotation.h"
#include "platform/Failure.h"
#include "window/Looks.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {

std::optional<QUrl> linkAddress(const QString& text)
{
    const QUrl url(text, QUrl::StrictMode);
    // An address without a scheme, such as "example.com", counts as relative and is refused.
    if (!url.isValid() || url.isRelative())
        return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == u"http" || scheme == u"https") {
        if (url.host().isEmpty())
            return std::nullopt;
        return url;
    }
    // A mail address has no host of its own: the part after "mailto:" must name one.
    if (scheme == u"mailto") {
        // The path leaves out a query such as "?subject=". The "@" needs text on both sides: "a@b"
        // passes, "@b" and "a@" don't.
        const QString to = url.path();
        const qsizetype at = to.indexOf(u'@');
        if (at > 0 && at < to.size() - 1 && !to.contains(u' '))
            return url;
    }
    return std::nullopt;
}

bool addPendingLink(DocState& state, const LinkChoice& choice)
{
    const std::optional<DocState::PendingLink> pending = state.pendingLink();
    if (!pending)
        return true;
    std::optional<QUrl> url;
    if (choice.kind == 0) {
        url = linkAddress(trimSpacesAndTabs(choice.address));
        if (!url)
            return false;
    }
    // Cleared before the attempt, so a failure below also uses up the pending link. The failure is
    // shown as the document's edit message, and the result is still true, which lets the sheet
    // close.
    state.setPendingLink(std::nullopt);
    try {
        // Lives to the end of the try block, so what is done to the document there forms one undo
        // step.
        UndoManager::Group group = UndoManager::group(state.undo());
        pdf::Annotation link;
        // The choice counts pages from 1, the PDF from 0.
        const int index = choice.page - 1;
        if (url) {
            link = pdf::addLink(pending->page, pending->rect, *url);
        } else if (index >= 0 && index < state.pdf().pageCount()) {
            const pdf::Page target = state.pdf().page(index);
            // QRectF takes y as pointing down, so its bottom() can be the upper edge here. For a
            // page from 0 to 792, top() is 0 and bottom() is 792, and the larger one is used.
            const QRectF crop = target.cropBox();
            // The top-left corner of what the page shows (user space has y up).
            link = pdf::addLink(pending->page, pending->rect, target,
                                QPointF(0, std::max(crop.top(), crop.bottom())));
        } else {
            // The chosen page doesn't exist, so the area becomes a link without a target, its
            // border width set to 0.
            link = pdf::addAnnotation(pending->page, pdf::AnnotationType::Link, pending->rect);
            link.setBorder(pdf::Border{0, pdf::Border::Style::Solid, {}});
        }
        state.addAnnotation(link, pending->page, true);
    } catch (const Failure& e) {
        state.setEditMessage(e.message());
    }
    return true;
}

LinkSheet::LinkSheet(DocState& state, QWidget* parent) : QDialog(parent), m_state(&state)
{
    setWindowTitle(tr("Add a link"));
    setFixedWidth(380);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* title = new QLabel(tr("Add a link"), this);
    title->setFont(systemFont(19, QFont::ExtraBold));
    column->addWidget(title);

    m_kinds = new Segments(
        {{tr("Web address"), {}, {}}, {tr("Page in this PDF"), {}, {}}}, 0,
        [this](int kind) { setKind(kind); }, this);
    column->addWidget(m_kinds);

    m_stack = new QStackedWidget(this);
    // The text is given before the signal is connected: refresh() uses the page label and the Add
    // button, which don't exist yet.
    m_address = new QLineEdit(m_choice.address, m_stack);
    m_address->setPlaceholderText(QStringLiteral("https://"));
    connect(m_address, &QLineEdit::textChanged, this, [this](const QString& text) {
        m_choice.address = text;
        refresh();
    });
    // The pages of the stack must follow the order of the segments, as setKind() uses the kind as
    // the index.
    m_stack->addWidget(m_address);
    auto* pageRow = new QWidget(m_stack);
    auto* pageLayout = new QHBoxLayout(pageRow);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    m_pageLabel = new QLabel(pageRow);
    pageLayout->addWidget(m_pageLabel);
    pageLayout->addStretch(1);
    m_page = new QSpinBox(pageRow);
    // Keeps the range valid, 1 to 1, for a document that reports no pages.
    m_page->setRange(1, std::max(state.pageCount(), 1));
    m_page->setValue(m_choice.page);
    connect(m_page, &QSpinBox::valueChanged, this, [this](int page) {
        m_choice.page = page;
        refresh();
    });
    pageLayout->addWidget(m_page);
    m_stack->addWidget(pageRow);
    column->addWidget(m_stack);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &LinkSheet::reject);
    buttons->addWidget(cancel);
    m_add = new QPushButton(tr("Add Link"), this);
    m_add->setDefault(true);
    connect(m_add, &QPushButton::clicked, this, &LinkSheet::addLink);
    buttons->addWidget(m_add);
    column->addLayout(buttons);
    // The address is what the person types first.
    m_address->setFocus();
    m_address->setCursorPosition(int(m_address->text().size()));
    // Sets the first label and leaves Add disabled until the address has a host.
    refresh();
}

void LinkSheet::setKind(int kind)
{
    m_choice.kind = kind;
    m_stack->setCurrentIndex(kind);
    refresh();
}

void LinkSheet::refresh()
{
    const int count = m_state ? m_state->pageCount() : 0;
    m_pageLabel->setText(tr("Page %1 of %2").arg(m_choice.page).arg(count));
    // A page link needs no check here, as the spin box bounds the number.
    m_add->setEnabled(m_choice.kind == 1 || linkAddress(m_choice.address).has_value());
}

void LinkSheet::addLink()
{
    // This can be called without the button, so the button's state is tested again.
    if (!m_add->isEnabled())
        return;
    // When the document is gone there is nothing to add to, and the sheet just closes.
    if (m_state && !addPendingLink(*m_state, m_choice)) {
        // The address doesn't hold up once trimmed: the sheet stays for the person to mend it.
        m_address->setFocus();
        m_address->selectAll();
        return;
    }
    accept();
}

// Cancel and the Escape key both come through here, so giving up drops the pending link instead of
// leaving it for a later sheet.
void LinkSheet::reject()
{
    if (m_state)
        m_state->setPendingLink(std::nullopt);
    QDialog::reject();
}

} // namespace parvel
