/*
 * Makes a stamp picture in one of two ways, drawn from typed details or cut out of a photo or PDF,
 * and hands it to the caller's callback. In the first tab a control changes a copy of m_spec and
 * passes it to setSpec(), which restarts a short timer that ends in renderPreview(). In the
 * second, a chosen file or a new sensitivity goes through extract() to a pool thread, and
 * extractionDone() takes the result back on the application's thread. refresh() brings the widgets
 * in line with the members after a change, and save() delivers the picture of the open tab.
 */
#include "stamps/CompanyStampSheet.h"

#include "document/SearchText.h"
#include "inspector/Segments.h"
#include "platform/AppPaths.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "stamps/StampExtraction.h"
#include "stamps/StampLibrary.h"
#include "stamps/StampSwatch.h"
#include "window/Looks.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSlider>
#include <QStackedWidget>
#include <QThreadPool>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <limits>

namespace parvel {
namespace {

constexpr int previewDelayMs = 120;
constexpr int sliderSteps = 1000; // a continuous slider, as fine as a pointer can move it
constexpr qreal captionSize = 10;

// A fixed colour, not one of the palette, so the ink is seen on the same paper under light and
// dark themes.
QColor paperColor()
{
    return QColor::fromRgbF(0.98f, 0.97f, 0.94f);
}

// Plain text keeps characters such as < from being read as markup. A null color leaves the label's
// palette as it is.
QLabel* label(const QString& text, qreal size, QFont::Weight weight, const DynamicColor* color,
              QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(systemFont(size, weight));
    if (color) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, color->resolve(palette));
        l->setPalette(palette);
    }
    return l;
}

// A continuous slider from 0 to 1 between two caption labels.
QWidget* sliderRow(QSlider** slider, const QString& low, const QString& high, double value,
                   QWidget* parent)
{
    // The start value is set before a caller can connect to the slider, so it triggers nothing. A
    // value of 0.35 becomes step 350, and the callers divide by sliderSteps to get 0.35 back.
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(label(low, captionSize, QFont::Normal, &Theme::textMuted, row));
    *slider = new QSlider(Qt::Horizontal, row);
    (*slider)->setRange(0, sliderSteps);
    (*slider)->setValue(int(std::lround(value * sliderSteps)));
    layout->addWidget(*slider, 1);
    layout->addWidget(label(high, captionSize, QFont::Normal, &Theme::textMuted, row));
    return row;
}

QRectF insetRect(const QWidget* widget, qreal inset)
{
    return QRectF(widget->rect()).adjusted(inset, inset, -inset, -inset);
}

} // namespace

// ---- preview box

StampPreviewBox::StampPreviewBox(QWidget* parent) : QWidget(parent)
{
    setFixedSize(300, 300);
}

void StampPreviewBox::setStamp(const QImage& image, const QString& hint)
{
    m_image = image;
    m_hint = hint;
    setAccessibleName(image.isNull() ? hint : tr("Stamp preview"));
    update();
}

void StampPreviewBox::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // Half a pixel in, the 1 wide outline falls on whole pixels and is not cut at the edge.
    const QRectF box = insetRect(this, 0.5);
    p.setPen(QPen(Theme::hairline.resolve(palette()), 1));
    p.setBrush(paperColor());
    p.drawRoundedRect(box, 12, 12);
    if (m_image.isNull()) {
        p.setPen(palette().color(QPalette::PlaceholderText));
        p.setFont(systemFont(12));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_hint);
        return;
    }
    const QRectF area = insetRect(this, 18);
    // The picture fills the 264 square inside the margins as far as its shape allows, and small
    // ones are enlarged: 400 × 200 becomes 264 × 132, drawn from (18, 84).
    const QSizeF size = QSizeF(m_image.size()).scaled(area.size(), Qt::KeepAspectRatio);
    p.drawImage(QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size),
                m_image);
}

// ---- drop zone

StampDropZone::StampDropZone(QWidget* parent) : QWidget(parent)
{
    setAcceptDrops(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 22, 12, 22);
    column->setSpacing(8);
    column->setAlignment(Qt::AlignHCenter);
    m_icon = new QLabel(this);
    m_icon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);
    auto* text = label(tr("Drop a photo or a PDF of your stamp"), 12.5, QFont::DemiBold, nullptr,
                       this);
    text->setAlignment(Qt::AlignCenter);
    column->addWidget(text, 0, Qt::AlignHCenter);
    m_choose = new QPushButton(tr("Choose…"), this);
    // Buttons in a dialog are auto-default unless told otherwise; with that off, focus here does
    // not take Enter away from Save Stamp.
    m_choose->setAutoDefault(false);
    column->addWidget(m_choose, 0, Qt::AlignHCenter);
    setOver(false);
}

void StampDropZone::setOver(bool over)
{
    m_over = over;
    const DynamicColor& color = over ? Theme::accent : Theme::textMuted;
    // The colour is part of the pixmap, so the icon is made again for each state, at the screen's
    // pixel ratio to stay sharp.
    m_icon->setPixmap(Symbols::icon(QStringLiteral("camera.viewfinder"), color)
                          .pixmap(QSize(26, 26), devicePixelRatioF()));
    update();
}

void StampDropZone::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = insetRect(this, 0.75); // the border lies inside the edge
    p.setBrush((m_over ? Theme::accentSoft : Theme::softFill).resolve(palette()));
    QPen pen((m_over ? Theme::accent : Theme::hairline).resolve(palette()), 1.5);
    pen.setDashPattern({5 / 1.5, 4 / 1.5}); // in points, the pattern being in pen widths
    p.setPen(pen);
    p.drawRoundedRect(box, 12, 12);
}

void StampDropZone::dragEnterEvent(QDragEnterEvent* event)
{
    // An enter event left unaccepted keeps the later drop from arriving. Links to web pages pass
    // here too; dropEvent() sorts them out.
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    setOver(true);
}

void StampDropZone::dragLeaveEvent(QDragLeaveEvent*)
{
    setOver(false);
}

void StampDropZone::dropEvent(QDropEvent* event)
{
    // No leave event follows a drop, so the highlight has to be taken off here.
    setOver(false);
    event->acceptProposedAction();
    const QList<QUrl> urls = event->mimeData()->urls();
    // Only the first item counts; one that isn't a file is let go.
    if (!urls.isEmpty() && urls.first().isLocalFile())
        emit dropped(urls.first().toLocalFile());
}

// ---- the sheet

const QStringList& CompanyStampSheet::colors()
{
    // This is also the order of the swatches in the form; each name goes as it stands into the
    // spec's color and to inkColor().
    static const QStringList names = {QStringLiteral("blue"), QStringLiteral("red"),
                                      QStringLiteral("violet"), QStringLiteral("black"),
                                      QStringLiteral("green")};
    return names;
}

CompanyStampSheet::CompanyStampSheet(Done done, QWidget* parent)
    : QDialog(parent), m_done(std::move(done))
{
    setWindowTitle(tr("Company stamp"));
    setFixedWidth(660);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    auto* header = new QVBoxLayout;
    header->setSpacing(3);
    header->addWidget(label(tr("Company stamp"), 20, QFont::ExtraBold, nullptr, this));
    header->addWidget(label(tr("A transparent stamp that looks inked by hand, ready to put on any PDF."),
                            12, QFont::Normal, &Theme::textMuted, this));
    column->addLayout(header);

    m_tabs = new Segments({{tr("Design it"), {}, {}}, {tr("From a photo or PDF"), {}, {}}}, 0,
                          [this](int index) { setTab(index); }, this);
    column->addWidget(m_tabs);

    auto* row = new QHBoxLayout;
    row->setSpacing(18);
    row->setAlignment(Qt::AlignTop);
    m_stack = new QStackedWidget(this);
    m_stack->setFixedWidth(300);
    // The page order has to match the tabs above, because m_tab is the index of both.
    m_stack->addWidget(designForm());
    m_stack->addWidget(photoPanel());
    row->addWidget(m_stack, 0, Qt::AlignTop);

    auto* right = new QVBoxLayout;
    right->setSpacing(8);
    m_box = new StampPreviewBox(this);
    right->addWidget(m_box, 0, Qt::AlignHCenter);
    m_another = new QToolButton(this);
    m_another->setText(tr("Another inking"));
    m_another->setIcon(Symbols::icon(QStringLiteral("shuffle"), Theme::accent));
    m_another->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_another->setAutoRaise(true);
    m_another->setCursor(Qt::PointingHandCursor);
    connect(m_another, &QToolButton::clicked, this, &CompanyStampSheet::anotherInking);
    right->addWidget(m_another, 0, Qt::AlignHCenter);
    right->addStretch(1);
    row->addLayout(right, 1);
    column->addLayout(row);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_save = new QPushButton(tr("Save Stamp"), this);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &CompanyStampSheet::save);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    // The preview follows the design 120 ms after its last change; the first one comes 120 ms
    // after the sheet opens.
    m_previewDelay = new QTimer(this);
    m_previewDelay->setSingleShot(true);
    m_previewDelay->setInterval(previewDelayMs);
    connect(m_previewDelay, &QTimer::timeout, this, &CompanyStampSheet::renderPreview);
    m_previewDelay->start();
    // refresh() reaches into both pages, the preview box and the buttons, so it can run only once
    // all of them exist.
    refresh();
}

CompanyStampSheet::~CompanyStampSheet() = default;

QWidget* CompanyStampSheet::designForm()
{
    auto* form = new QWidget(this);
    auto* layout = new QFormLayout(form);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setHorizontalSpacing(12);
    layout->setVerticalSpacing(10);
    layout->setLabelAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);

    m_shapes = new Segments({{tr("Round seal"), {}, {}}, {tr("Rectangle"), {}, {}}}, 0,
                            [this](int index) {
                                // The change is made on a copy since setSpec() compares with
                                // m_spec: a value written straight into m_spec would look
                                // unchanged, and no preview would follow. The other controls of
                                // the form do the same.
                                InkStampSpec spec = m_spec;
                                spec.shape = index == 0 ? QStringLiteral("round")
                                                        : QStringLiteral("rect");
                                setSpec(spec);
                            },
                            form);
    layout->addRow(tr("Shape"), m_shapes);

    // One maker serves three fields: the member pointer says which string of the spec the edit
    // writes to. The text is set before the signal is connected, so building the form doesn't
    // reach setSpec(), which needs the timer the constructor makes later.
    const auto field = [this, form](const QString& prompt, const QString& text,
                                    QString InkStampSpec::*member) {
        auto* edit = new QLineEdit(text, form);
        edit->setPlaceholderText(prompt);
        connect(edit, &QLineEdit::textChanged, this, [this, member](const QString& value) {
            InkStampSpec spec = m_spec;
            spec.*member = value;
            setSpec(spec);
        });
        return edit;
    };
    m_company = field(tr("Harbour & Finch Ltd."), m_spec.company, &InkStampSpec::company);
    layout->addRow(tr("Company"), m_company);
    m_line2Label = new QLabel(form);
    m_line2Label->setTextFormat(Qt::PlainText);
    m_line2 = field(tr("Bristol, England"), m_spec.line2, &InkStampSpec::line2);
    layout->addRow(m_line2Label, m_line2);
    m_center = field(tr("Approved, Paid, a number…"), m_spec.center, &InkStampSpec::center);
    layout->addRow(tr("In the middle"), m_center);

    m_date = new QCheckBox(form);
    connect(m_date, &QCheckBox::toggled, this, [this](bool on) {
        InkStampSpec spec = m_spec;
        spec.date = on;
        setSpec(spec);
    });
    layout->addRow(tr("Today's date"), m_date);

    auto* inks = new QWidget(form);
    auto* inkRow = new QHBoxLayout(inks);
    inkRow->setContentsMargins(0, 0, 0, 0);
    inkRow->setSpacing(8);
    for (const QString& name : colors()) {
        // The swatch is given a question, not a state: it can compare its name with m_spec.color
        // whenever it needs to, and refresh() repaints all of them after a change.
        auto* swatch = new StampSwatch(
            name, inkColor(name), [this, name] { return m_spec.color == name; }, inks);
        connect(swatch, &QAbstractButton::clicked, this, [this, name] {
            InkStampSpec spec = m_spec;
            spec.color = name;
            setSpec(spec);
        });
        m_swatches.append(swatch);
        inkRow->addWidget(swatch);
    }
    inkRow->addStretch(1);
    layout->addRow(tr("Ink"), inks);

    QWidget* wear = sliderRow(&m_wear, tr("Fresh"), tr("Worn"), m_spec.wear, form);
    connect(m_wear, &QSlider::valueChanged, this, [this](int value) {
        InkStampSpec spec = m_spec;
        // The cast keeps the fraction: step 250 is 0.25, where whole-number division would give 0.
        spec.wear = double(value) / sliderSteps;
        setSpec(spec);
    });
    layout->addRow(QString(), wear);
    return form;
}

QWidget* CompanyStampSheet::photoPanel()
{
    auto* panel = new QWidget(this);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    m_drop = new StampDropZone(panel);
    connect(m_drop->chooseButton(), &QPushButton::clicked, this, &CompanyStampSheet::choosePhoto);
    connect(m_drop, &StampDropZone::dropped, this, &CompanyStampSheet::usePhoto);
    column->addWidget(m_drop);
    auto* note = label(tr("Stamp it on white paper and take a straight, well-lit photo. The paper "
                          "is removed and only the ink is kept."),
                       11.5, QFont::Normal, &Theme::textMuted, panel);
    note->setWordWrap(true);
    column->addWidget(note);

    m_keepRow = new QWidget(panel);
    auto* keep = new QHBoxLayout(m_keepRow);
    keep->setContentsMargins(0, 0, 0, 0);
    keep->setSpacing(10);
    keep->addWidget(label(tr("Keep"), 12, QFont::Normal, nullptr, m_keepRow));
    keep->addWidget(sliderRow(&m_keep, tr("Dark ink"), tr("Light ink too"), m_sensitivity,
                              m_keepRow),
                    1);
    connect(m_keep, &QSlider::valueChanged, this,
            [this](int value) { setSensitivity(double(value) / sliderSteps); });
    column->addWidget(m_keepRow);
    column->addStretch(1);
    return panel;
}

void CompanyStampSheet::setTab(int tab)
{
    // Anything but the two pages is ignored, and so is the open tab, which would also end a call
    // coming back from m_tabs.
    if (tab == m_tab || (tab != 0 && tab != 1))
        return;
    m_tab = tab;
    m_tabs->setSelected(tab);
    refresh();
}

void CompanyStampSheet::setSpec(const InkStampSpec& spec)
{
    if (spec == m_spec)
        return;
    m_spec = spec;
    // start() on a running timer begins the delay again, so ten letters typed quickly render once,
    // after the last. refresh() doesn't wait, since the Save button and the second line's label
    // follow the spec at once.
    m_previewDelay->start();
    refresh();
}

void CompanyStampSheet::renderPreview()
{
    // With the photo tab open the new picture is kept but not shown. The signal goes out last,
    // when the box is already up to date.
    m_preview = renderInkStamp(m_spec);
    refresh();
    emit previewChanged();
}

void CompanyStampSheet::anotherInking()
{
    // The seed is part of the spec, so the preview and the saved stamp are rendered from the same
    // one.
    InkStampSpec spec = m_spec;
    // 1 to 2^63 - 1, from the system's random source.
    spec.seed = QRandomGenerator::system()->bounded(
                    quint64(std::numeric_limits<qint64>::max())) +
                1;
    setSpec(spec);
}

void CompanyStampSheet::choosePhoto()
{
    // Cancelling gives an empty path. The patterns come in small and capital letters because some
    // file dialogs match them by case.
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Choose…"),
        m_startFolder.isEmpty() ? AppPaths::documentsFolder() : m_startFolder,
        tr("Pictures and PDFs (*.png *.jpg *.jpeg *.heic *.heif *.tif *.tiff *.gif *.bmp *.webp "
           "*.pdf *.PNG *.JPG *.JPEG *.HEIC *.HEIF *.TIF *.TIFF *.GIF *.BMP *.WEBP *.PDF)"));
    if (!path.isEmpty())
        usePhoto(path);
}

void CompanyStampSheet::usePhoto(const QString& path)
{
    if (path.isEmpty())
        return;
    // The same path is not turned away, so a file changed on disk can be chosen again and is read
    // afresh. refresh() comes first to show the Keep slider while the ink is still being
    // extracted.
    m_photo = path;
    refresh();
    extract();
}

void CompanyStampSheet::setSensitivity(double value)
{
    value = std::clamp(value, 0.0, 1.0);
    if (value == m_sensitivity)
        return;
    m_sensitivity = value;
    // Without the blocker the slider would report its rounded step: 0.3456 sets step 346, whose
    // signal would call back with 0.346, overwrite the exact value and ask for a second
    // extraction.
    const QSignalBlocker quiet(m_keep);
    m_keep->setValue(int(std::lround(value * sliderSteps)));
    extract();
}

void CompanyStampSheet::extract()
{
    if (m_photo.isEmpty())
        return;
    // The number goes up even while a run is under way; that is how extractionDone() learns that
    // its picture is out of date.
    ++m_generation;
    // One run at a time: a request made meanwhile starts when the running one ends, with the
    // values current then, and the older run's result is let go.
    if (!m_running)
        startRun();
}

void CompanyStampSheet::startRun()
{
    m_running = true;
    // The worker gets copies, taken here on the sheet's thread, and doesn't read the sheet's
    // members.
    const quint64 generation = m_generation;
    const QString path = m_photo;
    const double sensitivity = m_sensitivity;
    QPointer<CompanyStampSheet> sheet(this);
    QThreadPool::globalInstance()->start([sheet, generation, path, sensitivity] {
        QImage image = extractStampInk(path, sensitivity);
        // The sheet may be deleted before the work ends, so the result is posted to the
        // application object, and the pointer is tested only there, on the thread where the sheet
        // lives.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [sheet, generation, image = std::move(image)] {
                if (sheet)
                    sheet->extractionDone(generation, image);
            },
            Qt::QueuedConnection);
    });
}

void CompanyStampSheet::extractionDone(quint64 generation, const QImage& image)
{
    m_running = false;
    // If run 5 ends when the slider has raised the number to 8, its picture is dropped and one run
    // starts for 8; 6 and 7 are never extracted.
    if (generation != m_generation) {
        startRun();
        return;
    }
    m_extracted = image;
    refresh();
    emit extractedChanged();
}

// Only reads the members and sets the widgets, so it can be repeated after any change; it starts
// neither a rendering nor an extraction.
void CompanyStampSheet::refresh()
{
    m_stack->setCurrentIndex(m_tab);
    m_another->setVisible(m_tab == 0);
    m_keepRow->setVisible(!m_photo.isEmpty());
    m_line2Label->setText(m_spec.shape == u"round" ? tr("Bottom line") : tr("Second line"));
    for (QAbstractButton* swatch : m_swatches)
        swatch->update();
    if (m_tab == 0)
        m_box->setStamp(m_preview, tr("Type your company's name"));
    else
        m_box->setStamp(m_extracted, tr("Pick or drop a photo of your stamp"));
    // A design needs a company or a middle text with more than spaces and tabs; the second line or
    // the date alone is not enough. The photo tab needs an extracted picture.
    m_save->setEnabled(m_tab == 1 ? !m_extracted.isNull()
                                  : !trimSpacesAndTabs(m_spec.company).isEmpty() ||
                                        !trimSpacesAndTabs(m_spec.center).isEmpty());
}

void CompanyStampSheet::save()
{
    if (!m_save->isEnabled())
        return;
    // The design is rendered again because m_preview can be up to 120 ms behind the last change.
    const QImage image = m_tab == 1 ? m_extracted : renderInkStamp(m_spec);
    if (image.isNull())
        return;
    // completeBaseName() drops only the last extension: "seal.v2.png" gives "seal.v2".
    const QString name = m_tab == 1 ? (m_photo.isEmpty() ? QStringLiteral("Stamp")
                                                          : QFileInfo(m_photo).completeBaseName())
                                    : m_spec.company;
    // A failed write is not the person's to handle here: the stamp is still placed.
    saveStampImage(image, name);
    // The callback runs before accept(), so the caller has the picture by the time the dialog
    // reports its result.
    if (m_done)
        m_done(image);
    accept();
}

} // namespace parvel
