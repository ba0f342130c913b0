#pragma once

#include "document/DocStateView.h"
#include "document/Mark.h"
#include "document/PDFFile.h"
#include "document/UndoManager.h"
#include "document/ViewState.h"
#include "pdf/Annotation.h"
#include "pdf/Document.h"
#include "pdf/Outline.h"
#include "pdf/PageWorkStop.h"
#include "pdf/Selection.h"
#include "pdf/StructText.h"

#include <QHash>
#include "textengine/ScanText.h"
#include "textengine/TextEngine.h"
#include "textengine/TextEngineTypes.h"

#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

#include <QCoroTask>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

namespace parvel {

class DocumentController;
class FieldDetector;
class OpenDocument;
namespace pdf {
class FormField;
}

// Everything about one open PDF window: the document, the undo manager, the current tool and
// view settings, search and selection state, per-page caches of text-engine results and one
// flag per sheet or panel. Every change to the document goes through an operation of this
// object.
//
// Observation: every observed field has a getter, a setter and a change signal. A write
// notifies only when the value really changes (floating-point fields also when either value is
// not a number); the fields whose values have no meaningful equality (toastUndo, pendingLink,
// pendingCrop, redactions) notify on every write. layout and look apply themselves to the view
// on every write, and every write of mark runs the tool-change rules.
//
// Undo: an operation changes the document, then registers its inverse with undo() (when there
// is one) with this state as target, names the step in menu wording and bumps revision when
// pages, annotations or page text changed.
//
// Main thread only.
class DocState : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool saving READ saving WRITE setSaving NOTIFY savingChanged)
    Q_PROPERTY(bool showSidebar READ showSidebar WRITE setShowSidebar NOTIFY showSidebarChanged)
    Q_PROPERTY(
        bool showInspector READ showInspector WRITE setShowInspector NOTIFY showInspectorChanged)
    Q_PROPERTY(int pageIndex READ pageIndex WRITE setPageIndex NOTIFY pageIndexChanged)
    Q_PROPERTY(bool typing READ typing WRITE setTyping NOTIFY typingChanged)
    Q_PROPERTY(QString searched READ searched WRITE setSearched NOTIFY searchedChanged)
    Q_PROPERTY(int pageCount READ pageCount WRITE setPageCount NOTIFY pageCountChanged)
    Q_PROPERTY(qreal zoom READ zoom WRITE setZoom NOTIFY zoomChanged)
    Q_PROPERTY(QDateTime scrolledAt READ scrolledAt WRITE setScrolledAt NOTIFY scrolledAtChanged)
    Q_PROPERTY(int revision READ revision NOTIFY revisionChanged)
    Q_PROPERTY(qreal lineWidth READ lineWidth WRITE setLineWidth NOTIFY lineWidthChanged)
    Q_PROPERTY(qreal fontSize READ fontSize WRITE setFontSize NOTIFY fontSizeChanged)
    Q_PROPERTY(bool wantsSignature READ wantsSignature WRITE setWantsSignature NOTIFY
                   wantsSignatureChanged)
    Q_PROPERTY(bool showScan READ showScan WRITE setShowScan NOTIFY showScanChanged)
    Q_PROPERTY(bool showTools READ showTools WRITE setShowTools NOTIFY showToolsChanged)
    Q_PROPERTY(bool showMyFiles READ showMyFiles WRITE setShowMyFiles NOTIFY showMyFilesChanged)
    Q_PROPERTY(bool showCertSign READ showCertSign WRITE setShowCertSign NOTIFY showCertSignChanged)
    Q_PROPERTY(bool showAI READ showAI WRITE setShowAI NOTIFY showAIChanged)
    Q_PROPERTY(bool showProtect READ showProtect WRITE setShowProtect NOTIFY showProtectChanged)
    Q_PROPERTY(bool showInfo READ showInfo WRITE setShowInfo NOTIFY showInfoChanged)
    Q_PROPERTY(
        bool showShortcuts READ showShortcuts WRITE setShowShortcuts NOTIFY showShortcutsChanged)
    Q_PROPERTY(bool showBatch READ showBatch WRITE setShowBatch NOTIFY showBatchChanged)
    Q_PROPERTY(
        bool showTranslate READ showTranslate WRITE setShowTranslate NOTIFY showTranslateChanged)
    Q_PROPERTY(bool showFeedback READ showFeedback WRITE setShowFeedback NOTIFY showFeedbackChanged)
    Q_PROPERTY(bool showCustomizeTools READ showCustomizeTools WRITE setShowCustomizeTools NOTIFY
                   showCustomizeToolsChanged)
    Q_PROPERTY(bool showNewStamp READ showNewStamp WRITE setShowNewStamp NOTIFY showNewStampChanged)
    Q_PROPERTY(bool showCompanyStamp READ showCompanyStamp WRITE setShowCompanyStamp NOTIFY
                   showCompanyStampChanged)
    Q_PROPERTY(bool showPalette READ showPalette WRITE setShowPalette NOTIFY showPaletteChanged)
    Q_PROPERTY(bool showHeaderFooter READ showHeaderFooter WRITE setShowHeaderFooter NOTIFY
                   showHeaderFooterChanged)
    Q_PROPERTY(bool showPageSize READ showPageSize WRITE setShowPageSize NOTIFY showPageSizeChanged)
    Q_PROPERTY(bool showCompare READ showCompare WRITE setShowCompare NOTIFY showCompareChanged)
    Q_PROPERTY(bool showRequestSign READ showRequestSign WRITE setShowRequestSign NOTIFY
                   showRequestSignChanged)
    Q_PROPERTY(
        bool showShareLink READ showShareLink WRITE setShowShareLink NOTIFY showShareLinkChanged)
    Q_PROPERTY(int tabCount READ tabCount WRITE setTabCount NOTIFY tabCountChanged)
    Q_PROPERTY(
        bool showLinkSheet READ showLinkSheet WRITE setShowLinkSheet NOTIFY showLinkSheetChanged)
    Q_PROPERTY(bool fillShapes READ fillShapes WRITE setFillShapes NOTIFY fillShapesChanged)
    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    Q_PROPERTY(int resultIndex READ resultIndex WRITE setResultIndex NOTIFY resultIndexChanged)
    Q_PROPERTY(bool busy READ busy WRITE setBusy NOTIFY busyChanged)
    Q_PROPERTY(QString redactQuery READ redactQuery WRITE setRedactQuery NOTIFY redactQueryChanged)
    Q_PROPERTY(int fieldCount READ fieldCount WRITE setFieldCount NOTIFY fieldCountChanged)
    Q_PROPERTY(
        qreal measureScale READ measureScale WRITE setMeasureScale NOTIFY measureScaleChanged)
    Q_PROPERTY(bool metric READ metric WRITE setMetric NOTIFY metricChanged)

public:
    using Mode = DocMode;
    using Toolset = parvel::Toolset;
    using Look = parvel::Look;
    using FieldKind = parvel::FieldKind;
    using TextLine = parvel::TextLine;
    using TextBlock = parvel::TextBlock;
    using PageImage = parvel::PageImage;
    using ColorTable = QHash<Mark, QColor>;
    template <class T> using PageEntries = QHash<int, QList<T>>;

    // An area drawn with the Link tool that waits for the link sheet.
    struct PendingLink {
        pdf::Page page;
        QRectF rect;
    };
    // A rectangle of a page, page space.
    struct PageArea {
        int page = 0;
        QRectF rect;
        bool operator==(const PageArea&) const = default;
    };
    // An annotation's visible state, captured before an edit so that undo can put it back.
    struct Snapshot {
        QRectF bounds;
        std::optional<QColor> color;
        std::optional<QString> contents;
        qreal width = 1.0; // the border's line width
        std::optional<QFont> font;
        std::optional<QColor> fontColor;
        // What the property edits change beyond the visible state, so that undo puts back
        // everything a step changed.
        std::optional<QColor> interiorColor;
        std::optional<pdf::Border> border; // style and dash; the line width is `width`
        pdf::LineEnding startLine = pdf::LineEnding::None;
        pdf::LineEnding endLine = pdf::LineEnding::None;
        std::optional<std::pair<QPointF, QPointF>> linePoints; // Line annotations only
        pdf::TextAlignment alignment = pdf::TextAlignment::Left;
        std::optional<QString> state;      // "/State"
        std::optional<QString> stateModel; // "/StateModel"

        static Snapshot capture(const pdf::Annotation& annotation);
    };
    // The message line's Undo button: the message it belongs to and what it runs.
    struct ToastUndo {
        QString message;
        std::function<void()> run;
    };

    explicit DocState(std::shared_ptr<PDFFile> file, QObject* parent = nullptr);
    ~DocState() override;

    const std::shared_ptr<PDFFile>& file() const { return m_file; }
    const pdf::Document& pdf() const { return m_file->pdf(); }
    // A new random UUID in upper-case text form, fixed for the object's life.
    const QString& docID() const { return m_docID; }
    // The switch of the pages drawn or read for this document away from its view (the text
    // engine's commands, its search): pulled when the document closes, so that a hostile page
    // it asked for stops at once instead of holding others up to the page's time limit.
    const pdf::PageWorkStop& pageWork() const { return m_pageWork; }

    // The page view, held weakly; null once it is gone.
    DocStateView* view() const;
    void setView(DocStateView* view);
    // The window's undo manager, held weakly. Without one, operations register nothing.
    UndoManager* undo() const { return m_undo; }
    void setUndo(UndoManager* undo);

    // The initial tool colours.
    static ColorTable defaultColors();
    static QColor systemRed();
    static QColor systemBlue();

    // ---- observed fields
    bool saving() const { return m_saving; }
    void setSaving(bool value);
    Mark mark() const { return m_mark; }
    void setMark(Mark value);
    SidebarTab sidebar() const { return m_sidebar; }
    void setSidebar(SidebarTab value);
    Toolset toolset() const { return m_toolset; }
    void setToolset(Toolset value);
    bool showSidebar() const { return m_showSidebar; }
    void setShowSidebar(bool value);
    bool showInspector() const { return m_showInspector; }
    void setShowInspector(bool value);
    Layout layout() const { return m_layout; }
    void setLayout(Layout value);
    int pageIndex() const { return m_pageIndex; }
    void setPageIndex(int value);
    bool typing() const { return m_typing; }
    void setTyping(bool value);
    const std::optional<QString>& hud() const { return m_hud; }
    void setHud(const std::optional<QString>& value);
    const QString& searched() const { return m_searched; }
    void setSearched(const QString& value);
    // Every page of the document. A long file's page tree is read once its window shows the first
    // page; asked for before that read has ended, the count waits for it (or runs it).
    int pageCount() const;
    // What the window shows meanwhile: the first page alone until the others have come, when
    // pageCountChanged tells. Only for what the window itself displays; everything that acts on
    // the pages reads pageCount().
    int shownPageCount() const;
    void setPageCount(int value);
    qreal zoom() const { return m_zoom; }
    void setZoom(qreal value);
    const QDateTime& scrolledAt() const { return m_scrolledAt; }
    void setScrolledAt(const QDateTime& value);
    int revision() const { return m_revision; }
    const ColorTable& colors() const { return m_colors; }
    void setColors(const ColorTable& value);
    qreal lineWidth() const { return m_lineWidth; }
    void setLineWidth(qreal value);
    qreal fontSize() const { return m_fontSize; }
    void setFontSize(qreal value);
    const std::optional<pdf::Annotation>& selected() const { return m_selected; }
    void setSelected(const std::optional<pdf::Annotation>& value);
    const QImage& signature() const { return m_signature; }
    void setSignature(const QImage& value);
    bool wantsSignature() const { return m_wantsSignature; }
    void setWantsSignature(bool value);
    // Choosing the Sign tool without a current signature makes the newest saved signature the
    // current one; when none can be had, the signature sheet is asked for.
    void takeSavedSignature();
    // Where the newest saved signature comes from: a null image when none can be had.
    static void setNewestSavedSignature(std::function<QImage()> source);
    // How a placed signature is drawn again at new bounds: a new annotation on the signature's
    // page holding its picture made afresh for that size. Unset, the old appearance is redrawn.
    using SignatureRedraw =
        std::function<pdf::Annotation(const pdf::Annotation& signature, const QRectF& bounds)>;
    static void setSignatureRedraw(SignatureRedraw redraw);
    bool showScan() const { return m_showScan; }
    void setShowScan(bool value);
    bool showTools() const { return m_showTools; }
    void setShowTools(bool value);
    const std::optional<QString>& toolToOpen() const { return m_toolToOpen; }
    void setToolToOpen(const std::optional<QString>& value);
    const std::optional<QUuid>& toolJob() const { return m_toolJob; }
    void setToolJob(const std::optional<QUuid>& value);
    const std::optional<pdf::Document>& sideDoc() const { return m_sideDoc; }
    void setSideDoc(const std::optional<pdf::Document>& value);
    bool showMyFiles() const { return m_showMyFiles; }
    void setShowMyFiles(bool value);
    bool showCertSign() const { return m_showCertSign; }
    void setShowCertSign(bool value);
    bool showAI() const { return m_showAI; }
    void setShowAI(bool value);
    const std::optional<QString>& aiPrompt() const { return m_aiPrompt; }
    void setAiPrompt(const std::optional<QString>& value);
    const std::optional<QString>& aiDraft() const { return m_aiDraft; }
    void setAiDraft(const std::optional<QString>& value);
    bool showProtect() const { return m_showProtect; }
    void setShowProtect(bool value);
    bool showInfo() const { return m_showInfo; }
    void setShowInfo(bool value);
    bool showShortcuts() const { return m_showShortcuts; }
    void setShowShortcuts(bool value);
    bool showBatch() const { return m_showBatch; }
    void setShowBatch(bool value);
    bool showTranslate() const { return m_showTranslate; }
    void setShowTranslate(bool value);
    bool showFeedback() const { return m_showFeedback; }
    void setShowFeedback(bool value);
    bool showCustomizeTools() const { return m_showCustomizeTools; }
    void setShowCustomizeTools(bool value);
    bool showNewStamp() const { return m_showNewStamp; }
    void setShowNewStamp(bool value);
    bool showCompanyStamp() const { return m_showCompanyStamp; }
    void setShowCompanyStamp(bool value);
    bool showPalette() const { return m_showPalette; }
    void setShowPalette(bool value);
    bool showHeaderFooter() const { return m_showHeaderFooter; }
    void setShowHeaderFooter(bool value);
    bool showPageSize() const { return m_showPageSize; }
    void setShowPageSize(bool value);
    bool showCompare() const { return m_showCompare; }
    void setShowCompare(bool value);
    const std::optional<QUrl>& fileURL() const { return m_fileURL; }
    void setFileURL(const std::optional<QUrl>& value);
    bool showRequestSign() const { return m_showRequestSign; }
    void setShowRequestSign(bool value);
    bool showShareLink() const { return m_showShareLink; }
    void setShowShareLink(bool value);
    int tabCount() const { return m_tabCount; }
    void setTabCount(int value);
    const std::optional<int>& tourStep() const { return m_tourStep; }
    void setTourStep(const std::optional<int>& value);
    const std::optional<PendingLink>& pendingLink() const { return m_pendingLink; }
    void setPendingLink(const std::optional<PendingLink>& value);
    bool showLinkSheet() const { return m_showLinkSheet; }
    void setShowLinkSheet(bool value);
    Look look() const { return m_look; }
    void setLook(Look value);
    bool fillShapes() const { return m_fillShapes; }
    void setFillShapes(bool value);
    const QString& query() const { return m_query; }
    void setQuery(const QString& value);
    const QList<pdf::Selection>& results() const { return m_results; }
    void setResults(const QList<pdf::Selection>& value);
    int resultIndex() const { return m_resultIndex; }
    void setResultIndex(int value);
    const PageEntries<TextLine>& textLines() const { return m_textLines; }
    void setTextLines(const PageEntries<TextLine>& value);
    const std::optional<QString>& editMessage() const { return m_editMessage; }
    void setEditMessage(const std::optional<QString>& value);
    const std::optional<ToastUndo>& toastUndo() const { return m_toastUndo; }
    void setToastUndo(const std::optional<ToastUndo>& value);
    const PageEntries<TextBlock>& textBlocks() const { return m_textBlocks; }
    void setTextBlocks(const PageEntries<TextBlock>& value);
    const QList<TextBlock>& selectedBlocks() const { return m_selectedBlocks; }
    void setSelectedBlocks(const QList<TextBlock>& value);
    bool busy() const { return m_busy; }
    void setBusy(bool value);
    const PageEntries<PageImage>& pageImages() const { return m_pageImages; }
    void setPageImages(const PageEntries<PageImage>& value);
    const std::optional<PageImage>& selectedImage() const { return m_selectedImage; }
    void setSelectedImage(const std::optional<PageImage>& value);
    const std::optional<int>& scanning() const { return m_scanning; }
    void setScanning(const std::optional<int>& value);
    const QList<PageArea>& redactions() const { return m_redactions; }
    void setRedactions(const QList<PageArea>& value);
    const QString& redactQuery() const { return m_redactQuery; }
    void setRedactQuery(const QString& value);
    FieldKind fieldKind() const { return m_fieldKind; }
    void setFieldKind(FieldKind value);
    int fieldCount() const { return m_fieldCount; }
    void setFieldCount(int value);
    const std::optional<PageArea>& pendingCrop() const { return m_pendingCrop; }
    void setPendingCrop(const std::optional<PageArea>& value);
    qreal measureScale() const { return m_measureScale; }
    void setMeasureScale(qreal value);
    bool metric() const { return m_metric; }
    void setMetric(bool value);
    Mode mode() const { return m_mode; }
    void setMode(Mode value);
    const QSet<int>& selectedPages() const { return m_selectedPages; }
    void setSelectedPages(const QSet<int>& value);
    // True while an assistant answer is being applied: the window then takes no edit of the
    // person's (the canvas ignores input, Delete does nothing), so that none of them can slip
    // into the answer's undo step.
    bool editsHeld() const { return m_editsHeld; }
    void setEditsHeld(bool value);

    // revision only grows, by one per bump.
    void bumpRevision();
    // Changing one tool's colour in place notifies without comparing.
    void setColorEntry(Mark mark, const QColor& color);

    // ---- page caches
    //
    // Each cache is valid for the revision it was filled at. A request first empties a cache
    // whose revision is not the current one; it then answers the cached entry, or starts one
    // load for the page unless one is in flight. A load stores its result only on success and
    // only while the cache is still at the revision it started at; a failed page is tried
    // again on the next request.
    template <class T> using PageLoader = std::function<QCoro::Task<QList<T>>()>;
    std::optional<QList<TextLine>> requestLines(int page, PageLoader<TextLine> load);
    std::optional<QList<TextBlock>> requestBlocks(int page, PageLoader<TextBlock> load);
    std::optional<QList<PageImage>> requestImages(int page, PageLoader<PageImage> load);
    const QSet<int>& loading() const { return m_lines.loading; }
    const QSet<int>& loadingBlocks() const { return m_blocks.loading; }
    const QSet<int>& loadingImages() const { return m_images.loading; }
    int linesRevision() const { return m_lines.revision; }
    int blocksRevision() const { return m_blocks.revision; }
    int imagesRevision() const { return m_images.revision; }

    // ---- tools
    static const QList<QList<Mark>>& groups(Toolset toolset);
    // The inspector's close button: hides the side panel and resets the tool state.
    void cancelCurrent();
    // The status bar's one-line hint.
    QString statusHint() const;

    // ---- annotations, bookmarks, toasts and selection commands
    //
    // Where new annotations get their author: the signed-in account's name when this returns
    // one, else the user's full name. The account layer installs it.
    static void setAccountNameSource(std::function<std::optional<QString>()> source);
    static QString authorName();

    // Puts the annotation on its page (back, after a removal) and registers its removal as the
    // undo, named "Add <tool>". New annotations get the author and the date.
    void addAnnotation(const pdf::Annotation& annotation, const pdf::Page& page, bool select);
    void removeAnnotation(const pdf::Annotation& annotation, const pdf::Page& page);
    // A message with an Undo button. Without an action the button undoes the step the message
    // announces (the newest step when it is shown); the button goes once a newer step exists.
    void toast(const QString& message, std::function<void()> undoAction = {});
    void addBookmark(const QString& label, int pageIndex);
    void deleteSelection();
    bool canDeleteSelection() const;
    void backToSelectTool();
    void findNext(int step);
    void showResult(int index);
    void annotationsChanged(const pdf::Page& page);

    // ---- annotation property edits
    //
    // Each is one undoable step that puts the annotation's earlier snapshot back. Numbers that
    // are not finite or lie far outside any page are refused (nothing changes); sizes keep
    // their minimum. A signature whose bounds change is replaced by a new one ("Move").
    void editAnnotation(const pdf::Annotation& annotation,
                        const std::function<void(pdf::Annotation&)>& change);
    void setAnnotationText(const pdf::Annotation& annotation, const QString& text,
                           const QRectF& bounds);
    void setAnnotationContents(const pdf::Annotation& annotation, const QString& text);
    void setAnnotationColor(const pdf::Annotation& annotation, const QColor& color);
    void applyAnnotationState(const pdf::Annotation& annotation, const Snapshot& snapshot);
    void setAnnotationLineWidth(const pdf::Annotation& annotation, qreal width);
    void setArrowHead(const pdf::Annotation& annotation, bool on);
    void setAnnotationFontSize(const pdf::Annotation& annotation, qreal size);
    void setAnnotationFontStyle(const pdf::Annotation& annotation, const QString& family);
    // The families a text box can be set in: the three standard PDF families first, then the
    // installed families (from the font catalogue) whose names say which of the three they
    // look like, so that what the page shows in every reader is the look that was picked.
    static const QStringList& annotationFontFamilies();
    // Which of the standard families ("Helvetica", "Times", "Courier") a text box in `family`
    // is drawn with, or none when the name doesn't say.
    static std::optional<QString> standardFamilyFor(const QString& family, bool fixedPitch);
    void setAnnotationAlignment(const pdf::Annotation& annotation, pdf::TextAlignment alignment);
    void resizeAnnotation(const pdf::Annotation& annotation, qreal width);
    void setAnnotationHeight(const pdf::Annotation& annotation, qreal height);
    void setReviewState(const pdf::Annotation& annotation, bool done);
    void setAnnotationBounds(const pdf::Annotation& annotation, const QRectF& bounds);
    // start and end are relative to bounds' lower-left corner.
    void setLineEnds(const pdf::Annotation& annotation, const QRectF& bounds,
                     const QPointF& start, const QPointF& end);
    void nudgeAnnotation(const pdf::Annotation& annotation, qreal dx, qreal dy);
    void restoreSnapshot(const pdf::Annotation& annotation, const Snapshot& snapshot);
    QColor colorForMark() const;
    void setColor(const QColor& color);
    static bool reviewState(const pdf::Annotation& annotation);
    // The private marker of signature annotations.
    static const QString& signatureMarker();

    // ---- arrangement, replies and bookmarks
    //
    // A copy 14 points right and down, added and selected under "Add <tool>".
    void duplicateAnnotation(const pdf::Annotation& annotation);
    // A copy of the signature at the same place on every other page, as one step "Repeat on
    // Every Page". Nothing for a signature no longer on its page.
    void repeatOnEveryPage(const pdf::Annotation& signature);
    // To the top (front) or bottom of its page's drawing order; not undoable.
    void arrangeAnnotation(const pdf::Annotation& annotation, bool toFront);
    // The notes that reply to the parent (/IRT), oldest first; undated ones first.
    QList<pdf::Annotation> replies(const pdf::Annotation& parent) const;
    void addReply(const pdf::Annotation& parent, const QString& text);
    // The annotations the notes list shows: no links, fields, popups or replies.
    QList<std::pair<int, pdf::Annotation>> listedAnnotations() const;
    void deleteBookmark(const pdf::OutlineItem& item);
    void renameBookmark(const pdf::OutlineItem& item, const QString& label);

    // ---- crop and measure
    //
    // Sets the crop box of each listed page to the rectangle, clipped to that page's media
    // box, or back to the media box without one; one undoable step named "Crop". A rectangle
    // that is empty or not finite is refused.
    void cropPages(const QList<int>& pageIndexes, const std::optional<QRectF>& rect = {});
    // "1.00 in", "2.5 cm", "1.00 m", "6.5 cm²": a measured length (points) or area (square
    // points) at measureScale, with a point as decimal separator in every locale.
    QString measureLabel(bool area, double value) const;

    // ---- form fields
    //
    // A field of fieldKind at the rectangle, named "Text N" (N: the raised fieldCount) or
    // "<name> N", added and selected under "Add <tool>". Absurd rectangles are refused.
    void addFormField(const pdf::Page& page, const std::optional<QString>& name,
                      const QRectF& rect);
    // Places a field for every guess of the detector on the listed pages, as one step named
    // "Detect Fields"; pages that are missing or unreadable are skipped. Answers the count.
    QCoro::Task<int> detectFields(QList<int> pageIndexes, FieldDetector& detector);
    // The same run, telling also which pages could not be read or answered nothing usable, so
    // that a failure never reads as a form without blanks.
    struct FieldDetection {
        int added = 0;
        QList<int> failedPages;
    };
    QCoro::Task<FieldDetection> detectFieldsReporting(QList<int> pageIndexes,
                                                      FieldDetector& detector);
    // What a person types, picks or ticks in a field of the page (the widget's object number):
    // each is one undo step, "Fill In Form", that puts the old value back. A value equal to the
    // field's own changes nothing and registers nothing. Throws pdf::Error.
    void fillInField(const pdf::Page& page, int fieldObject, const QString& text);
    void chooseFieldOption(const pdf::Page& page, int fieldObject, const QString& option);
    void checkField(const pdf::Page& page, int fieldObject, bool on);
    // The named form fields of the pages [first, last), one per widget: pages in ascending order,
    // within a page in its annotation order. Pages that aren't there or can't be read add none.
    QList<pdf::FormField> formWidgets(int first, int last) const;
    // Writes one field with undo. A check box or radio button is switched on for "yes", "on",
    // "true", "x" or "oui" in any letter case, and off for anything else; text and choice fields
    // take the value as it is. Throws pdf::Error.
    void setWidgetValue(const pdf::FormField& widget, const QString& value);
    // Fills every empty text field whose name asks for one of the person's saved details, as one
    // undo step "Fill Form" (none when nothing was written), and answers how many it filled. A
    // field that holds text is never overwritten; nothing happens while edits are held.
    int fillFromMyDetails();
    // The controller's document for this window (the one holding this state's file); null when
    // the page view is gone or the controller does not hold the file.
    OpenDocument* nsDocument(const DocumentController& controller) const;

    // ---- search, zoom to fit and redaction marks
    //
    // Searches the document for the query, trimmed of spaces and tabs, ignoring case and
    // accents. The pages are searched on another thread, one at a time, so that a long document
    // never holds up the window: matches join the results as their pages are done, and the
    // first one is shown as soon as it is found. A new search, or closing the document, stops
    // the one running. The task ends when the search has.
    QCoro::Task<> search();
    // Stops a running search; the results found so far stay.
    void cancelSearch();
    bool isSearching() const { return m_search != nullptr; }
    // The index of the page (by its object number) on which a match of the last search was
    // found, as the search's worker saw it; none once the pages changed since, or for a page
    // with no match. Takes no lock: the window's thread never waits for a search to read it.
    std::optional<int> resultPageIndex(int objectNumber) const;
    // Scales the view so that the current page's width fills it, and centres the pages.
    void zoomToFit();
    // Whether the inspector has something to show for the current tool and selection.
    bool hasSelection() const;
    // Marks every match of redactQuery, found as the search finds it (case and accents
    // ignored), one mark per line of a match grown by a point; marks already made are not
    // added again.
    void markRedactionMatches();
    // Marks every match of the pattern on every page, one mark per line of a match grown by a
    // point, and answers how many matches were marked. The pattern of a sensitive-data kind
    // finds with that kind's checks; any other is a case-insensitive regular expression.
    int markForRedaction(const QString& pattern);
    // Has the engine remove what lies under the marks, page by page, and swaps the redacted
    // pages in as one undo step, "Redact". The marks of a page that could not be redacted stay,
    // and the message names the page and why; the toast comes only when every page was done.
    QCoro::Task<> applyRedactions();
    // Replaces the text in every text block that contains it (case ignored), one undo step,
    // "Replace", per rewritten page. Answers how many replacements were made on the pages that
    // were rewritten.
    QCoro::Task<int> findAndReplace(QString find, QString replacement);
    // Empties the blocks through the anchor's page rewrite, one undo step, "Delete Text".
    QCoro::Task<> deleteBlocks(TextBlock anchor, QList<TextBlock> blocks);

    // ---- page list (DocStatePages.cpp)
    //
    // Page indexes are 0-based. Indexes outside the document are dropped and repeats count
    // once; an operation left with no page does nothing.
    //
    // Makes the page list exactly `pages` (pages of this document, moved, never copied) and
    // registers the old list, with the old selection, as the undo named `actionName`.
    void setPages(const QList<pdf::Page>& pages, const QString& actionName,
                  const QSet<int>& selection);
    QList<pdf::Page> allPages() const;
    void deletePages(const QSet<int>& indices);
    // What the delete confirmation asks. The answer: whether "Delete" was chosen and whether
    // "Ask me next time" stayed on.
    struct DeleteQuestion {
        QString message;
        QString informativeText;
        QString deleteButton;
        QString cancelButton;
        QString suppressionTitle;
    };
    using DeleteAnswer = std::function<void(bool deleteChosen, bool askNextTime)>;
    using DeleteConfirmer =
        std::function<void(DocState& state, const DeleteQuestion& question, DeleteAnswer answer)>;
    // The window layer installs the alert; without one, confirmDeletePages deletes nothing
    // unless the person turned the question off.
    static void setDeleteConfirmer(DeleteConfirmer confirmer);
    void confirmDeletePages(const QSet<int>& indices);
    // `destination` is a position between pages, counted before the move (0…pageCount).
    void movePages(const QList<int>& indices, int destination);
    void insertBlankPage(int index);
    void duplicatePages(const QSet<int>& indices);
    void insertPagesFromFile(const QString& path, int index);
    void insertPictures(const QStringList& paths, int index);
    void rotatePages(const QSet<int>& indices, int degrees);
    void goToPage(int index);

    // ---- page text (DocStateTextCache.cpp)
    //
    // The loaders answer the page's cached list, or none while it loads (they start the load).
    // A failed block load says so in editMessage; failed line and picture loads are silent.
    std::optional<QList<TextLine>> loadLines(int page);
    std::optional<QList<TextBlock>> loadBlocks(int page);
    std::optional<QList<PageImage>> loadImages(int page);
    // Right after a page the engine produced was swapped in: when the engine holds exactly this
    // document (`engineHoldsIt`: nothing else changed while it worked), the page's blocks are
    // read from it at once, without sending the document.
    void refreshBlocks(int page, bool engineHoldsIt = true);
    // This window's document as the text engine knows it.
    TextEngine::Source engineSource() const;

    // ---- page replacement and engine page edits (DocStatePageSwap.cpp)
    //
    // Swaps the page at `index` for `newPage` (of this document, or of an engine answer, which
    // is copied in) with an undo step named `actionName`. Form fields, links and bookmarks
    // follow the new page. Answers whether a page was swapped.
    bool replacePage(int index, const pdf::Page& newPage, const QString& actionName);
    // An engine call that answers the rewritten document's PDF bytes.
    using PageEditCall = std::function<QCoro::Task<QByteArray>()>;
    // Runs one engine edit of a page and swaps the rewritten page in. One engine edit runs at a
    // time per document, and an answer is applied only when the page and the document are still
    // the ones it was computed for; otherwise nothing changes and editMessage says why. Answers
    // whether the page was swapped in.
    QCoro::Task<bool> runPageEdit(int page, QString actionName, PageEditCall call);
    QCoro::Task<> addNewText(NewText text, int page, QString actionName);
    QCoro::Task<> whiteOutArea(int page, QRectF rect, QString actionName);
    QCoro::Task<bool> applyScanPlan(int page, ScanText::Plan plan, QString actionName);
    // The rewritten document with the marks' rectangles blacked out; fails with the engine's
    // error.
    QCoro::Task<QByteArray> redactPageAreas(int page, QList<PageArea> marks);
    // The engine's text repair over the whole document, once, before the person edits it: one
    // undo step, "Repair Text", and nothing at all once anything changed.
    QCoro::Task<> repairText();
    // Whether an engine edit of this document is under way.
    bool engineEditing() const { return m_engineEditing; }
    // How long a swapped-in page is shown as a picture (milliseconds).
    static constexpr int pageFreezeMs = 600;

    // ---- text blocks, pictures and rewriting (DocStateTextEdits.cpp)
    // Answers whether the rewritten page was swapped in. A failed edit changes nothing and, unless
    // the engine's answer was no PDF, says why in editMessage.
    QCoro::Task<bool> editBlocks(int page, QList<BlockEdit> edits, QString actionName);
    // The same for several pages (block ids are only unique within a page), applied together as
    // one undo step once the engine has rewritten every page. Answers the pages swapped in.
    QCoro::Task<QSet<int>> editBlocksOfPages(std::map<int, QList<BlockEdit>> byPage,
                                             QString actionName);
    QCoro::Task<> editPicture(PageImage picture, std::optional<QRectF> rect, bool remove,
                              std::optional<QString> file);
    QCoro::Task<> addText(int page, NewText text);
    QCoro::Task<> editLine(TextLine line, QString newText);
    // Sets or clears the message that new letters had to use a standard font.
    void fontNotice(const QString& plan, const QString& baseFont);
    QCoro::Task<> formatText(BlockStyle style);
    QCoro::Task<> reselectBlocks(int page, QList<QPointF> anchors);
    // Reads a scanned page with the text recognizer and lays the text over it as real page text,
    // one undo step, "Make Text Editable".
    QCoro::Task<> makeTextEditable(int page);
    // The recognizer makeTextEditable uses; none puts the real one back.
    static void setTextRecognizer(ScanText::RecognizeOnce recognizer);

    // ---- split and extract (DocStateSplit.cpp): new PDF files, the open document untouched
    //
    // A half-open range [lower, upper) of page indexes.
    struct PageRange {
        int lower = 0;
        int upper = 0;
    };
    // What the window layer supplies: a folder chooser ("Save Here"; none when cancelled), a
    // save panel for PDFs prefilled with a name (none when cancelled; it asks itself before
    // replacing a file), the question whether an existing file may be replaced, and showing
    // files selected in the file manager.
    struct FilePanels {
        std::function<std::optional<QString>(const QString& prompt)> chooseFolder;
        std::function<std::optional<QString>(const QString& name)> chooseSavePath;
        std::function<bool(const QString& path)> confirmReplace;
        std::function<void(const QStringList& paths)> reveal;
    };
    static void setFilePanels(FilePanels panels);
    static QString splitFileName(const QString& baseName, int part, PageRange range);
    static QString extractFileName(const QString& baseName, int pageCount, int firstIndex);
    void splitPages(const QList<PageRange>& ranges, const QString& baseName);
    void extractPages(const QSet<int>& indices, const QString& baseName);

signals:
    void savingChanged();
    void markChanged();
    void sidebarChanged();
    void toolsetChanged();
    void showSidebarChanged();
    void showInspectorChanged();
    void layoutChanged();
    void pageIndexChanged();
    void typingChanged();
    void hudChanged();
    void searchedChanged();
    void pageCountChanged();
    void zoomChanged();
    void scrolledAtChanged();
    void revisionChanged();
    void colorsChanged();
    void lineWidthChanged();
    void fontSizeChanged();
    void selectedChanged();
    void signatureChanged();
    void wantsSignatureChanged();
    void showScanChanged();
    void showToolsChanged();
    void toolToOpenChanged();
    void toolJobChanged();
    void sideDocChanged();
    void showMyFilesChanged();
    void showCertSignChanged();
    void showAIChanged();
    void aiPromptChanged();
    void aiDraftChanged();
    void showProtectChanged();
    void showInfoChanged();
    void showShortcutsChanged();
    void showBatchChanged();
    void showTranslateChanged();
    void showFeedbackChanged();
    void showCustomizeToolsChanged();
    void showNewStampChanged();
    void showCompanyStampChanged();
    void showPaletteChanged();
    void showHeaderFooterChanged();
    void showPageSizeChanged();
    void showCompareChanged();
    void fileURLChanged();
    void showRequestSignChanged();
    void showShareLinkChanged();
    void tabCountChanged();
    void tourStepChanged();
    void pendingLinkChanged();
    void showLinkSheetChanged();
    void lookChanged();
    void fillShapesChanged();
    void queryChanged();
    void resultsChanged();
    // Pages searched so far out of all, while a search runs.
    void searchProgressed(int pagesDone, int pageCount);
    void resultIndexChanged();
    void textLinesChanged();
    void editMessageChanged();
    void toastUndoChanged();
    void textBlocksChanged();
    void selectedBlocksChanged();
    void busyChanged();
    void pageImagesChanged();
    void selectedImageChanged();
    void scanningChanged();
    void redactionsChanged();
    void redactQueryChanged();
    void fieldKindChanged();
    void fieldCountChanged();
    void pendingCropChanged();
    void measureScaleChanged();
    void metricChanged();
    void modeChanged();
    void selectedPagesChanged();
    void editsHeldChanged();

private:
    template <class T> struct PageCache {
        QSet<int> loading;
        int revision = -1;
    };
    template <class T>
    std::optional<QList<T>> requestPage(PageCache<T>& cache, PageEntries<T>& entries,
                                        void (DocState::*changed)(), int page, PageLoader<T> load);
    template <class T>
    static QCoro::Task<> runLoad(QPointer<DocState> self, PageCache<T>* cache,
                                 PageEntries<T>* entries, void (DocState::*changed)(), int page,
                                 int revision, PageLoader<T> load);

    void markWritten(Mark previous);
    void dropSelections();
    void undoStepsChanged();

    // What an engine answer must find unchanged to be applied (DocStatePageSwap.cpp): the same
    // pages in the same places, and the page it rewrites as it was. Edits elsewhere made while
    // the engine worked don't stop it.
    struct EditStamp {
        int index = 0;
        pdf::Page page;
        QList<int> order;
        quint64 pageChange = 0;
        quint64 changeCount = 0;
    };
    std::optional<EditStamp> editStamp(int page) const;
    bool stampHolds(const EditStamp& stamp) const;
    // Whether nothing at all changed since the stamp: the engine's copy, with its rewrite, is
    // then this document once the page is swapped in.
    bool nothingElseChanged(const EditStamp& stamp) const;
    bool beginEngineEdit();
    void endEngineEdit();
    static QString pageChangedMessage();
    // Opens an engine answer and takes its page at `index`; none when it is no PDF or lacks it.
    static pdf::Page answerPage(const QByteArray& data, int index);
    // The page an engine edit may swap in: none, with the message saying why when there is one,
    // after a failure (`failurePrefix` and its description), when the page or the document
    // changed meanwhile, or when the answer is no PDF with that page.
    pdf::Page pageOfAnswer(const EditStamp& stamp, const QByteArray& data,
                           const std::optional<QString>& failure, const QString& failurePrefix);
    void afterPageEdit(int page);
    template <class Value, class Write>
    void fillField(const pdf::Page& page, int fieldObject, const Value& value, Write write);
    // Swaps each listed page in at its index (see pdf::Document::swapPage) and registers one
    // undo step that swaps the outgoing pages back. Replacement texts of the structure tree
    // that the incoming pages' document dropped leave this document's tree with them, and come
    // back with the undo: `structText` says which, when the pages are this document's own
    // (`removeStructText` whether they go or come back). Throws pdf::Error.
    void swapPagesIn(const QList<std::pair<int, pdf::Page>>& pages, const QString& actionName,
                     pdf::StructTextChange structText = {}, bool removeStructText = true);
    // Swaps redacted pages in as one step and keeps the view where it was.
    void swapRedactedPages(const QList<std::pair<int, pdf::Page>>& pages);

    // One page's paragraphs as the engine rewrote them, not yet in the document.
    struct BlockRewrite {
        EditStamp stamp;
        pdf::Page page; // of the engine's answer
        QList<TextBlock> blocks;
        QList<BlockEdit> edits;
        QString plan;
        QString baseFont;
    };
    // Asks the engine for the rewrite; none, with editMessage saying why, when it failed.
    QCoro::Task<std::optional<BlockRewrite>> rewriteBlocks(int page, QList<BlockEdit> edits);
    // Swaps the rewrites whose pages are unchanged in, as one undo step, without awaiting.
    QSet<int> applyBlockRewrites(const QList<BlockRewrite>& rewrites, const QString& actionName);

    bool m_engineEditing = false;
    std::shared_ptr<PDFFile> m_file;
    QPointer<QObject> m_viewObject;
    DocStateView* m_view = nullptr;
    QPointer<UndoManager> m_undo;
    QMetaObject::Connection m_undoConnection;
    QMetaObject::Connection m_refusedConnection;
    QString m_docID;
    pdf::PageWorkStop m_pageWork;
    PageCache<TextLine> m_lines;
    PageCache<TextBlock> m_blocks;
    PageCache<PageImage> m_images;
    quint64 m_toastStep = 0; // the undo step the current toast announces

    bool m_saving{false};
    Mark m_mark{Mark::select};
    SidebarTab m_sidebar{SidebarTab::pages};
    Toolset m_toolset{Toolset::annotate};
    bool m_showSidebar{true};
    bool m_showInspector{true};
    Layout m_layout{Layout::continuous};
    int m_pageIndex{0};
    bool m_typing{false};
    std::optional<QString> m_hud;
    QString m_searched;
    int m_pageCount;
    std::atomic<bool> m_countPending{false}; // m_pageCount stands for the first page alone
    qreal m_zoom{1.0};
    QDateTime m_scrolledAt;
    int m_revision{0};
    ColorTable m_colors;
    qreal m_lineWidth{2.0};
    qreal m_fontSize{14.0};
    std::optional<pdf::Annotation> m_selected;
    QImage m_signature;
    bool m_wantsSignature{false};
    bool m_showScan{false};
    bool m_showTools{false};
    std::optional<QString> m_toolToOpen;
    std::optional<QUuid> m_toolJob;
    std::optional<pdf::Document> m_sideDoc;
    bool m_showMyFiles{false};
    bool m_showCertSign{false};
    bool m_showAI{false};
    std::optional<QString> m_aiPrompt;
    std::optional<QString> m_aiDraft;
    bool m_showProtect{false};
    bool m_showInfo{false};
    bool m_showShortcuts{false};
    bool m_showBatch{false};
    bool m_showTranslate{false};
    bool m_showFeedback{false};
    bool m_showCustomizeTools{false};
    bool m_showNewStamp{false};
    bool m_showCompanyStamp{false};
    bool m_showPalette{false};
    bool m_showHeaderFooter{false};
    bool m_showPageSize{false};
    bool m_showCompare{false};
    std::optional<QUrl> m_fileURL;
    bool m_showRequestSign{false};
    bool m_showShareLink{false};
    int m_tabCount{1};
    std::optional<int> m_tourStep;
    std::optional<PendingLink> m_pendingLink;
    bool m_showLinkSheet{false};
    Look m_look{Look::normal};
    bool m_fillShapes{false};
    QString m_query;
    QList<pdf::Selection> m_results;
    struct SearchRun;
    std::shared_ptr<SearchRun> m_search; // the running search, shared with its worker
    QHash<int, int> m_resultPages;       // page object number -> index, at m_resultPagesRevision
    int m_resultPagesRevision = -1;
    void takeSearchResults(const std::shared_ptr<SearchRun>& run);
    int m_resultIndex{0};
    PageEntries<TextLine> m_textLines;
    std::optional<QString> m_editMessage;
    std::optional<ToastUndo> m_toastUndo;
    PageEntries<TextBlock> m_textBlocks;
    QList<TextBlock> m_selectedBlocks;
    bool m_busy{false};
    PageEntries<PageImage> m_pageImages;
    std::optional<PageImage> m_selectedImage;
    std::optional<int> m_scanning;
    QList<PageArea> m_redactions;
    QString m_redactQuery;
    FieldKind m_fieldKind{FieldKind::text};
    int m_fieldCount{0};
    std::optional<PageArea> m_pendingCrop;
    qreal m_measureScale{1.0};
    bool m_metric;
    Mode m_mode{Mode::document};
    QSet<int> m_selectedPages;
    bool m_editsHeld{false};
};

// A note's review state as "/State" and "/StateModel"; changes the annotation only.
void writeReviewState(pdf::Annotation annotation, bool resolved);

} // namespace parvel
