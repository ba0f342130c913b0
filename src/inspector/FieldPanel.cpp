/*
 * Lets the person choose which kind of form field to draw and runs the detection that adds fields
 * to a flat form. The chosen kind lives in the state, and the rows mirror it through
 * refreshRows(). A detection starts in detect(), which hands the state and the detector to a
 * coroutine that doesn't need the panel; its result line is stored as a property on the state,
 * then shown in the panels alive for that state. A panel built later reads the property in its
 * constructor.
 */
#include "inspector/FieldPanel.h"

#include "document/DocState.h"
#include "document/EngineFieldDetector.h"
#include "inspector/PanelParts.h"
#include "platform/Symbols.h"
#include "window/Looks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include <QCoroTask>

namespace parvel {

namespace {

// Where the last detection's result line waits for the field panel that shows it.
constexpr char kResultKey[] = "parvelFieldDetection";

const FieldKind kKinds[] = {FieldKind::text, FieldKind::checkbox, FieldKind::choice,
                            FieldKind::signature};

QString symbolFor(FieldKind kind)
{
    switch (kind) {
    case FieldKind::text:
        return QStringLiteral("character.textbox");
    case FieldKind::checkbox:
        return QStringLiteral("checkmark.square");
    case FieldKind::choice:
        return QStringLiteral("list.bullet.rectangle");
    case FieldKind::signature:
        return QStringLiteral("signature");
    }
    return {};
}

// A full-width row: the kind's symbol and title on a rounded fill, accent when chosen.
class KindRow : public QAbstractButton {
public:
    KindRow(FieldKind kind, QWidget* parent) : QAbstractButton(parent), m_kind(kind)
    {
        setText(title(kind));
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFont(systemFont(13));
    }
    FieldKind kind() const { return m_kind; }
    QSize sizeHint() const override
    {
        // 16 is the symbol's side, 24 the three gaps of 8: before it, between it and the text, and
        // after the text. A title 60 wide asks for 100.
        return {fontMetrics().horizontalAdvance(text()) + 16 + 24, fontMetrics().height() + 16};
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(
            (isChecked() ? Palette::accentSoft : Palette::hoverFill).resolve(palette()));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        const QColor fg = (isChecked() ? Palette::accent : Palette::ink).resolve(palette());
        const int side = 16;
        // Rendered at device pixels and drawn into a 16 by 16 logical square: at a ratio of 2 the
        // image is asked for at 32 pixels, which keeps it sharp.
        const QImage image = Symbols::image(symbolFor(m_kind), int(side * devicePixelRatioF()), fg);
        if (!image.isNull())
            painter.drawImage(QRectF(8, (height() - side) / 2.0, side, side), image);
        painter.setPen(fg);
        painter.drawText(rect().adjusted(8 + side + 8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft,
                         text());
    }

private:
    FieldKind m_kind;
};

// Pages count from 0 in the code and from 1 for the person: 0, 2, 4 reads "1, 3, 5".
QString pageList(const QList<int>& pages)
{
    QStringList numbers;
    for (int page : pages)
        numbers << QString::number(page + 1);
    return numbers.join(QStringLiteral(", "));
}

} // namespace

FieldPanel::FieldPanel(DocState& state, QWidget* parent, std::shared_ptr<FieldDetector> detector)
    : QWidget(parent), m_state(state), m_detector(std::move(detector))
{
    if (!m_detector)
        m_detector = std::make_shared<EngineFieldDetector>();
    // Registered so that a run started by an earlier panel can find this one when it ends.
    livePanels() << QPointer<FieldPanel>(this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    for (FieldKind kind : kKinds) {
        auto* row = new KindRow(kind, this);
        connect(row, &QAbstractButton::clicked, this, [this, kind] {
            if (m_state.fieldKind() != kind)
                m_state.setFieldKind(kind);
            // A click toggles a checkable button by itself, so clicking the chosen row would
            // uncheck it. The kind isn't set again in that case, so the rows are put right here.
            refreshRows();
        });
        m_rows << row;
        column->addWidget(row);
    }
    connect(&state, &DocState::fieldKindChanged, this, &FieldPanel::refreshRows);
    refreshRows();

    column->addWidget(panelLabel(tr("Drag a box where the field goes (or click for the usual "
                                    "size). Fields work in every PDF reader; fill them with the "
                                    "Select tool."),
                                 11.5, Palette::muted, this));
    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    column->addWidget(line);
    column->addWidget(panelLabel(tr("A flat form? Parvel can find the blanks, boxes and "
                                    "checkboxes and make them fields."),
                                 11.5, Palette::muted, this));

    auto* buttons = new QHBoxLayout;
    // Both fit the narrow column by wrapping their titles rather than widening the panel.
    auto* page =
        new WrapButton(tr("Detect on this page"), Palette::accentSoft, Palette::accent, this);
    page->setObjectName(QStringLiteral("detectPage"));
    page->setIcon(Symbols::icon(QStringLiteral("wand.and.stars"), Palette::accent));
    connect(page, &QAbstractButton::clicked, this, [this] { detect(false); });
    auto* all = new WrapButton(tr("All pages"), Palette::hoverFill, Palette::ink, this);
    all->setObjectName(QStringLiteral("detectAll"));
    connect(all, &QAbstractButton::clicked, this, [this] { detect(true); });
    m_detectPage = page;
    m_detectAll = all;
    buttons->addWidget(page, 3);
    buttons->addWidget(all, 2);
    column->addLayout(buttons);

    m_result = panelLabel(QString(), 12, Palette::ink, this, true, QFont::DemiBold);
    m_result->setObjectName(QStringLiteral("detectResult"));
    m_result->setPalette(QPalette());
    column->addWidget(m_result);
    // Detection selects each field it adds, so the inspector shows other faces meanwhile and
    // builds this panel anew; the result of the run belongs to the tool, not to one panel.
    const QString kept = state.property(kResultKey).toString();
    m_result->setText(kept);
    m_result->setVisible(!kept.isEmpty());
}

QList<QPointer<FieldPanel>>& FieldPanel::livePanels()
{
    static QList<QPointer<FieldPanel>> panels;
    // QPointers of destroyed panels turn null and are swept out at each call, so the list doesn't
    // grow as panels are rebuilt.
    panels.removeAll(nullptr);
    return panels;
}

void FieldPanel::showResult(const QString& text)
{
    m_result->setText(text);
    m_result->setVisible(!text.isEmpty());
}

void FieldPanel::forgetResult(DocState& state)
{
    // An invalid QVariant removes the dynamic property, so the next panel built starts with no
    // result line; panels already alive keep theirs.
    state.setProperty(kResultKey, QVariant());
}

void FieldPanel::refreshRows()
{
    // The cast holds because the constructor puts nothing but KindRow objects into m_rows.
    for (QAbstractButton* row : std::as_const(m_rows))
        row->setChecked(static_cast<KindRow*>(row)->kind() == m_state.fieldKind());
}

QString FieldPanel::resultText(int added, const QList<int>& failedPages)
{
    QString counted;
    if (added == 1)
        counted = tr("1 field added.");
    else if (added > 1)
        counted = tr("%1 fields added.").arg(added);
    // Two fields added with page indexes 0 and 3 failed reads "2 fields added. Detection failed on
    // pages 1, 4. Try again." The line about no blanks needs both nothing added and nothing
    // failed.
    if (failedPages.isEmpty())
        return counted.isEmpty() ? tr("No blanks found.") : counted;
    const QString failed =
        failedPages.size() == 1
            ? tr("Detection failed on page %1. Try again.").arg(failedPages.front() + 1)
            : tr("Detection failed on pages %1. Try again.").arg(pageList(failedPages));
    return counted.isEmpty() ? failed : counted + QLatin1Char(' ') + failed;
}

void FieldPanel::detect(bool allPages)
{
    QList<int> pages;
    if (allPages) {
        for (int i = 0; i < m_state.pageCount(); ++i)
            pages << i;
    } else {
        pages << m_state.pageIndex();
    }
    // The run outlives the panel when the tool changes meanwhile; the detector goes with it.
    std::shared_ptr<FieldDetector> detector = m_detector;
    // The lambda must capture nothing: its closure is gone once detect() returns, while parameters
    // are kept in the coroutine's own frame. Captured values would dangle after the first wait.
    auto run = [](QPointer<DocState> state, QList<int> pages,
                  std::shared_ptr<FieldDetector> detector) -> QCoro::Task<> {
        const DocState::FieldDetection found =
            co_await state->detectFieldsReporting(std::move(pages), *detector);
        // The state may be destroyed during the detection; the pointer is null then and there's
        // nowhere to put the result.
        if (!state)
            co_return;
        const QString text = resultText(found.added, found.failedPages);
        state->setProperty(kResultKey, text);
        // The panel that started the run may have been replaced, so the text goes to whichever
        // panels show the same state; those of other states are left alone.
        for (const QPointer<FieldPanel>& panel : std::as_const(livePanels()))
            if (panel && &panel->m_state == state.data())
                panel->showResult(text);
    };
    run(QPointer<DocState>(&m_state), pages, detector);
}

} // namespace parvel
