/*
 * Builds the side panel for whatever the document state has current: a valid selected annotation
 * gets controls for its own properties, otherwise the chosen tool gets its help text and settings.
 * State signals lead to rebuild, which replaces the whole face instead of updating it, and the
 * controls write back through the state. Their handlers keep the state by reference, so it must
 * outlive the panel. Titles, sections and most controls hang on m_face, which therefore has to
 * exist before either build method runs. Other code can register a panel for a tool, and that one
 * takes precedence over the tool faces built here.
 */
#include "inspector/Inspector.h"

#include "document/DocState.h"
#include "document/UndoManager.h"
#include "inspector/CropPanel.h"
#include "inspector/FieldPanel.h"
#include "inspector/ImagePanel.h"
#include "inspector/MeasurePanel.h"
#include "inspector/NumberField.h"
#include "inspector/Segments.h"
#include "inspector/Stepper2.h"
#include "inspector/Swatches.h"
#include "inspector/RedactPanel.h"
#include "inspector/ReplaceBar.h"
#include "inspector/ScanTextOffer.h"
#include "inspector/TextBox.h"
#include "inspector/TextStylePanel.h"
#include "inspector/ThreadPanel.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "window/Looks.h"
#include "window/SoftButton.h"
#include "window/WindowParts.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QMap>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parvel {

namespace {

// The steppers of the annotation face and of the tool face share these limits, so a width or text
// size set for a tool can also be shown once it is on an annotation.
constexpr double kLowestWidth = 0.5;
constexpr double kHighestWidth = 20;
constexpr double kLowestTextSize = 6;
constexpr double kHighestTextSize = 96;
// Low enough for the words under a highlight to stay readable.
constexpr double kHighlightAlpha = 0.55;
constexpr double kFillAlpha = 0.35;

using Type = pdf::AnnotationType;

// True for pasted and dropped pictures as well, since they carry the same marker; isPicture tells
// the two apart.
bool isSignature(const pdf::Annotation& annotation)
{
    return annotation.marker() == DocState::signatureMarker();
}

// A picture annotation carries the word "Picture" as its contents, in the language it was
// placed in or in English.
bool isPicture(const pdf::Annotation& annotation)
{
    const QString contents = annotation.contents().value_or(QString());
    // The lookup names the CanvasView context because a plain tr() would search this file's own
    // translations.
    return contents == QStringLiteral("Picture") ||
           contents == QCoreApplication::translate("parvel::CanvasView", "Picture");
}

// The map is created on first use, so a maker can be registered before any Inspector exists.
QMap<Mark, Inspector::ToolPanel>& toolPanels()
{
    static QMap<Mark, Inspector::ToolPanel> panels;
    return panels;
}

// The colour is resolved against the widget's palette once, at this call, and stays fixed on the
// label afterwards.
void colourText(QWidget* widget, const DynamicColor& colour)
{
    QPalette p = widget->palette();
    p.setColor(QPalette::WindowText, colour.resolve(widget->palette()));
    widget->setPalette(p);
}

QWidget* headerLabel(const QString& title, const QString& symbol, QWidget* parent)
{
    auto* header = new QWidget(parent);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 12);
    row->setSpacing(6);
    auto* icon = new QLabel(header);
    // The image is drawn in device pixels and scaled into a 16-point label: at a ratio of 2 it is
    // 32 pixels wide, which keeps it sharp.
    icon->setPixmap(QPixmap::fromImage(Symbols::image(symbol, 16 * int(header->devicePixelRatioF()),
                                                      Palette::ink.resolve(header->palette()))));
    icon->setFixedSize(16, 16);
    icon->setScaledContents(true);
    auto* text = new QLabel(title, header);
    text->setFont(systemFont(14, QFont::DemiBold));
    colourText(text, Palette::ink);
    row->addWidget(icon);
    row->addWidget(text);
    row->addStretch(1);
    return header;
}

// The hide button's round backing.
class HideButton : public QToolButton {
public:
    using QToolButton::QToolButton;

protected:
    // The base class is not called, so the usual tool button frame is not drawn and only the disc
    // and the icon appear.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Palette::hoverFill.resolve(palette()));
        painter.drawEllipse(QRectF(rect()));
        const QSize size(10, 10);
        // QRect puts the centre of a 22-pixel button at 10, so the icon starts at 6 and covers 6
        // to 15, which leaves 6 pixels on each side.
        icon().paint(&painter, QRect(rect().center() - QPoint(4, 4), size));
    }
};

} // namespace

// Sets up the parts that outlive a face: the scroll area, the hide button and the empty m_content
// column. rebuild only ever fills that column.
Inspector::Inspector(DocState& state, QWidget* parent) : QWidget(parent), m_state(state)
{
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Palette::surface.resolve(palette()));
    setPalette(p);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setAutoFillBackground(true);
    content->setPalette(p);
    auto* stack = new QVBoxLayout(content);
    stack->setContentsMargins(16, 16, 16, 16);
    stack->setSpacing(0);

    auto* hideRow = new QHBoxLayout;
    hideRow->addStretch(1);
    auto* hide = new HideButton(content);
    hide->setObjectName(QStringLiteral("hideInspector"));
    hide->setIcon(Symbols::icon(QStringLiteral("xmark"), Palette::muted));
    hide->setFixedSize(22, 22);
    hide->setToolTip(tr("Hide the side panel (the button at the top right shows it again)"));
    // The click does not hide this widget itself; it only tells the state to cancel what is
    // current.
    connect(hide, &QToolButton::clicked, this, [this] { m_state.cancelCurrent(); });
    hideRow->addWidget(hide);
    stack->addLayout(hideRow);

    m_content = new QVBoxLayout;
    m_content->setSpacing(0);
    stack->addLayout(m_content);
    stack->addStretch(1);
    // The layout is in place before the widget is handed over, as QScrollArea requires; it also
    // takes ownership of the widget, which was made without a parent.
    scroll->setWidget(content);

    // These four rebuild even while a control of the face has the keyboard, because the face then
    // belongs to something no longer current.
    connect(&state, &DocState::selectedChanged, this, &Inspector::rebuild);
    connect(&state, &DocState::markChanged, this, &Inspector::rebuild);
    connect(&state, &DocState::selectedBlocksChanged, this, &Inspector::rebuild);
    connect(&state, &DocState::selectedImageChanged, this, &Inspector::rebuild);
    // An undo, or a drag on the canvas, changes what the face shows. While a control of the
    // face has the keyboard (typing in the text box, a field, the slider) the face stays, so
    // that its own edits never pull the control from under the person.
    connect(&state, &DocState::revisionChanged, this, [this] {
        QWidget* focus = QApplication::focusWidget();
        // With no focus widget at all, for example while another application is active, the face
        // is rebuilt.
        if (!(focus && m_face && m_face->isAncestorOf(focus)))
            rebuild();
    });
    // The signals report changes only, so the first face has to be built by hand.
    rebuild();
}

// Adds a titled block to the column and returns its layout, into which the caller puts the
// controls. The title is recorded as given and only the label shows it in capitals. The label's
// parent is m_face, so this works only during a build.
QVBoxLayout* Inspector::section(QVBoxLayout* column, const QString& title)
{
    m_sections << title;
    auto* stack = new QVBoxLayout;
    stack->setSpacing(7);
    stack->setContentsMargins(0, 0, 0, 16);
    auto* label = new QLabel(title.toUpper(), m_face);
    label->setFont(systemFont(11, QFont::DemiBold));
    colourText(label, Palette::muted);
    stack->addWidget(label);
    column->addLayout(stack);
    return stack;
}

// Throws the old face away and builds a new one from the state. The order matters: m_sections is
// emptied and m_face replaced before the build methods fill them, and m_lastSelected is updated
// after the build, which compares it with the new selection to recognise a note that was just
// placed.
void Inspector::rebuild()
{
    // The face may be rebuilt from inside one of its own buttons (Duplicate selects the copy),
    // so the old one goes once that click is over.
    if (m_face) {
        m_face->hide();
        m_face->deleteLater();
    }
    m_sections.clear();
    m_face = new QWidget(this);
    auto* column = new QVBoxLayout(m_face);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    const auto& selected = m_state.selected();
    m_typeInto = nullptr;
    // A note waiting for the keyboard is remembered only while it stays selected. If a second
    // signal rebuilds the face before the focus has moved, the note is still known as new and the
    // new editor gets its turn.
    if (!(selected && *selected == m_newNote))
        m_newNote = pdf::Annotation();
    // A selection can hold an annotation that is no longer valid; the tool face is shown then.
    if (selected && selected->isValid())
        buildAnnotationFace(column, *selected);
    else
        buildToolFace(column);
    m_lastSelected = selected && selected->isValid() ? *selected : pdf::Annotation();
    m_content->addWidget(m_face);
    // After the press that placed it is over, which leaves the keyboard with the canvas, and
    // after the face added to the shown panel shows (which the layout also leaves for later).
    if (m_typeInto)
        QTimer::singleShot(0, m_typeInto, [this, editor = m_typeInto] {
            // An editor of a face that was replaced in the meantime is hidden but may not be
            // deleted yet. Returning here leaves m_newNote set, so the editor of the current face
            // can still take the keyboard.
            if (!editor->isVisible())
                return;
            editor->setFocus(Qt::OtherFocusReason);
            // The note has had its turn; a later rebuild must not pull the keyboard into it again.
            m_newNote = pdf::Annotation();
        });
}

// Adds the sections that fit the annotation's type, in the order they appear. The handlers go
// through the state, except that several read the annotation again afterwards to show the value it
// really took.
void Inspector::buildAnnotationFace(QVBoxLayout* column, const pdf::Annotation& annotation)
{
    const Type type = annotation.type();
    const bool signature = isSignature(annotation);
    std::optional<Mark> mark = markForAnnotation(annotation);
    if (signature && isPicture(annotation)) {
        // Pasted and dropped pictures are drawn like signatures but are none: "Sign" would
        // tell the person they placed a signature.
        m_header = tr("Picture");
        column->addWidget(headerLabel(m_header, QStringLiteral("photo"), m_face));
    } else {
        // A signature that maps to no tool still gets the Sign title and icon; other annotations
        // without a tool are simply called Annotation, with a pencil.
        if (!mark && signature)
            mark = Mark::sign;
        m_header = mark ? label(*mark) : tr("Annotation");
        column->addWidget(
            headerLabel(m_header, mark ? icon(*mark) : QStringLiteral("pencil"), m_face));
    }

    DocState& state = m_state;
    // The handlers run long after this call, when the reference passed in may show another
    // selection, so each keeps its own copy. The copy still refers to the same annotation, which
    // is why reading it after an edit gives the new values.
    const pdf::Annotation a = annotation;

    if (type == Type::Text || type == Type::FreeText) {
        auto* s = section(column, type == Type::Text ? tr("Note") : tr("Text"));
        auto* box = new TextBox(state, a, m_face);
        s->addWidget(box);
        // A note just placed with the Note tool is written at once: what is typed next goes
        // into it, not to the tool letters.
        if (type == Type::Text && m_state.mark() == Mark::note &&
            (!(a == m_lastSelected) || a == m_newNote) &&
            a.contents().value_or(QString()).isEmpty()) {
            // Only noted here: the face is not in the layout yet, so rebuild moves the focus
            // later.
            m_typeInto = box->editor();
            m_newNote = a;
        }
    }
    if (type == Type::Text || type == Type::Highlight || type == Type::Underline ||
        type == Type::StrikeOut) {
        auto* s = section(column, tr("Comments"));
        s->addWidget(new ThreadPanel(state, a, m_face));
    }
    const bool freeText = type == Type::FreeText;
    if (!signature) {
        auto* s = section(column, freeText ? tr("Text colour") : tr("Colour"));
        // In a text box color() is the background and fontColor() the words, so the two colour
        // sections of this face read different properties than they do for a shape.
        const QColor current = freeText ? a.fontColor() : a.color().value_or(QColor(Qt::black));
        s->addWidget(swatchRow(current, false, [&state, a](const QColor& c) {
            state.editAnnotation(a, [&c](pdf::Annotation& x) { applyColor(x, c); });
            // The colour is read back instead of returning the picked one, because applyColor may
            // change it: a highlight gets its own opacity.
            return a.type() == Type::FreeText ? a.fontColor() : a.color().value_or(Qt::black);
        }));
    }
    if (type == Type::Square || type == Type::Circle || freeText) {
        auto* s = section(column, freeText ? tr("Background") : tr("Fill"));
        // No fill is passed to the swatches as a transparent colour, and applyFill takes a colour
        // with alpha 0 as no fill, so the two directions match.
        const auto fill = freeText ? a.color() : a.interiorColor();
        s->addWidget(
            swatchRow(fill.value_or(QColor(Qt::transparent)), true, [&state, a](const QColor& c) {
                state.editAnnotation(a, [&c](pdf::Annotation& x) { applyFill(x, c); });
                const auto now = a.type() == Type::FreeText ? a.color() : a.interiorColor();
                return now.value_or(QColor(Qt::transparent));
            }));
    }
    if (type == Type::Ink || type == Type::Square || type == Type::Circle || type == Type::Line) {
        auto* s = section(column, tr("Line width"));
        auto* stepper = new Stepper2(shownLineWidth(a), kLowestWidth, kHighestWidth, 0.5,
                                     QStringLiteral("pt"), m_face);
        connect(stepper, &Stepper2::valueChanged, this,
                [&state, a](double w) { state.setAnnotationLineWidth(a, w); });
        s->addWidget(stepper);
        auto* style = section(column, tr("Line style"));
        const auto border = a.border();
        // The dash pattern alone decides, not the border's style value, so applyLineStyle has to
        // empty it for a solid line. Index 1 means dashed in both places.
        const bool dashed = border && !border->dash.isEmpty();
        style->addWidget(new Segments(
                             {{tr("Solid"), {}, {}}, {tr("Dashed"), {}, {}}}, dashed ? 1 : 0,
                             [&state, a](int index) {
                                 // Named, so that Edit › Undo says what it takes back.
                                 auto step = UndoManager::group(state.undo(), tr("Line Style"));
                                 state.editAnnotation(
                                     a, [index](pdf::Annotation& x) { applyLineStyle(x, index); });
                             },
                             m_face),
                         0, Qt::AlignLeft);
    }
    if (type == Type::Line) {
        auto* s = section(column, tr("End"));
        // Any ending other than None counts as an arrow here, whatever its shape.
        const bool arrow = a.endLineStyle() != pdf::LineEnding::None;
        s->addWidget(new Segments(
                         {{tr("Line"), {}, {}}, {tr("Arrow"), {}, {}}}, arrow ? 1 : 0,
                         [&state, a](int index) { state.setArrowHead(a, index == 1); }, m_face),
                     0, Qt::AlignLeft);
    }
    if (freeText) {
        auto* size = section(column, tr("Text size"));
        const double points = a.fontSize();
        // Only the number shown is limited: a size of 3 shows as 6, 120 as 96, and zero, a
        // negative or NaN as 14. The annotation keeps its own size until the stepper is used.
        const double shown = std::isfinite(points) && points > 0
                                 ? std::clamp(points, kLowestTextSize, kHighestTextSize)
                                 : 14.0;
        auto* stepper =
            new Stepper2(shown, kLowestTextSize, kHighestTextSize, 1, QStringLiteral("pt"), m_face);
        connect(stepper, &Stepper2::valueChanged, this,
                [&state, a](double v) { state.setAnnotationFontSize(a, v); });
        size->addWidget(stepper);

        auto* font = section(column, tr("Font"));
        auto* picker = new QComboBox(m_face);
        for (const QString& family : fontFamilies())
            picker->addItem(family, family);
        const QString family =
            a.fontFamily().isEmpty() ? QStringLiteral("Helvetica") : a.fontFamily();
        // A family that is not in the list gives index -1, which leaves the picker blank and the
        // annotation's font as it is.
        picker->setCurrentIndex(picker->findData(family));
        // activated comes only from a choice the person makes, so setting the index in code does
        // not edit the annotation.
        connect(picker, &QComboBox::activated, this, [&state, a, picker](int index) {
            state.setAnnotationFontStyle(a, picker->itemData(index).toString());
        });
        font->addWidget(picker);

        auto* align = section(column, tr("Alignment"));
        // Must stay in the order of the segments below: the position is used both to show the
        // current alignment and to turn a click back into one.
        const QList<pdf::TextAlignment> ways = {
            pdf::TextAlignment::Left, pdf::TextAlignment::Center, pdf::TextAlignment::Right};
        const auto symbol = [](const char* name) {
            return Symbols::icon(QString::fromLatin1(name), Palette::ink);
        };
        align->addWidget(new Segments(
                             {{{}, symbol("text.alignleft"), tr("Left")},
                              {{}, symbol("text.aligncenter"), tr("Centre")},
                              {{}, symbol("text.alignright"), tr("Right")}},
                             int(ways.indexOf(a.alignment())),
                             [&state, a, ways](int index) {
                                 state.setAnnotationAlignment(a, ways.value(index));
                             },
                             m_face),
                         0, Qt::AlignLeft);
    }
    const bool sized = !(type == Type::Line || type == Type::Text || type == Type::Highlight ||
                         type == Type::Underline || type == Type::StrikeOut);
    // Lines, notes and text markup get no size fields, but anything with the signature marker
    // does, whatever its type.
    if (sized || signature) {
        auto* s = section(column, tr("Size"));
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        const QRectF bounds = a.bounds();
        auto* w = new NumberField(QStringLiteral("W"), bounds.width(), m_face);
        auto* h = new NumberField(QStringLiteral("H"), bounds.height(), m_face);
        w->setObjectName(QStringLiteral("widthField"));
        h->setObjectName(QStringLiteral("heightField"));
        // A resized signature is a new annotation, which the selection then shows; for the
        // others both fields read the bounds back.
        const auto refresh = [a, w, h] {
            // The resize may have replaced the annotation, and then the old one has no bounds to
            // read. The fields themselves still exist even if the edit led to a rebuild, because
            // the old face is only deleted later.
            if (a.isValid()) {
                w->setValue(a.bounds().width());
                h->setValue(a.bounds().height());
            }
        };
        connect(w, &NumberField::valueChanged, this, [&state, a, refresh](double v) {
            state.resizeAnnotation(a, v);
            refresh();
        });
        connect(h, &NumberField::valueChanged, this, [&state, a, refresh](double v) {
            state.setAnnotationHeight(a, v);
            refresh();
        });
        row->addWidget(w);
        row->addWidget(h);
        row->addStretch(1);
        s->addLayout(row);
    }

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->setContentsMargins(0, 4, 0, 0);
    auto* duplicate = new SoftButton(tr("Duplicate"), Palette::hoverFill, Palette::ink, m_face);
    duplicate->setObjectName(QStringLiteral("duplicateAnnotation"));
    duplicate->setIcon(Symbols::icon(QStringLiteral("plus.square.on.square"), Palette::ink));
    connect(duplicate, &QAbstractButton::clicked, this, [&state, a] {
        if (a.isValid())
            state.duplicateAnnotation(a);
    });
    auto* remove = new SoftButton(tr("Delete"), Palette::hoverFill, Palette::red, m_face);
    remove->setObjectName(QStringLiteral("deleteAnnotation"));
    remove->setIcon(Symbols::icon(QStringLiteral("trash"), Palette::red));
    connect(remove, &QAbstractButton::clicked, this, [&state] {
        // Takes what is selected at the moment of the click, not the annotation the face was built
        // for. It is a copy, so a selection that changes during the removal does not affect it.
        const auto selected = state.selected();
        if (selected && selected->isValid())
            state.removeAnnotation(*selected, selected->page());
    });
    for (auto* button : {duplicate, remove})
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    buttons->addWidget(duplicate);
    buttons->addWidget(remove);
    buttons->addStretch(1);
    column->addLayout(buttons);
}

// Adds the header and help for every tool, then the first thing that applies: a registered panel,
// one of the built-in panels, or the general colour, width, text size and fill controls.
void Inspector::buildToolFace(QVBoxLayout* column)
{
    const Mark mark = m_state.mark();
    // Showing another tool's face clears the last detection result, so it is gone when the person
    // comes back to the field tool.
    if (mark != Mark::field)
        FieldPanel::forgetResult(m_state);
    m_header = label(mark);
    column->addWidget(headerLabel(m_header, icon(mark), m_face));
    auto* help = new QLabel(toolHelp(mark), m_face);
    help->setObjectName(QStringLiteral("toolHelp"));
    help->setWordWrap(true);
    help->setFont(systemFont(12));
    help->setContentsMargins(0, 0, 0, 16);
    colourText(help, Palette::muted);
    column->addWidget(help);

    DocState& state = m_state;
    // A mark without a registered maker gives an empty one, which tests false. Since this comes
    // before the switch, a registered panel also replaces a built-in one such as the measure
    // panel.
    if (const ToolPanel& panel = toolPanels().value(mark)) {
        column->addWidget(panel(state, m_face));
        return;
    }
    switch (mark) {
    case Mark::measure:
        column->addWidget(new MeasurePanel(state, m_face));
        return;
    case Mark::editText:
        // Selected text blocks win over a selected picture; with neither, the offer for scanned
        // text takes the place.
        if (!state.selectedBlocks().isEmpty())
            column->addWidget(new TextStylePanel(state, m_face));
        else if (const auto& image = state.selectedImage())
            column->addWidget(new ImagePanel(state, *image, m_face));
        else
            column->addWidget(new ScanTextOffer(state, m_face));
        return;
    case Mark::redact:
        column->addWidget(new RedactPanel(state, m_face));
        return;
    case Mark::field:
        column->addWidget(new FieldPanel(state, m_face));
        return;
    case Mark::crop:
        column->addWidget(new CropPanel(state, m_face));
        return;
    // These tools bring panels of their own, which take this place once they exist.
    case Mark::sign:
    case Mark::stamp:
        return;
    default:
        break;
    }

    // Every mark that did not return above gets the colour row, including those without a width,
    // text size or fill.
    auto* colour = section(column, tr("Colour"));
    colour->addWidget(swatchRow(state.colorForMark(), false, [&state](const QColor& c) {
        state.setColor(c);
        // The state's answer is shown rather than the picked colour, so the row follows what the
        // state keeps for this tool.
        return state.colorForMark();
    }));
    const bool lined = mark == Mark::ink || mark == Mark::rect || mark == Mark::oval ||
                       mark == Mark::line || mark == Mark::arrow;
    if (lined) {
        auto* s = section(column, tr("Line width"));
        // The state's width is brought into range first, so the stepper does not start outside its
        // own limits.
        auto* stepper =
            new Stepper2(std::clamp(double(state.lineWidth()), kLowestWidth, kHighestWidth),
                         kLowestWidth, kHighestWidth, 0.5, QStringLiteral("pt"), m_face);
        connect(stepper, &Stepper2::valueChanged, this,
                [&state](double v) { state.setLineWidth(v); });
        // The stepper is the context object, so the connection ends when the face is deleted. With
        // the panel as context it would go on calling a stepper that no longer exists.
        connect(&state, &DocState::lineWidthChanged, stepper,
                [&state, stepper] { stepper->setValue(state.lineWidth()); });
        s->addWidget(stepper);
    }
    if (mark == Mark::text) {
        auto* s = section(column, tr("Text size"));
        auto* stepper =
            new Stepper2(std::clamp(double(state.fontSize()), kLowestTextSize, kHighestTextSize),
                         kLowestTextSize, kHighestTextSize, 1, QStringLiteral("pt"), m_face);
        connect(stepper, &Stepper2::valueChanged, this,
                [&state](double v) { state.setFontSize(v); });
        connect(&state, &DocState::fontSizeChanged, stepper,
                [&state, stepper] { stepper->setValue(state.fontSize()); });
        s->addWidget(stepper);
    }
    if (mark == Mark::rect || mark == Mark::oval) {
        auto* s = section(column, tr("Fill"));
        auto* toggle = new QCheckBox(tr("Fill the shape"), m_face);
        toggle->setObjectName(QStringLiteral("fillShapes"));
        toggle->setChecked(state.fillShapes());
        connect(toggle, &QCheckBox::toggled, this, [&state](bool on) { state.setFillShapes(on); });
        // This does not go round in circles with the handler above: QCheckBox sends toggled only
        // when the checked state really changes.
        connect(&state, &DocState::fillShapesChanged, toggle,
                [&state, toggle] { toggle->setChecked(state.fillShapes()); });
        s->addWidget(toggle);
    }
}

// Makes a colour row whose callback applies the picked colour and then shows whatever apply
// returns. apply must therefore return the colour now in force, not just repeat its argument.
Swatches* Inspector::swatchRow(const QColor& color, bool allowNone,
                               std::function<QColor(const QColor&)> apply)
{
    // The callback needs the row, but is itself an argument of the row's constructor. It gets this
    // shared slot, which is filled right after construction; the QPointer in it turns null if the
    // row is deleted, and the update is then skipped.
    auto holder = std::make_shared<QPointer<Swatches>>();
    auto* row = new Swatches(
        color, allowNone,
        [holder, apply](const QColor& picked) {
            const QColor shown = apply(picked);
            if (*holder)
                (*holder)->setColor(shown);
        },
        m_face);
    *holder = row;
    return row;
}

// Sets the main colour in the property that suits the type: the font colour for a text box, the
// annotation's colour for the rest. An invalid colour changes nothing.
void Inspector::applyColor(pdf::Annotation& annotation, const QColor& color)
{
    if (!color.isValid())
        return;
    const Type type = annotation.type();
    if (type == Type::FreeText) {
        annotation.setFontColor(color);
        return;
    }
    QColor stroke = color;
    // Replaces any opacity the picked colour had, so highlights all come out equally see-through.
    if (type == Type::Highlight)
        stroke.setAlphaF(kHighlightAlpha);
    annotation.setColor(stroke);
    // A line's interior colour fills its endings, so the arrow head keeps the colour of the shaft.
    if (type == Type::Line)
        annotation.setInteriorColor(color);
}

// Sets or removes the fill, with alpha 0 standing for none. A text box keeps the picked colour's
// own opacity, while a shape's fill is set to 0.35 so the page shows through it.
void Inspector::applyFill(pdf::Annotation& annotation, const QColor& color)
{
    if (!color.isValid())
        return;
    const bool clear = color.alpha() == 0;
    if (annotation.type() == Type::FreeText) {
        // A see-through background is no background: an opacity of 0 on the annotation would
        // hide its text as well.
        annotation.setColor(clear ? std::nullopt : std::optional<QColor>(color));
        return;
    }
    if (clear) {
        annotation.setInteriorColor(std::nullopt);
        return;
    }
    QColor fill = color;
    fill.setAlphaF(kFillAlpha);
    annotation.setInteriorColor(fill);
}

// Starts from the present border, so the line width survives the change of style; an annotation
// without one starts from a default border. Any index other than 1 means solid.
void Inspector::applyLineStyle(pdf::Annotation& annotation, int index)
{
    pdf::Border border = annotation.border().value_or(pdf::Border{});
    if (index == 1) {
        border.style = pdf::Border::Style::Dashed;
        // Dashes of 6 with gaps of 4.
        border.dash = {6, 4};
    } else {
        border.style = pdf::Border::Style::Solid;
        border.dash.clear();
    }
    annotation.setBorder(border);
}

double Inspector::shownLineWidth(const pdf::Annotation& annotation)
{
    const auto border = annotation.border();
    // A width of 0 draws nothing in most readers; the stepper starts from the default then.
    if (!border || !std::isfinite(border->width) || border->width <= 0)
        return 1;
    // Affects the number shown, not the annotation: 0.2 shows as 0.5 and 35 as 20.
    return std::clamp(border->width, kLowestWidth, kHighestWidth);
}

// The help line under a tool's title. There is no default label, so a mark without a case falls
// through to the general text at the end, as select and hand do on purpose.
QString Inspector::toolHelp(Mark mark)
{
    switch (mark) {
    case Mark::editText:
        return tr("Click a paragraph or a picture to select it; drag to move, drag the edges or "
                  "corners to resize. Double-click a paragraph to change its words, or empty "
                  "space to add new text.");
    case Mark::highlight:
    case Mark::underline:
    case Mark::strike:
        return tr("Select text on the page to mark it.");
    case Mark::note:
        return tr("Click where the note goes, then type it here.");
    case Mark::text:
        return tr("Click on the page and type. Double-click a text box later to change it.");
    case Mark::ink:
        return tr("Draw with the mouse or trackpad.");
    case Mark::rect:
    case Mark::oval:
    case Mark::line:
    case Mark::arrow:
        return tr("Drag on the page to draw it. Hold Shift for squares, circles and straight "
                  "lines.");
    case Mark::sign:
        return tr("Pick a signature, then click where it goes, or drag it onto the page.");
    case Mark::stamp:
        return tr("Pick a stamp, then click where it goes. New stamp\u2026 makes your own.");
    case Mark::link:
        return tr("Drag a box over what should be clickable, then choose a web address or a "
                  "page.");
    case Mark::redact:
        return tr("Mark what must disappear.");
    case Mark::field:
        return tr("Add fields people can fill in.");
    case Mark::crop:
        return tr("Keep only part of the page.");
    case Mark::measure:
        return tr("Distances and areas on plans and drawings.");
    case Mark::eraser:
        return tr("Drag over a drawing to erase its strokes.");
    case Mark::whiteout:
        return tr("Drag over what to erase: it is removed from the page and the area turns "
                  "white.");
    case Mark::select:
    case Mark::hand:
        break;
    }
    return tr("Click anything you added to change it. Drag to move it, drag a corner to resize "
              "it, press Delete to remove it.");
}

// The list comes from the document state, so the picker offers the same families the state works
// with.
const QStringList& Inspector::fontFamilies()
{
    return DocState::annotationFontFamilies();
}

// A second maker for the same mark replaces the first. A face already on screen stays as it is;
// the maker is used from the next rebuild on.
void Inspector::installToolPanel(Mark mark, ToolPanel maker)
{
    toolPanels().insert(mark, std::move(maker));
}

// Registers how to make the two parts without creating either; each call of a maker gives a new
// widget owned by the parent passed in. The string argument is not used by either.
void installInspector()
{
    WindowParts::install(WindowPart::inspector,
                         [](DocState& state, const QString&, QWidget* parent) {
                             return new Inspector(state, parent);
                         });
    WindowParts::install(WindowPart::replaceBar,
                         [](DocState& state, const QString&, QWidget* parent) {
                             return new ReplaceBar(state, parent);
                         });
}

} // namespace parvel
