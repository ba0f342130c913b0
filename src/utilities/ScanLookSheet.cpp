/*
 * Shows the scan effect's settings beside a preview and saves the result as a new PDF. Every
 * control writes into one settings value and asks for a preview, which a timer delays and a worker
 * thread draws. A generation number, raised by each request, lets a finished render tell whether
 * it is still wanted. Saving runs as a separate coroutine that reports back through the sheet's
 * signals while the sheet exists. The controls must be built before the first refresh, which uses
 * them without a check.
 */
#include "utilities/ScanLookSheet.h"

#include "document/DocState.h"
#include "inspector/Segments.h"
#include "platform/AppPaths.h"
#include "platform/Palette.h"
#include "platform/Symbols.h"
#include "utilities/NoiseTexture.h"
#include "utilities/SheetText.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

#include <qcorofuture.h>

#include <cmath>

namespace parvel {
namespace {

// The quiet time needed before a preview is drawn; another change within it starts the wait again.
constexpr int kPreviewDelayMs = 120;

// Gives a widget a plain background. The colour is resolved against the widget's own palette and
// stored there as the Window role, which a plain QWidget paints only when auto-fill is on.
void fill(QWidget* widget, const DynamicColor& color)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color.resolve(palette));
    widget->setPalette(palette);
}

// A slider row's value: one decimal for steps of a half or more, else two, and the unit after.
QString valueText(double value, double step, const QString& unit)
{
    // Scale at 2.0 has a step of 0.5 and reads "2.0×"; Rotate at 1.0 has a step of 0.1 and reads
    // "1.00°".
    return QString::asprintf(step >= 0.5 ? "%.1f" : "%.2f", value) + unit;
}

// The settings a row edits, with its range and step.
struct SliderSpec {
    // Marked for translation in the table but stored untranslated; tr() is applied when the row is
    // built.
    const char* label;
    // A pointer to member, so that one loop can build every slider row and read or write its own
    // setting.
    double ScanSettings::*field;
    double minimum;
    double maximum;
    double step;
    QString unit;
};

// Writes the copy in one step, so that a failed write leaves no half file.
bool writeAtomically(const QString& path, const QByteArray& bytes)
{
    QSaveFile out(path);
    // The order matters: commit() puts the file in place and is reached only after a complete
    // write. After a failed open or a short write, QSaveFile discards its temporary file and an
    // earlier file at this path stays as it was.
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size() && out.commit();
}

// Makes the copy, writes it and reports the outcome. The arguments are taken by value because the
// coroutine goes on after save() has returned, so references to the caller's objects could dangle.
// The sheet is held weakly and tested again after the wait.
QCoro::Task<> runSave(QPointer<ScanLookSheet> sheet, pdf::Document document, ScanSettings settings,
                      QString path, std::function<void(const QString&)> reveal)
{
    // Called on the thread that started the save, so it can emit directly; once the sheet is gone
    // the fraction is dropped.
    std::function<void(double)> progress = [sheet](double fraction) {
        if (sheet)
            emit sheet->progressChanged(fraction);
    };
    // Named before the wait: GCC 12 destroys temporaries of a co_await expression twice.
    QCoro::Task<std::optional<QByteArray>> making = makeScannedPDF(document, settings, progress);
    const std::optional<QByteArray> bytes = co_await making;
    // The save isn't tied to the sheet: closed meanwhile, the copy is still written and shown.
    const bool written = bytes && writeAtomically(path, *bytes);
    // An empty path stands for failure, whether the PDF couldn't be made or couldn't be written.
    // The signal comes before the reveal, so the sheet has accepted and closed by the time the
    // file is shown.
    if (sheet)
        emit sheet->saved(written ? path : QString());
    if (written && reveal)
        reveal(path);
}

} // namespace

// Builds both halves, connects the signals, then asks for the first preview. The default save hook
// is set here, so a caller that wants to keep it must start from the existing hooks.
ScanLookSheet::ScanLookSheet(pdf::Document document, QString name, QString folder, QWidget* parent)
    : QDialog(parent), m_document(std::move(document)), m_name(std::move(name)),
      m_folder(std::move(folder))
{
    setWindowTitle(tr("Looks scanned"));
    m_hooks.askSavePath = [](QWidget* parent, const QString& suggested) {
        return QFileDialog::getSaveFileName(parent, tr("Save As"), suggested,
                                            tr("PDF documents (*.pdf)"));
    };
    // A document whose pages can't be counted is treated as empty: the sheet still opens, but
    // renderPreview returns early.
    try {
        m_pageCount = m_document ? m_document.pageCount() : 0;
    } catch (const pdf::Error&) {
        m_pageCount = 0;
    }
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildControls());
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::VLine);
    divider->setFrameShadow(QFrame::Plain);
    row->addWidget(divider);
    row->addWidget(buildPreview());
    setFixedHeight(660);

    m_debounce.setSingleShot(true);
    m_debounce.setInterval(kPreviewDelayMs);
    connect(&m_debounce, &QTimer::timeout, this, &ScanLookSheet::renderPreview);
    // Progress and completion both arrive as signals and end in refresh(), so the bar and the save
    // button follow from m_working alone.
    connect(this, &ScanLookSheet::progressChanged, this, [this](double fraction) {
        m_working = fraction;
        refresh();
    });
    connect(this, &ScanLookSheet::saved, this, [this](const QString& path) {
        // Cleared on failure too, which hides the bar and enables the save button again.
        m_working.reset();
        refresh();
        // A copy that couldn't be made or written leaves the sheet open to try again.
        if (!path.isEmpty())
            accept();
    });
    refresh();
    schedulePreview();
}

void ScanLookSheet::install(std::function<void(const QString& path)> reveal)
{
    DocumentSheets::install(QStringLiteral("showScan"),
                            [reveal](DocState& state, const QString&, QWidget* parent) {
                                const auto [name, folder] = suggestionFor(state);
                                auto* sheet = new ScanLookSheet(state.pdf(), name, folder, parent);
                                // setHooks replaces the whole struct, so the hooks are copied
                                // first and only `reveal` is changed; a fresh struct would lose
                                // the file dialog set by the constructor.
                                Hooks hooks = sheet->m_hooks;
                                hooks.reveal = reveal;
                                sheet->setHooks(std::move(hooks));
                                return sheet;
                            });
}

std::pair<QString, QString> ScanLookSheet::suggestionFor(const DocState& state)
{
    if (state.fileURL() && state.fileURL()->isLocalFile()) {
        const QFileInfo file(state.fileURL()->toLocalFile());
        // completeBaseName drops only the last suffix: "report.v2.pdf" gives "report.v2", and
        // suggestedPath then ends in "report.v2-scan.pdf".
        return {file.completeBaseName(), file.absolutePath()};
    }
    return {QStringLiteral("Document"), AppPaths::documentsFolder()};
}

QString ScanLookSheet::suggestedPath() const
{
    return m_folder + u'/' + m_name + QStringLiteral("-scan.pdf");
}

// Builds the left column. Each slider row also leaves a function in m_syncRows that moves its
// slider and text to the current setting, which is how setSettings updates rows it holds no
// pointers to.
QWidget* ScanLookSheet::buildControls()
{
    auto* scroll = new QScrollArea(this);
    scroll->setFixedWidth(300);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* content = new QWidget(scroll);
    fill(content, Palette::card);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    column->addWidget(sheetLabel(tr("Looks scanned"), 20, Palette::ink, content, QFont::Black));
    column->addWidget(sheetLabel(tr("Make this PDF look like it went through a scanner. The pages "
                                   "become pictures: text can't be selected in the new file."),
                                12, Palette::muted, content));
    m_colour = new Segments({{tr("Grey"), {}, {}}, {tr("Colour"), {}, {}}}, 0,
                            [this](int index) {
                                // Segment 0 is grey; setSettings relies on the same order when it
                                // selects a segment.
                                m_settings.gray = index == 0;
                                schedulePreview();
                            },
                            content);
    column->addWidget(m_colour);
    m_border = new QCheckBox(tr("Border"), content);
    connect(m_border, &QCheckBox::toggled, this, [this](bool on) {
        // A toggle that only repeats the stored setting must not cost a render.
        if (m_settings.border == on)
            return;
        m_settings.border = on;
        schedulePreview();
    });
    column->addWidget(m_border);

    const QList<SliderSpec> specs{
        {QT_TR_NOOP("Rotate"), &ScanSettings::rotate, -10, 10, 0.1, QStringLiteral("°")},
        {QT_TR_NOOP("Rotate variance"), &ScanSettings::rotateVar, 0, 2, 0.05, QStringLiteral("±°")},
        {QT_TR_NOOP("Brightness"), &ScanSettings::brightness, 0, 2, 0.01, {}},
        {QT_TR_NOOP("Yellowish"), &ScanSettings::yellowish, 0, 1, 0.01, {}},
        {QT_TR_NOOP("Contrast"), &ScanSettings::contrast, 0, 2, 0.01, {}},
        {QT_TR_NOOP("Blur"), &ScanSettings::blur, 0, 1, 0.01, {}},
        {QT_TR_NOOP("Noise"), &ScanSettings::noise, 0, 1, 0.01, {}},
        {QT_TR_NOOP("Scale"), &ScanSettings::scale, 1, 3, 0.5, QStringLiteral("×")},
    };
    for (const SliderSpec& spec : specs) {
        auto* row = new QWidget(content);
        auto* rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(3);
        auto* line = new QHBoxLayout;
        line->addWidget(sheetLabel(tr(spec.label), 12, Palette::ink, row, QFont::DemiBold));
        line->addStretch(1);
        QLabel* value = sheetLabel(QString(), 11, Palette::muted, row);
        value->setWordWrap(false);
        // The interface fonts here draw their digits at one width already, so the value
        // doesn't jitter as the slider moves.
        line->addWidget(value);
        rowLayout->addLayout(line);
        auto* slider = new QSlider(Qt::Horizontal, row);
        slider->setAccessibleName(tr(spec.label));
        // Rounded, not truncated, because a quotient of decimals can land just under a whole
        // number. Rotate has (10 − (−10)) / 0.1 = 200 steps, and its default of 1.0 sits at
        // position 110.
        const int steps = int(std::lround((spec.maximum - spec.minimum) / spec.step));
        slider->setRange(0, steps);
        rowLayout->addWidget(slider);
        column->addWidget(row);
        // The slider works in whole steps; the setting holds the value they stand for.
        const auto sync = [this, spec, slider, value] {
            const double current = m_settings.*(spec.field);
            // Without the blocker, setValue would run the handler below and write the rounded
            // position back. A rotate of 1.23 lands on position 112, which stands for 1.2, and the
            // setting would change merely by being shown.
            const QSignalBlocker quiet(slider);
            slider->setValue(int(std::lround((current - spec.minimum) / spec.step)));
            value->setText(valueText(current, spec.step, spec.unit));
        };
        // The row's description is captured by value, since the table it comes from is local to
        // this function and gone when the slider moves.
        connect(slider, &QSlider::valueChanged, this, [this, spec, value](int position) {
            const double next = spec.minimum + position * spec.step;
            m_settings.*(spec.field) = next;
            value->setText(valueText(next, spec.step, spec.unit));
            schedulePreview();
        });
        // The stored function keeps plain pointers to the slider and its text. Both are
        // descendants of the sheet, so they stay valid while the sheet can call it.
        m_syncRows << sync;
        sync();
    }

    auto* defaults = new QPushButton(tr("Back to the defaults"), content);
    defaults->setFlat(true);
    // Buttons in a QDialog are auto-default unless told otherwise, and Return could then press
    // this one instead of the save button.
    defaults->setAutoDefault(false);
    defaults->setFont(systemFont(12));
    connect(defaults, &QPushButton::clicked, this, [this] { setSettings(ScanSettings{}); });
    column->addWidget(defaults, 0, Qt::AlignLeft);
    column->addStretch(1);
    // The content goes in after its layout is set, as QScrollArea requires for the widget to be
    // shown properly.
    scroll->setWidget(content);
    return scroll;
}

QWidget* ScanLookSheet::buildPreview()
{
    auto* column = new QWidget(this);
    column->setFixedWidth(520);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    m_previewStack = new QStackedWidget(column);
    fill(m_previewStack, Palette::field);
    // The first widget added to a stack is its current one, so the spinner shows until showPreview
    // switches to the picture. A range of 0 to 0 makes the bar a busy indicator.
    auto* waiting = new QWidget(m_previewStack);
    auto* waitingLayout = new QVBoxLayout(waiting);
    auto* spinner = new QProgressBar(waiting);
    spinner->setRange(0, 0);
    spinner->setFixedWidth(120);
    spinner->setTextVisible(false);
    waitingLayout->addWidget(spinner, 0, Qt::AlignCenter);
    m_previewStack->addWidget(waiting);
    m_picture = new QLabel(m_previewStack);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setContentsMargins(18, 18, 18, 18);
    auto* shadow = new QGraphicsDropShadowEffect(m_picture);
    // An opacity of 18 percent: 0.18 × 255 is 45.9, cut to 45.
    shadow->setColor(QColor(0, 0, 0, int(0.18 * 255)));
    shadow->setBlurRadius(16);
    shadow->setOffset(0, 3);
    m_picture->setGraphicsEffect(shadow);
    m_previewStack->addWidget(m_picture);
    layout->addWidget(m_previewStack, 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(16, 0, 16, 14);
    m_previous = new QPushButton(column);
    m_previous->setIcon(Symbols::icon(QStringLiteral("chevron.left")));
    m_previous->setFlat(true);
    m_previous->setAutoDefault(false);
    m_previous->setToolTip(tr("Previous page"));
    connect(m_previous, &QPushButton::clicked, this, [this] { setPage(std::max(m_page - 1, 0)); });
    m_pageText = sheetLabel(QString(), 12, Palette::muted, column);
    m_pageText->setWordWrap(false);
    m_next = new QPushButton(column);
    m_next->setIcon(Symbols::icon(QStringLiteral("chevron.right")));
    m_next->setFlat(true);
    m_next->setAutoDefault(false);
    m_next->setToolTip(tr("Next page"));
    connect(m_next, &QPushButton::clicked, this,
            [this] { setPage(std::min(m_page + 1, m_pageCount - 1)); });
    m_progress = new QProgressBar(column);
    // Thousandths, because the bar takes whole numbers; refresh() turns a fraction of 0.25 into
    // 250.
    m_progress->setRange(0, 1000);
    m_progress->setFixedWidth(120);
    m_progress->setTextVisible(false);
    auto* cancel = new QPushButton(tr("Cancel"), column);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_saveButton = new QPushButton(tr("Save As…"), column);
    m_saveButton->setDefault(true);
    connect(m_saveButton, &QPushButton::clicked, this, &ScanLookSheet::save);
    footer->addWidget(m_previous);
    footer->addWidget(m_pageText);
    footer->addWidget(m_next);
    footer->addStretch(1);
    footer->addWidget(m_progress);
    footer->addWidget(cancel);
    footer->addWidget(m_saveButton);
    layout->addLayout(footer);
    return column;
}

// Replaces all settings at once and brings the controls into line. The settings are stored first
// because the row functions read them, and the border and slider signals are blocked so that those
// controls don't report the change as a person's edit.
void ScanLookSheet::setSettings(const ScanSettings& settings)
{
    m_settings = settings;
    m_colour->setSelected(settings.gray ? 0 : 1);
    {
        const QSignalBlocker quiet(m_border);
        m_border->setChecked(settings.border);
    }
    for (const auto& sync : std::as_const(m_syncRows))
        sync();
    schedulePreview();
}

void ScanLookSheet::setPage(int page)
{
    // The lower bound of one keeps page 0 valid in an empty document. The "next" button's clamp
    // would give −1 there, which is refused here.
    if (page == m_page || page < 0 || page >= std::max(m_pageCount, 1))
        return;
    m_page = page;
    refresh();
    schedulePreview();
}

// Brings the footer into line with m_page, m_pageCount and m_working; call it after changing one
// of them.
void ScanLookSheet::refresh()
{
    m_pageText->setText(tr("Page %1 of %2").arg(m_page + 1).arg(m_pageCount));
    m_previous->setEnabled(m_page > 0);
    m_next->setEnabled(m_page < m_pageCount - 1);
    m_progress->setVisible(bool(m_working));
    m_progress->setValue(int(std::lround(m_working.value_or(0) * 1000)));
    m_saveButton->setEnabled(!m_working);
}

void ScanLookSheet::schedulePreview()
{
    // Quick changes (a slider dragged across many steps) give one render, after the last.
    ++m_generation;
    // Starting a running timer restarts it, so the wait counts from the latest change.
    m_debounce.start();
}

// Draws the current page on a worker and shows it if nothing has changed since. For example, a
// slider moved during render 5 raises the generation to 6; if the timer fires before 5 is done,
// m_renderAgain is set. When 5 finishes, its picture is dropped and a render for 6 begins.
void ScanLookSheet::renderPreview()
{
    if (m_page >= m_pageCount)
        return; // no page: the spinner stays
    // One render at a time: a change during it renders again once it is done.
    if (m_rendering) {
        m_renderAgain = true;
        return;
    }
    m_rendering = true;
    ++m_renders;
    // Copies for the worker, which must not read the sheet's members while the window's thread
    // changes them or after the sheet is gone.
    const quint64 generation = m_generation;
    const pdf::Document document = m_document;
    const ScanSettings settings = m_settings;
    const int index = m_page;
    QPointer<ScanLookSheet> self(this);
    // Drawn on a worker: a large page at a high scale never holds the window up.
    auto future = QtConcurrent::run([document, settings, index] {
        try {
            const QImage noise = NoiseTexture::shared().image(settings.noise);
            return renderScanned(document.page(index), settings, index, noise);
        } catch (const pdf::Error&) {
            // A null picture stands for failure, so no pdf::Error leaves the worker this way and
            // the code below needs a single test.
            return QImage();
        }
    });
    // The lambda captures nothing and takes parameters instead: parameters are copied into the
    // coroutine's frame, while captures would die with the lambda object at the end of this
    // statement.
    [](QPointer<ScanLookSheet> self, QFuture<QImage> future, quint64 generation) -> QCoro::Task<> {
        const QImage picture = co_await future;
        if (!self)
            co_return;
        // Cleared before the follow-up below, or renderPreview would take this render as still
        // running and only set m_renderAgain.
        self->m_rendering = false;
        // A picture for settings since changed is dropped; one that couldn't be drawn keeps
        // the one shown.
        if (generation == self->m_generation && !picture.isNull()) {
            self->m_preview = picture;
            self->showPreview();
            emit self->previewChanged();
        }
        if (self->m_renderAgain || generation != self->m_generation) {
            self->m_renderAgain = false;
            // If the timer is running, its timeout will start the render; starting one here too
            // would draw a setting that may still be moving.
            if (!self->m_debounce.isActive())
                self->renderPreview();
        }
    }(self, std::move(future), generation);
}

// Scales the kept full-size picture to the label. Each call starts from m_preview, so repeated
// resizing doesn't add up losses.
void ScanLookSheet::showPreview()
{
    if (m_preview.isNull())
        return;
    m_previewStack->setCurrentWidget(m_picture);
    // Measured in device pixels to stay sharp on dense screens: 484 points of room at a ratio of 2
    // give 968 pixels, and setting the ratio on the pixmap brings it back to 484 points.
    const QSize room = m_picture->contentsRect().size() * devicePixelRatioF();
    if (room.isEmpty())
        return;
    QPixmap pixmap = QPixmap::fromImage(
        m_preview.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    pixmap.setDevicePixelRatio(devicePixelRatioF());
    m_picture->setPixmap(pixmap);
}

void ScanLookSheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    showPreview();
}

void ScanLookSheet::save()
{
    // One save at a time: m_working has a value from the choice of a path until `saved` is
    // emitted.
    if (m_working)
        return;
    const QString path = m_hooks.askSavePath ? m_hooks.askSavePath(this, suggestedPath()) : QString();
    if (path.isEmpty())
        return;
    // Set before runSave, which starts at once and may emit signals; set afterwards, it could
    // overwrite the progress or undo the reset done on `saved`.
    m_working = 0.0;
    refresh();
    // The settings as they are now: later changes in the sheet don't touch this save.
    runSave(QPointer<ScanLookSheet>(this), m_document, m_settings, path, m_hooks.reveal);
}

} // namespace parvel
