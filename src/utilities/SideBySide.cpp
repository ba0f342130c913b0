/*
 * Shows a second PDF beside the main one and keeps both on the same page index while following is
 * on. install() registers a factory that builds the widget from the state's side document. The
 * constructor lays out header, divider and view, then connects the signals. The initial placement,
 * a page change in the state and a toggle of the box all go through followPage(). The check box
 * itself holds the follow setting, so no separate flag can disagree with it.
 */
#include "utilities/SideBySide.h"

#include "document/DocState.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "utilities/ReadOnlyPDF.h"
#include "window/Looks.h"
#include "window/SideDocPicker.h"
#include "window/WindowParts.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

constexpr DynamicColor kHeaderBackground = dynamicColor(0xFFFFFF, 0x1B1D21);
constexpr DynamicColor kViewBackground = dynamicColor(0xF6F8FA, 0x0F1012);

} // namespace

SideBySide::SideBySide(const pdf::Document& other, DocState& state, std::function<void()> close,
                       QWidget* parent)
    : QWidget(parent), m_state(&state)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setFixedHeight(36);
    header->setAutoFillBackground(true);
    QPalette palette = header->palette();
    palette.setColor(QPalette::Window, kHeaderBackground.resolve(palette));
    header->setPalette(palette);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 0, 12, 0);
    const QString name = sideDocFileName(other);
    m_title = new QLabel(name.isEmpty() ? tr("Other PDF") : name, header);
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(systemFont(12, QFont::DemiBold));
    // With an Ignored width, a long file name is cut off instead of forcing the header, and so the
    // whole widget, to grow.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);
    m_follow = new QCheckBox(tr("Follow pages"), header);
    m_follow->setFont(systemFont(11));
    // Ticked before toggled is connected below; otherwise followPage() would run while m_view is
    // still null.
    m_follow->setChecked(true);
    row->addWidget(m_follow);
    m_close = new QToolButton(header);
    m_close->setAutoRaise(true);
    m_close->setIcon(Symbols::icon(QStringLiteral("xmark"), Palette::muted));
    m_close->setToolTip(tr("Close"));
    row->addWidget(m_close);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);

    m_view = new ReadOnlyPDF(other, this);
    m_view->setDisplayMode(DisplayMode::SinglePageContinuous);
    m_view->setAutoScales(true);
    m_view->setBackgroundColor(kViewBackground.resolve(m_view->palette()));
    column->addWidget(m_view, 1);

    // An empty std::function throws when called, hence the test. The widget doesn't close itself:
    // what the button does is up to this callback.
    connect(m_close, &QToolButton::clicked, this, [close = std::move(close)] {
        if (close)
            close();
    });
    connect(m_follow, &QCheckBox::toggled, this, &SideBySide::followPage);
    connect(&state, &DocState::pageIndexChanged, this, &SideBySide::followPage);
    // Once laid out, the view can be placed on the page.
    QTimer::singleShot(0, this, &SideBySide::followPage);
    // This places the view at once; the zero timer above repeats it when the event loop next runs.
    // With `this` as its context, the timer call is dropped if the widget is deleted first.
    followPage();
}

void SideBySide::install()
{
    WindowParts::install(WindowPart::sideBySide,
                         [](DocState& state, const QString&, QWidget* parent) -> QWidget* {
                             // Without a side document there is nothing to build, and null is
                             // returned instead of a widget.
                             if (!state.sideDoc())
                                 return nullptr;
                             // The button's callback may run after the state is gone, so it holds
                             // a QPointer, which then reads null, rather than the reference.
                             QPointer<DocState> owner(&state);
                             return new SideBySide(*state.sideDoc(), state, [owner] {
                                 if (owner)
                                     owner->setSideDoc(std::nullopt);
                             }, parent);
                         });
}

bool SideBySide::follow() const
{
    return m_follow->isChecked();
}

void SideBySide::setFollow(bool on)
{
    // toggled fires on a change only, so turning following on when it is already on doesn't move
    // the view.
    m_follow->setChecked(on);
}

QString SideBySide::title() const
{
    return m_title->text();
}

// Unticking the box also lands here and leaves the view on its current page; ticking it jumps to
// the document's page straight away.
void SideBySide::followPage()
{
    if (m_state && follow())
        m_view->showPage(m_state->pageIndex());
}

} // namespace parvel
