/*
 * Picks up to four next steps for the open PDF, shows them as a card and runs the one clicked.
 * Reading and choosing are separate: readSuggestionFacts turns the pages into plain facts, which
 * the card does on a pool worker, and suggestionsFrom applies the rules to those facts without
 * opening the document. Back on the main thread, publish may wait for a trial compression before
 * it rebuilds the rows. A load counter guards both hand-overs, so an answer overtaken by a newer
 * load is dropped. A click goes to runSuggestion, which changes the DocState or opens a tool
 * through SuggestionSources.
 */
#include "ai/Suggestions.h"

#include "canvas/CanvasServices.h"
#include "canvas/SelectionGeometry.h"
#include "cloud/CloudEnvironment.h"
#include "document/DocState.h"
#include "document/MyDetails.h"
#include "document/ScannedPages.h"
#include "pdf/Encryption.h"
#include "pdf/Error.h"
#include "pdf/Outline.h"
#include "pdf/PageForms.h"
#include "platform/Palette.h"
#include "platform/Settings.h"
#include "platform/SettingsKeys.h"
#include "platform/Symbols.h"
#include "window/DocumentSheets.h"
#include "window/Looks.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cmath>

namespace parvel {
namespace {

// The context has to match the one in the QT_TRANSLATE_NOOP marks of make, or the table's texts
// would stay untranslated.
QString tr(const char* text)
{
    return QCoreApplication::translate("Suggestions", text);
}


// Text in up to `lines` lines of the width the layout gives it, cut with "…" past them; always
// as tall as those lines, so the row around it keeps its height.
class ClampedText : public QWidget {
public:
    ClampedText(QString text, int lines, const QFont& font, QColor color, QWidget* parent)
        : QWidget(parent), m_text(std::move(text)), m_lines(lines), m_color(std::move(color))
    {
        setFont(font);
        // Ignored makes the layout disregard the text's own width, so a long title is cut to the
        // row and doesn't widen the sidebar.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        // Rounded up so that the last line isn't clipped: two lines with a spacing of 13.4 need
        // 26.8, which becomes 27 pixels.
        setFixedHeight(int(std::ceil(m_lines * QFontMetricsF(font).lineSpacing())));
        // The text is painted and may be cut, so assistive tools get the full wording from here.
        setAccessibleName(m_text);
        // Only shown inside a row button, which takes the clicks.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setFont(font());
        painter.setPen(m_color);
        const QFontMetricsF metrics(font());
        // drawText places the baseline, hence the start one ascent below the top. The lines are
        // broken again at each paint from the current width, so a resize needs no stored layout.
        qreal y = metrics.ascent();
        for (const QString& line : clampedLines(m_text, font(), width(), m_lines)) {
            painter.drawText(QPointF(0, y), line);
            y += metrics.lineSpacing();
        }
    }

private:
    QString m_text;
    int m_lines;
    QColor m_color;
};

// The static table holds untranslated source strings, so the texts are translated at each call.
// Placeholders such as %@ and %lld are still in the reason, for withInserted to fill. An id that
// isn't in the table comes back as its own title, without reason or symbol.
Suggestion make(const QString& id)
{
    struct Entry {
        const char* id;
        const char* title;
        const char* why;
        const char* symbol;
    };
    static const Entry entries[] = {
        {"compress-pdf", QT_TRANSLATE_NOOP("Suggestions", "Compress this PDF"),
         QT_TRANSLATE_NOOP("Suggestions", "It weighs %@: lighter for email."),
         "arrow.down.right.and.arrow.up.left"},
        {"ocr-pdf", QT_TRANSLATE_NOOP("Suggestions", "Make the text searchable"),
         QT_TRANSLATE_NOOP("Suggestions",
                           "These pages look scanned: OCR lets you search, copy and edit them."),
         "text.viewfinder"},
        {"native:filldetails", QT_TRANSLATE_NOOP("Suggestions", "Fill with my details"),
         QT_TRANSLATE_NOOP("Suggestions", "Name, email, address… from Settings, in one click."),
         "person.text.rectangle"},
        {"native:fillai", QT_TRANSLATE_NOOP("Suggestions", "Fill it with AI"),
         QT_TRANSLATE_NOOP("Suggestions", "It fills what it can and asks you for the rest."),
         "sparkles"},
        {"native:fields", QT_TRANSLATE_NOOP("Suggestions", "Make it fillable"),
         QT_TRANSLATE_NOOP("Suggestions",
                           "It has blanks to fill in: Parvel can turn them into form fields."),
         "rectangle.and.pencil.and.ellipsis"},
        {"native:unlock", QT_TRANSLATE_NOOP("Suggestions", "Remove the password"),
         QT_TRANSLATE_NOOP("Suggestions", "This PDF is protected."), "lock.open"},
        {"summarize-pdf", QT_TRANSLATE_NOOP("Suggestions", "Summarize it"),
         QT_TRANSLATE_NOOP("Suggestions", "%lld pages: the key points in a few lines."),
         "sparkles"},
        {"native:bookmarks", QT_TRANSLATE_NOOP("Suggestions", "Add bookmarks"),
         QT_TRANSLATE_NOOP("Suggestions", "A long PDF without a table of contents."), "bookmark"},
        {"split-pdf", QT_TRANSLATE_NOOP("Suggestions", "Split it"),
         QT_TRANSLATE_NOOP("Suggestions", "Send only the pages that matter."), "scissors"},
        {"native:translate", QT_TRANSLATE_NOOP("Suggestions", "Translate it"),
         QT_TRANSLATE_NOOP("Suggestions", "It's in %@: a copy in your language, same layout."),
         "translate"},
        {"native:sign", QT_TRANSLATE_NOOP("Suggestions", "Sign it"),
         QT_TRANSLATE_NOOP("Suggestions", "Your saved signature, in one click."), "signature"},
    };
    for (const Entry& e : entries) {
        if (id == QLatin1String(e.id))
            return {id, tr(e.title), tr(e.why), QString::fromLatin1(e.symbol)};
    }
    return {id, id, QString(), QString()};
}

// Works on its own copy of the suggestion. A reason that lacks the placeholder, as a translation
// might, stays as it is.
Suggestion withInserted(Suggestion s, const QString& placeholder, const QString& value)
{
    s.why.replace(placeholder, value);
    return s;
}

const QString kUnlockSlug = QStringLiteral("unlock-pdf");

// The name an exported copy of the document takes.
QString documentName(const DocState& state)
{
    // completeBaseName drops only the last suffix: "report.v2.pdf" gives "report.v2".
    return state.fileURL() ? QFileInfo(state.fileURL()->toLocalFile()).completeBaseName()
                           : tr("Document");
}

// A null root means the PDF has no outline, and a root without children one with no entries; both
// count as empty.
bool outlineIsEmpty(const pdf::Document& document)
{
    const pdf::OutlineItem root = document.outlineRoot();
    return root.isNull() || root.childCount() == 0;
}

} // namespace

// The language of a passage (the document's first four pages), named in the interface's
// language.
std::optional<SuggestionSources::Language> documentLanguage(const QString& text)
{
    const std::optional<QString> code = passageLanguage(text.left(passageLimit));
    if (!code)
        return std::nullopt;
    const QLocale locale(*code);
    // QLocale falls back to C for a code it doesn't know. There would be no language name to show,
    // so this counts as no language found.
    if (locale.language() == QLocale::C)
        return std::nullopt;
    return SuggestionSources::Language{*code, QLocale::languageToString(locale.language())};
}

// One shared, changeable instance, created at the first call with its language sources set.
// installAssistant adds openTool and compressedSize, and the code here tests both before calling
// them.
SuggestionSources& SuggestionSources::installed()
{
    static SuggestionSources sources = [] {
        SuggestionSources s;
        s.detectLanguage = documentLanguage;
        s.preferredLanguages = [] { return cloudEnvironment().preferredLanguages(); };
        return s;
    }();
    return sources;
}

// Works from the document and path it is given and touches no widget or DocState, which lets the
// card run it on a worker. An empty localFile means there is no file on disk, and fileSize then
// keeps its default.
SuggestionFacts readSuggestionFacts(const pdf::Document& pdf, const QString& localFile)
{
    SuggestionFacts facts;
    // Large file: the size as the file system tells it, without reading the file.
    if (!localFile.isEmpty()) {
        const QFileInfo info(localFile);
        if (info.exists())
            facts.fileSize = info.size();
    }
    facts.pageCount = pdf.pageCount();

    // The sample: the first five pages that load. A page whose text can't be read (one past
    // the limits of reading, say) reads as having none.
    QList<pdf::Page> sample;
    for (int i = 0; i < std::min(facts.pageCount, 5); ++i) {
        try {
            sample << pdf.page(i);
        } catch (const pdf::Error&) {
            // a page that can't be loaded is left out
        }
    }
    // Counts the pages that loaded, not those asked for, so the scanned share in suggestionsFrom
    // is measured against pages really looked at.
    facts.sampleSize = int(sample.size());
    for (qsizetype i = 0; i < sample.size(); ++i) {
        QString text;
        try {
            text = sample[i].text();
        } catch (const pdf::Error&) {
        }
        double coverage = 0;
        // Asking with a coverage of 1 tells whether the text alone already rules a scan out; the
        // pictures are measured only if it doesn't. A failed measurement leaves the coverage at 0,
        // and the second call then decides with that.
        if (looksScanned(text, 1)) {
            try {
                coverage = sample[i].pictureCoverage();
            } catch (const pdf::Error&) {
            }
        }
        if (looksScanned(text, coverage))
            ++facts.scanned;
        facts.sampleText += text;
        // The language is judged on four pages, the other checks on up to five. The index runs
        // over loaded pages, so one that failed to load doesn't use up a place.
        if (i < 4)
            facts.leadingText += text + u'\n';
    }
    // One field anywhere in the sample is enough, so the loop stops at the first. A page whose
    // forms can't be read is passed over.
    for (const pdf::Page& page : sample) {
        try {
            if (!pdf::PageForms::read(page).fields.isEmpty()) {
                facts.widget = true;
                break;
            }
        } catch (const pdf::Error&) {
        }
    }
    facts.encrypted = pdf::isEncrypted(pdf);
    facts.outlineEmpty = outlineIsEmpty(pdf);
    return facts;
}

// The order of the rules is their priority, since only the first four entries survive the cut at
// the end. Translation is put in front and can push another one out; signing comes last and shows
// only when fewer than four others apply.
QList<Suggestion> suggestionsFrom(const SuggestionFacts& facts, const SuggestionSources& sources)
{
    QList<Suggestion> list;
    const int pageCount = facts.pageCount;
    // A file that the compressor can't make smaller is as light as it gets: the same measure
    // as the send popover's.
    const bool compresses = !facts.compressedSize || *facts.compressedSize * 100 < facts.fileSize * 98;
    // The trial size has to be under 98% of the file: of 10,000,000 bytes, 9,700,000 passes and
    // 9,800,000 doesn't. Without a trial size the file counts as compressible, so the size alone
    // decides.
    if (facts.fileSize > 4'000'000 && compresses) {
        const QString size =
            QLocale().formattedDataSize(facts.fileSize, 1, QLocale::DataSizeSIFormat);
        list << withInserted(make(QStringLiteral("compress-pdf")), QStringLiteral("%@"), size);
    }
    // At least half of the loaded pages must look scanned: 3 of 5 is enough, 2 of 5 is not. The
    // first test keeps an empty sample, 0 of 0, from passing.
    if (facts.scanned > 0 && 2 * facts.scanned >= facts.sampleSize)
        list << make(QStringLiteral("ocr-pdf"));

    const QString& sampleText = facts.sampleText;
    if (facts.widget) {
        // A caller can answer through hasMyDetails without the saved details being loaded; when it
        // is unset, loadMyDetails decides.
        const bool details =
            sources.hasMyDetails ? sources.hasMyDetails() : !loadMyDetails().isEmpty();
        if (details)
            list << make(QStringLiteral("native:filldetails"));
        list << make(QStringLiteral("native:fillai"));
    } else if (sampleText.contains(QStringLiteral("____")) || sampleText.contains(QChar(0x2610)) ||
               sampleText.contains(QStringLiteral(":  "))) {
        // With no form field in the sample, a run of four underscores, an empty ballot box
        // (U+2610) or a colon followed by two spaces is taken for a blank to write in.
        list << make(QStringLiteral("native:fields"));
    }

    // The password sheet removes the password; without it the catalogue's unlock tool does.
    if (facts.encrypted &&
        (DocumentSheets::has(QStringLiteral("showProtect")) || sources.openTool))
        list << make(QStringLiteral("native:unlock"));

    // The text length lets a short but dense file get a summary too. The two inner rules need 12
    // and 10 pages, which already satisfies the outer test, so nesting them loses no case.
    if (pageCount >= 6 || sampleText.size() > 6000) {
        list << withInserted(make(QStringLiteral("summarize-pdf")), QStringLiteral("%lld"),
                             QString::number(pageCount));
        if (pageCount >= 12 && facts.outlineEmpty)
            list << make(QStringLiteral("native:bookmarks"));
        if (pageCount >= 10)
            list << make(QStringLiteral("split-pdf"));
    }

    if (sources.detectLanguage && DocumentSheets::has(QStringLiteral("showTranslate"))) {
        const QStringList preferred =
            sources.preferredLanguages ? sources.preferredLanguages() : QLocale().uiLanguages();
        if (const auto language = sources.detectLanguage(facts.leadingText);
            language && !preferred.isEmpty()) {
            // Only the first preferred language counts, by its first two letters: with "pt-BR" in
            // front, a text detected as "pt" isn't offered for translation, while one in the
            // second preferred language still is.
            const QString mine = preferred.front().left(2);
            // "C" and "POSIX" name no language: no preference to translate into.
            const bool named = QLocale(preferred.front()).language() != QLocale::C;
            if (named && !language->id.startsWith(mine)) {
                list.prepend(withInserted(make(QStringLiteral("native:translate")),
                                          QStringLiteral("%@"), language->name));
            }
        }
    }

    list << make(QStringLiteral("native:sign"));
    // A scanned 20-page file over 4 MB without an outline collects compress, OCR, summarize,
    // bookmarks, split and sign; the first four remain.
    return list.mid(0, 4);
}

namespace {

// readSuggestionFacts and publish take the empty string as "no file on disk", so the size check
// and the trial compression are skipped for such a document.
QString localFileOf(const DocState& state)
{
    return state.fileURL() && state.fileURL()->isLocalFile() ? state.fileURL()->toLocalFile()
                                                             : QString();
}

} // namespace

// Does the whole chain in one blocking call on the calling thread, and without a trial
// compression. SuggestionsCard runs the two steps apart so that the window stays responsive.
QList<Suggestion> buildSuggestions(const DocState& state, const SuggestionSources& sources)
{
    return suggestionsFrom(readSuggestionFacts(state.pdf(), localFileOf(state)), sources);
}

// An id without a branch of its own, such as "compress-pdf", is taken as a tool's slug and handed
// to openTool; without openTool such a click does nothing. A new "native:" id therefore needs its
// own branch here.
void runSuggestion(const Suggestion& suggestion, DocState& state, const SuggestionSources& sources)
{
    const QString& id = suggestion.id;
    // For the actions that work on the page itself: the mode has to be right before a mark is
    // chosen or the assistant is shown. Nothing is set when the document is already in that mode.
    auto toDocument = [&state] {
        if (state.mode() != DocState::Mode::document)
            state.setMode(DocState::Mode::document);
    };
    if (id == u"native:filldetails") {
        const auto& details = CanvasServices::hooks().myDetails;
        // A missing hook counts as 0 filled fields, so the person sees the same message as for a
        // form where nothing matched.
        const int n = details && details->fillFromMyDetails ? details->fillFromMyDetails(state) : 0;
        if (n == 1)
            state.setEditMessage(tr("1 field filled from your details."));
        else if (n > 1)
            state.setEditMessage(tr("%lld fields filled from your details.")
                                     .replace(QStringLiteral("%lld"), QString::number(n)));
        else
            state.setEditMessage(
                tr("No empty field matched your details (Settings › My details)."));
    } else if (id == u"native:fillai") {
        toDocument();
        // The prompt is set before the panel is shown, so it is already in place when the panel
        // appears.
        state.setAiPrompt(tr("Fill in this form for me. Ask me for anything you can't find."));
        state.setShowAI(true);
    } else if (id == u"native:fields") {
        toDocument();
        state.setMark(Mark::field);
        state.setShowInspector(true);
    } else if (id == u"native:unlock") {
        // Follows the condition under which suggestionsFrom lists this entry: the password sheet
        // if there is one, else the tool. Change the two together, or a listed entry could do
        // nothing.
        if (DocumentSheets::has(QStringLiteral("showProtect"))) {
            state.setShowProtect(true);
        } else if (sources.openTool) {
            // The tools sheet opens on the unlock tool's page, where the password goes.
            state.setToolToOpen(kUnlockSlug);
            sources.openTool(kUnlockSlug, state, documentName(state));
        }
    } else if (id == u"native:bookmarks") {
        if (state.sidebar() != SidebarTab::outline)
            state.setSidebar(SidebarTab::outline);
        state.setShowSidebar(true);
    } else if (id == u"native:translate") {
        state.setShowTranslate(true);
    } else if (id == u"native:sign") {
        toDocument();
        state.setMark(Mark::sign);
        state.setShowInspector(true);
    } else if (sources.openTool) {
        sources.openTool(id, state, documentName(state));
    }
}

// A new revision loads everything again, while a change of the hide setting only rebuilds the rows
// from the items already loaded. Unless load is Load::now, the card starts hidden and stays so
// until a load publishes something to show.
SuggestionsCard::SuggestionsCard(DocState& state, QWidget* parent, Load load)
    : QWidget(parent), m_state(&state)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(10, 8, 10, 0);
    m_body = new QWidget(this);
    m_body->setObjectName(QStringLiteral("suggestionsCard"));
    m_body->setAttribute(Qt::WA_StyledBackground);
    m_body->setStyleSheet(QStringLiteral("#suggestionsCard{background:%1;border-radius:12px;}")
                              .arg(AppColors::card.resolve().name()));
    outer->addWidget(m_body);
    m_rows = new QVBoxLayout(m_body);
    m_rows->setContentsMargins(10, 10, 10, 10);
    m_rows->setSpacing(6);
    connect(&state, &DocState::revisionChanged, this, &SuggestionsCard::loadItems);
    connect(&Settings::shared(), &Settings::changed, this, [this](const QString& key) {
        if (key == SettingKeys::hideSuggestions.name())
            rebuild();
    });
    if (load == Load::now)
        loadItems();
    else
        hide();
}

SuggestionsCard::~SuggestionsCard()
{
    // A hostile first page being read doesn't go on after its window.
    m_stop.stop();
}

// Raising m_load makes earlier loads stale. The document, the path and the stop handle are copied
// here, so the worker doesn't touch the DocState or the card; self merely travels along to be
// tested back on the main thread.
void SuggestionsCard::loadItems()
{
    if (!m_state)
        return;
    // The pages are read on a worker: a page whose content takes long to decode (a hostile
    // picture) never holds the window up. An answer that a newer load overtook is dropped.
    const quint64 load = ++m_load;
    m_loading = true;
    QPointer<SuggestionsCard> self(this);
    const pdf::Document pdf = m_state->pdf();
    // A long file's pages are counted by the read its window starts once the first page is on
    // screen: the card waits for that read instead of running it (or holding a worker until it
    // ends) for its page count and sample.
    if (pdf.pageTreePending()) {
        // If the revision changes during the wait, the newer load has raised m_load and taken
        // over, so this callback does nothing. Otherwise it starts over from the top, now with the
        // page tree read.
        pdf.whenPageTreeRead(
            this,
            [this, load] {
                if (load == m_load)
                    loadItems();
            },
            false);
        return;
    }
    const QString file = localFileOf(*m_state);
    QThreadPool::globalInstance()->start([self, load, pdf, file, stop = m_stop] {
        const pdf::PageWorkScope scope(stop);
        // Covers a card destroyed while this task was still queued: its destructor has stopped the
        // handle, so no page is read for it.
        if (stop.stopped())
            return;
        SuggestionFacts facts = readSuggestionFacts(pdf, file);
        // qApp is the receiver because it outlives the card and lives on the main thread. self is
        // thus tested on the thread where widgets are destroyed, and no deletion can come between
        // the test and the call.
        QMetaObject::invokeMethod(
            qApp,
            [self, load, facts = std::move(facts)] {
                if (self && load == self->m_load)
                    self->publish(load, facts);
            },
            Qt::QueuedConnection);
    });
}

// Finishes a load on the main thread. The facts are taken by value because the coroutine can
// suspend and outlive the lambda that passed them.
QCoro::Task<> SuggestionsCard::publish(quint64 load, SuggestionFacts facts)
{
    QPointer<SuggestionsCard> self(this);
    const SuggestionSources& sources = SuggestionSources::installed();
    const QString file = m_state ? localFileOf(*m_state) : QString();
    // The same 4,000,000 bytes as in suggestionsFrom, so the trial runs only where its result
    // matters; change both together. Without a source or a local file, compressedSize stays unset
    // and the file counts as compressible.
    if (facts.fileSize > 4'000'000 && sources.compressedSize && !file.isEmpty()) {
        // Named first: temporaries inside a co_await expression are destroyed twice by this
        // compiler.
        auto trying = sources.compressedSize(file);
        facts.compressedSize = co_await std::move(trying);
        // The card may have gone or started a newer load during the wait. self has to be tested
        // first, since m_load is read through this.
        if (!self || load != m_load)
            co_return;
    }
    // Reached only by the newest load. An overtaken one returns earlier and leaves m_loading set,
    // because the newer one is still under way.
    m_loading = false;
    m_items = suggestionsFrom(facts);
    rebuild();
    emit itemsLoaded();
}

// Makes the card match m_items and the hide setting, and can be called at any time after
// construction. It decides the visibility too, so a card without suggestions takes no room in the
// sidebar.
void SuggestionsCard::rebuild()
{
    // The old rows go later: the click that led here may still be running in one of them.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // The widget is hidden at once, as it would otherwise show among the new rows until
            // deleteLater takes effect. takeAt hands the layout item itself to the caller, so that
            // is deleted here.
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    const bool hidden = settingBool(Settings::shared(), SettingKeys::hideSuggestions);
    setVisible(!hidden && !m_items.isEmpty());
    if (hidden || m_items.isEmpty())
        return;
    auto* header = new QWidget(m_body);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(0, 0, 0, 0);
    auto* title = new QLabel(tr("Suggested").toUpper(), header);
    title->setFont(systemFont(10.5, QFont::Bold));
    title->setStyleSheet(QStringLiteral("color:%1;").arg(AppColors::muted.resolve().name()));
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    auto* close = new QToolButton(header);
    close->setIcon(Symbols::icon(QStringLiteral("xmark"), AppColors::faint));
    close->setIconSize(QSize(9, 9));
    close->setAutoRaise(true);
    close->setToolTip(tr("Hide suggestions"));
    // The button only writes the setting. The constructor's connection to Settings::changed does
    // the hiding, so other open cards follow as well.
    connect(close, &QAbstractButton::clicked, this,
            [] { setSetting(Settings::shared(), SettingKeys::hideSuggestions, true); });
    headerRow->addWidget(close);
    m_rows->addWidget(header);
    for (const Suggestion& s : m_items) {
        auto* row = new QPushButton(m_body);
        // The id serves as the object name, so a row can be found by its suggestion and not by its
        // translated title.
        row->setObjectName(s.id);
        row->setFlat(true);
        row->setCursor(Qt::PointingHandCursor);
        row->setStyleSheet(QStringLiteral("QPushButton{border:none;border-radius:6px;padding:0;}"
                                          "QPushButton:hover{background:%1;}")
                               .arg(AppColors::field.resolve().name()));
        auto* line = new QHBoxLayout(row);
        // The margins of 6 above and below and the spacing of 1 between the texts return as 12 and
        // 1 in the row's fixed height. With texts 15 and 26 high that makes 12 + 15 + 1 + 26 = 54;
        // change the numbers together.
        line->setContentsMargins(6, 6, 6, 6);
        line->setSpacing(8);
        auto* tile = new QLabel(row);
        tile->setFixedSize(22, 22);
        tile->setAlignment(Qt::AlignCenter);
        tile->setPixmap(Symbols::icon(s.symbol, AppColors::brand).pixmap(12, 12));
        tile->setStyleSheet(QStringLiteral("background:%1;border-radius:6px;")
                                .arg(AppColors::tint.resolve().name()));
        line->addWidget(tile, 0, Qt::AlignTop);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        // The sidebar is narrow: a long title ends in "…", a long reason after two lines.
        auto* name = new ClampedText(s.title, 1, systemFont(12, QFont::DemiBold),
                                     AppColors::ink.resolve(), row);
        auto* why = new ClampedText(s.why, 2, systemFont(10.5), AppColors::muted.resolve(), row);
        // Lets a click on the icon reach the row button, as ClampedText does for the two texts.
        tile->setAttribute(Qt::WA_TransparentForMouseEvents);
        texts->addWidget(name);
        texts->addWidget(why);
        line->addLayout(texts, 1);
        // A button does not take its height from its layout: room for the title and two lines.
        row->setFixedHeight(12 + name->height() + 1 + why->height());
        // The click handler keeps its own copy, because a new load can replace m_items while this
        // row still exists. m_state is tested at the click, since the document may be gone by
        // then.
        const Suggestion suggestion = s;
        connect(row, &QAbstractButton::clicked, this, [this, suggestion] {
            if (m_state)
                runSuggestion(suggestion, *m_state);
        });
        m_rows->addWidget(row);
    }
}

} // namespace parvel
