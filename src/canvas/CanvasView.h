#pragma once

#include "canvas/ActionPill.h"
#include "canvas/MarkGestures.h"
#include "canvas/PageView.h"
#include "canvas/ShapeLayer.h"
#include "canvas/SmoothShape.h"
#include "canvas/SnapGuides.h"
#include "document/Mark.h"
#include "document/PendingInput.h"
#include "document/ViewState.h"
#include "textengine/TextEngineTypes.h"

#include <QHash>
#include <QImage>
#include <QTextEdit>
#include <QTimer>
#include <QCoroTask>
#include <QPointer>
#include <QRegion>
#include <QTransform>

#include <functional>
#include <memory>
#include <optional>

class QMimeData;

namespace parvel {

class DocState;

// The page view of a document window on which the tools act. Pointer gestures of the drawing
// tools go to a gesture engine chosen by the current tool; the engine's preview is painted in
// the overlay, last in every paint, and what it hands back at the release is added through one
// document-state operation (one undo step). The view itself never writes the document.
//
// Rectangles, ellipses, lines and ink are drawn here with SmoothShape instead of by the page
// renderer, so that a shape on the page looks exactly like its preview.
class CanvasView : public PageView {
    Q_OBJECT
public:
    explicit CanvasView(QWidget* parent = nullptr);
    ~CanvasView() override;

    // The window's state, held weakly.
    DocState* state() const;
    void setState(DocState* state);

    // Page looks: sepia and night are colour operations on the rendered pages.
    void applyLook(Look look);

    // Turns the current text selection into one markup annotation per selected line, as one
    // undo step named after the tool (the given one, or the current tool), then clears it.
    void markupSelection(std::optional<Mark> tool = std::nullopt);

    // The tip for the pointer at a viewport point: a link's address or "Go to page N", a note's
    // text; none elsewhere.
    std::optional<QString> toolTipAt(const QPointF& viewPoint);
    // The cursor the tool shows over the pages; none where the page view's own cursors stay.
    static std::optional<Qt::CursorShape> cursorFor(Mark mark);

    // The tool to go back to when the held Space key is let go; none while Space is not held.
    std::optional<Mark> spaceReturn() const { return m_spaceReturn; }
    // Whether a drawing gesture is under way (its preview is in the overlay).
    bool drawing() const { return m_engine != nullptr; }

    // Page space of a shown page to viewport space, in one transform (rotation included).
    QTransform pageToView(int pageIndex) const;

    // ---- hit testing and handles
    //
    // The page's annotations from the top one down: the first a click at `p` (page space) picks.
    std::optional<pdf::Annotation> annotationAt(int pageIndex, const QPointF& p) const;
    bool annotationHit(const pdf::Annotation& annotation, const QPointF& p) const;
    // The selection handles in view space: four corner squares (empty without a page), and the
    // two ends of a line.
    QList<QRectF> cornerHandles(const pdf::Annotation& annotation) const;
    QList<QPointF> lineEndPoints(const pdf::Annotation& annotation) const;
    std::optional<int> cornerHit(const pdf::Annotation& annotation, const QPointF& viewPoint) const;
    std::optional<int> lineEndHit(const pdf::Annotation& annotation,
                                  const QPointF& viewPoint) const;
    // A picture of the annotation as the page shows it, 3 points around its bounds, at the
    // view's scale (at least 1) times the screen's pixel ratio.
    QImage snapshotAnnotation(const pdf::Annotation& annotation) const;

    // ---- links
    //
    // Follows a link annotation by the page view's rule: web and mail addresses open, any other
    // address is shown in full and asked about first, a link into the document moves there.
    void openLink(const pdf::Annotation& link);
    // Puts the link's address on the clipboard; a link without an address copies nothing.
    void copyLink(const pdf::Annotation& link);

    // ---- snapping
    //
    // Where a rectangle being dragged over a page snaps to; nothing with Ctrl held.
    snapping::Result snap(int pageIndex, const QStringList& leaveOutBlocks,
                          const std::optional<pdf::Annotation>& leaveOut,
                          Qt::KeyboardModifiers modifiers, const QRectF& moved);

    // ---- the inline text editor
    //
    // A new text box at a page point, open for typing. It joins the document only when its
    // editor is closed holding text, as one step; closed empty or with Escape it leaves nothing.
    void newTextBox(int pageIndex, const QPointF& p);
    // Opens an existing text box (FreeText) for typing; the box is left out of the page's
    // drawing while its editor shows the text.
    void editTextBox(const pdf::Annotation& annotation);
    // Closes the open editor, keeping what was typed unless `cancel`.
    // Ends the inline editor; unless cancelled, its text goes into the document. The failure's
    // message when it couldn't.
    std::optional<QString> finishEditor(bool cancel);
    // Keeps the editor on its box as the view scrolls and zooms.
    void followEditor();
    QTextEdit* editor() const { return m_editor; }
    const std::optional<pdf::Annotation>& editing() const { return m_editing; }
    // The bounds a text box needs for `text`: same top edge and width, the height of the text
    // wrapped in the width less 4 points, plus 0.6 of the font size.
    static QRectF fitTextBox(const QRectF& bounds, const QString& text, const QString& family,
                             double size);

    // ---- zooming
    //
    // Ctrl or Alt with the wheel, a pinch and a smart zoom over a canvas, wherever the event
    // was aimed (a child editor, say): whether it was a zoom of the canvas and was carried out.
    static bool routeZoomEvent(QObject* target, QEvent* event);
    bool zoomWith(QEvent* event);

    // Where the Stamp tool finds stamps when none is chosen: every stamp image, custom ones
    // first.
    using StampImages = std::function<QList<std::pair<QString, QImage>>()>;
    static void setStampImages(StampImages source);
    // How the Sign tool places the current signature: `look` turns it into the picture to
    // place (the person's chosen look), `make` puts that picture on the page as a signature.
    // Without them the picture is placed as it is, as a marked image stamp.
    struct SignaturePlacement {
        std::function<QImage(const QImage&)> look;
        std::function<pdf::Annotation(const pdf::Page&, const QRectF&, const QImage&)> make;
    };
    static void setSignaturePlacement(SignaturePlacement placement);

    // ---- text blocks and pictures (the Edit Text and Redact tools)
    //
    // What a press-drag-release over blocks and pictures does.
    enum class BlockDragKind { imageCorner, move, left, right, marquee, imageMove, redact };
    struct BlockDrag {
        BlockDragKind kind = BlockDragKind::move;
        int corner = 0; // imageCorner only
        bool operator==(const BlockDrag& o) const
        {
            return kind == o.kind && (kind != BlockDragKind::imageCorner || corner == o.corner);
        }
    };
    enum class BlockEdge { left, right };
    // A block's frame: its text box, 2 points wider on each side and 1 point taller.
    static QRectF blockFrame(const TextBlock& block);
    std::optional<TextBlock> blockAt(int pageIndex, const QPointF& p) const;
    std::optional<BlockEdge> blockEdgeAt(const TextBlock& block, const QPointF& p) const;
    std::optional<int> imageCornerAt(const PageImage& picture, const QPointF& p) const;
    // The pictures a drag or a nudge moves (the blocks', a picture's), of the page as shown;
    // drawn on a worker when the gesture starts, a plain outline standing in until they arrive.
    int dragPictureCount() const
    {
        return int(m_blockSnapshots.size()) + (m_imageSnapshot.isNull() ? 0 : 1);
    }
    // The block keys of the Edit Text tool: whether the key was used.
    bool blockKeyDown(QKeyEvent* event);
    // Opens the inline editor over a page's text block; the kept text rewrites the block.
    void beginBlockEdit(const TextBlock& block, int pageIndex);
    // Opens an empty inline editor at a page point; the kept text is added to the page.
    void beginNewText(int pageIndex, const QPointF& p);
    const std::optional<TextBlock>& editingBlock() const { return m_editingBlock; }
    const std::optional<TextBlock>& hoverBlock() const { return m_hoverBlock; }
    const std::optional<QRectF>& marquee() const { return m_marquee; }
    int marqueePage() const { return m_marqueePage; }
    const std::optional<QRectF>& imageRect() const { return m_imageRect; }
    QSizeF blockOffset() const { return m_blockOffset; }
    QSizeF nudge() const { return m_nudge; }
    double blockEdge() const { return m_blockEdge; }
    // Where block edits go: the document state's engine rewrite unless a test says otherwise.
    using BlockEditSink =
        std::function<QCoro::Task<bool>(DocState&, int, QList<BlockEdit>, QString)>;
    static void setBlockEditSink(BlockEditSink sink);
    // Edits of blocks that may lie on several pages: each page's edits go to that page's
    // rewrite, all in one undo step named `actionName`.
    QCoro::Task<> editBlocksOfPages(QList<TextBlock> blocks, QList<BlockEdit> edits,
                                    QString actionName);
    static constexpr int nudgePauseMs = 450;
    // The overlay's part of the block gestures: the marquee, the moving block and picture
    // previews.
    void drawBlockPreviews(QPainter& painter, int pageIndex);

    // ---- floating bars
    //
    // At most one bar floats over the canvas, kept under its rectangle (page space) as the
    // view scrolls and zooms, and removed at the next press, a tool change, a new bar or when
    // its page leaves the document.
    void showPill(QList<PillAction> actions, int pageIndex, const QRectF& rect);
    // Hosts any bar; a null, infinite or not finite rectangle shows nothing (the old bar goes).
    void hostPill(QWidget* view, int pageIndex, const QRectF& rect);
    void placePill();
    void closePill();
    QWidget* pill() const { return m_pill.view; }

    // ---- context actions of the Select tool
    //
    // A phone number or an e-mail address printed on a page.
    struct Contact {
        QString text; // as printed
        QUrl url;     // "tel:" or "mailto:"
        bool isPhone = false;
        QRectF rect;  // page space
    };
    // The contact whose text a click at `p` (page space) hits, within 2 points; the earliest in
    // the page's text wins.
    std::optional<Contact> contactAt(int pageIndex, const QPointF& p);
    // After a Select-tool release: the bar for the selection, a contact or a picture.
    void offerActions(QMouseEvent* event);
    void showSelectionActions(const PageSelection& selection, int pageIndex);
    void showContactActions(const Contact& contact, int pageIndex);
    // A single click into an empty text field offers to fill the form from the saved details.
    void offerFillFromMyDetails(int pageIndex, const pdf::PageForms::Field& field);
    // The field's name and the words printed left of it (or above it).
    QString formFieldLabel(int pageIndex, const pdf::PageForms::Field& field);
    void highlightSelection(const PageSelection& selection);
    void copySelection(const PageSelection& selection);
    void askAIAboutSelection(const QString& passage);
    void translateSelection(const QString& passage);
    void markSelectionForRedaction(const PageSelection& selection);
    void openContact(const Contact& contact);
    static void copyContact(const Contact& contact);
    void fillFormFromMyDetails(int pageIndex, const pdf::PageForms::Field& field,
                               const QString& value);
    // What the form filling reports for `filled` fields.
    static QString filledMessage(int filled);

    // ---- pictures of the page
    //
    // Waits (50 ms at a time, 40 times at most) for the page's pictures, then shows the
    // picture bar for the topmost picture under the point, unless the person moved on.
    QCoro::Task<> offerPictureActions(int pageIndex, QPointF p);
    void showPictureActions(const PageImage& picture, int pageIndex);
    // Pixels per point and the pixel size a picture is rendered at: at least 2 per point, its
    // own density when finer, the longest side at most 4000 pixels. None for no positive size.
    struct PictureRender {
        double scale = 1;
        QSize pixels;
    };
    static std::optional<PictureRender> pictureRenderSize(const PageImage& picture);
    // The page region under the picture as the reader sees it, annotations left out.
    static QImage renderPagePicture(const PageImage& picture, const pdf::Page& page);
    void copyPicture(const PageImage& picture, int pageIndex);
    void savePicture(const PageImage& picture, int pageIndex, const QString& baseName);
    void replacePicture(const PageImage& picture);
    // A dropped picture annotation: offers to make its near-white parts transparent.
    void offerRemoveWhiteBackground(const pdf::Annotation& annotation, int pageIndex);
    void runRemoveWhiteBackground(const pdf::Annotation& annotation, const pdf::Page& page);
    // Near-white pixels (red + green + blue above 602) fade to transparent at pure white.
    static QImage removeWhiteBackground(const QImage& image);
    // The file chooser the picture actions use: window-modal, answering through `done` with
    // the chosen path (none when cancelled). Tests put their own in place.
    using FileChooser = std::function<void(QWidget* parent, bool save, const QString& proposed,
                                           std::function<void(std::optional<QString>)> done)>;
    static void setFileChooser(FileChooser chooser);

    // ---- links
    //
    // The bar over a clicked link: where it leads, a button that goes there and, for a web
    // link, one that copies the address.
    void showLinkPill(const PageLink& link, int pageIndex);

    // ---- context menu and tool letters
    //
    // An annotation under the pointer gets its own menu, a text block under the Edit Text tool
    // another; everywhere else the canvas puts its groups (paste, requests to the assistant
    // about the selection, additions at the spot) on top of the page view's own menu.
    QMenu* createContextMenu(const QPoint& viewPoint) override;
    // A single letter typed without Ctrl, Alt or Meta picks its tool; whether it did.
    bool handleToolLetter(QKeyEvent* event);
    // The assistant requests about selected words: title and the prompt's words before them.
    static const QList<std::pair<QString, QString>>& selectionRequests();
    // Every stamp image, custom ones first (the Stamp tool's source).
    static QList<std::pair<QString, QImage>> allStampImages();

    // ---- copy and paste
    //
    // Copy: a selected annotation (unless words are selected), the selected blocks' text, or
    // the selected words.
    void copy() override;
    // Paste: the copied annotation, 14 points further for each paste; else PDF data as pages
    // after the current one; else a picture in the middle of the current page.
    void paste();
    // Keeps a detached copy of the annotation for pasting in any window, and marks the
    // clipboard as holding it; its text, if any, goes to the clipboard too.
    void copyAnnotation(const pdf::Annotation& annotation);
    // A new copy of the copied annotation on the page: centred on `point`, or without one
    // moved 14·n points right and down for the n-th paste since the copy.
    void pasteClipboard(int pageIndex, std::optional<QPointF> point);
    // Whether there is a copied annotation and the clipboard still holds its marker: anything
    // copied afterwards, here or elsewhere, wins.
    static bool hasCopiedAnnotation();
    // Where a pasted picture goes: at most four tenths of the page wide, in its middle.
    static QRectF pastedPictureRect(QSizeF picture, const QRectF& pageBox);

    // ---- drops
    //
    // The first dropped URL that is a local ".pdf" file (any case); web addresses never count.
    static std::optional<QString> droppedPDFPath(const QMimeData* data);
    // Whether a drag carries pages of this program's windows (CanvasServices::carriesPages).
    static bool carriesPages(const QMimeData* data);
    // The picture of the first dropped image file, else a picture carried by the drag itself.
    static QImage droppedImage(const QMimeData* data);
    // Where a dropped picture goes: centred on the drop point, at most half the page wide for
    // a file (170 points otherwise), kept inside the page.
    static QRectF droppedPictureRect(QSizeF picture, const QPointF& p, const QRectF& pageBox,
                                     bool file);
    // Whether a saved picture file holds the same picture; a file or a picture that gives no
    // TIFF data never matches.
    static bool imageFileMatches(const QString& file, const QImage& image);
    // What the "what should happen" question was answered.
    enum class PDFDropAnswer { insert, openInTab, cancel };
    void finishPDFDrop(PDFDropAnswer answer, const QString& path, int pageNumber);
    // The question asked on a PDF drop; tests answer it themselves.
    using DropQuestion = std::function<void(QWidget* parent, const QString& name, int pageNumber,
                                            std::function<void(PDFDropAnswer)> answer)>;
    static void setDropQuestion(DropQuestion question);
    bool dropPicture(const QMimeData* data, const QPointF& viewPoint);

    // ---- captured pages and photos
    //
    // Takes PDF data as pages after the current one (one step, "Scan"), or a picture as a new
    // page after it; whether anything was inserted.
    bool readSelectionFromPasteboard(const QMimeData* data);

    // ---- what the overlay draws (tests read it)
    struct Guides {
        QList<double> xs, ys;
        int page = -1;
    };
    const std::optional<Guides>& guides() const { return m_guides; }
    struct DragGhost {
        pdf::Annotation annotation;
        QImage image;
        QRectF rect; // page space, where the annotation is being moved or resized to
    };
    const std::optional<DragGhost>& dragGhost() const { return m_ghost; }
    // The measuring tip: its page, its point there and its text.
    struct MeasureTip {
        int page = -1;
        QPointF point;
        QString text;
    };
    const std::optional<MeasureTip>& measureTip() const { return m_measureTip; }
    void setMeasureTip(const std::optional<MeasureTip>& tip);
    // The line as its end is being pulled, and the page of the grabbed annotation.
    std::optional<ShapeLook> draggedLine() const { return m_grab ? m_grab->line : std::nullopt; }
    int grabbedPage() const { return m_grab ? m_grab->page : -1; }
    // Whether a move, resize or line-end drag holds an annotation.
    bool grabbing() const { return m_grab.has_value(); }
    bool panning() const { return m_pan.has_value(); }

signals:
    // The overlay was painted (tests and the window's status use it).
    void overlayPainted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void drawPageOverlay(QPainter& painter, int pageIndex) override;
    // A look changed since the last paint leaves the shapes to be pictured again in it.
    bool overlayReady() const override
    {
        return m_shapeLayer.isCurrent() && m_shapeLayer.paintedLook() == pageLook();
    }
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    // An annotation held by a press: moved, resized by a corner, or one end of a line dragged.
    // Nothing is written to the document until the release, which makes one undo step.
    struct Grab {
        enum class Kind { move, resize, lineEnd };
        Kind kind = Kind::move;
        pdf::Annotation annotation;
        int page = -1;
        QRectF start;       // bounds at the press
        QPointF dragStart;  // page point of the press
        QPointF downAt;     // viewport point of the press
        int handle = 0;     // corner (0-3) or line end (0 start, 1 end)
        bool dragging = false;
        bool keepAspect = false;  // a signature keeps its proportions
        std::optional<ShapeLook> line; // the line as dragged (line ends)
        QPointF startPoint, endPoint;  // line ends at the press, page space
    };

    void pressAt(QMouseEvent* event, int clicks);
    bool pressOnSelection(int pageIndex, const QPointF& p, const QPointF& viewPoint);
    void selectPress(QMouseEvent* event, int pageIndex, const QPointF& p, int clicks);
    void dragGrab(const QPointF& viewPoint, Qt::KeyboardModifiers modifiers);
    void releaseGrab();
    QRectF keptOnPage(QRectF rect, int pageIndex) const;
    void updateGhost(const pdf::Annotation& annotation, const QRectF& rect);
    QRectF finishGhost(const pdf::Annotation& annotation);
    void panTo(const QPoint& viewPoint);
    void releasePan();
    void hideDragged(const pdf::Annotation& annotation);
    void commitArea(const MarkResult& result, int pageIndex);
    void commitMeasure(const MarkResult& result, const pdf::Page& page);
    void placeImage(int pageIndex, const QPointF& p);
    pdf::Annotation measureLabelAnnotation(const pdf::Page& page, const QString& text, double x,
                                           double y);
    void openEditor(const QRectF& pageRect, int pageIndex, const QString& text,
                    const QString& family, double size, const QColor& color);
    QFont editorFont(const QString& family, double size) const;
    void syncTyping();
    bool handleKey(QKeyEvent* event);
    Mark currentMark() const;
    bool isMarkupTool() const;
    MarkSettings settings() const;
    void toolChanged();
    void updateCursor();
    void updateToolTip(const QPointF& viewPoint);
    void endGesture();
    void repaintPreview(const QRectF& changed);
    void eraseInk(int pageIndex, const QPointF& pagePoint);

    QPointer<DocState> m_state;
    // The drawing gesture under way: its engine and its page.
    std::unique_ptr<GestureEngine> m_engine;
    int m_enginePage = -1;
    bool m_erasing = false;
    std::optional<QPoint> m_pan; // last viewport position of a Hand drag
    std::optional<Mark> m_spaceReturn;
    std::optional<QString> m_tip;
    std::optional<Grab> m_grab;
    std::optional<DragGhost> m_ghost;
    std::optional<Guides> m_guides;
    std::optional<MeasureTip> m_measureTip;
    std::optional<QPointF> m_panWant; // the unclamped scroll position a Hand drag asks for
    // The inline editor: the text box it edits, or the new box it will make.
    QPointer<QTextEdit> m_editor;
    std::optional<pdf::Annotation> m_editing;
    struct NewBox {
        int page = -1;
        QRectF bounds;
        QColor color;
        double size = 14;
    };
    std::optional<NewBox> m_newBox;
    struct EditorAnchor {
        int page = -1;
        QRectF rect;       // page space: the box the editor covers
        double scale = 1;  // the view's scale the editor's font was set for
        QString family;
        double size = 14;  // the text size in page points
        QString opened;    // the text the editor opened with
    };
    std::optional<EditorAnchor> m_editorAnchor;
    // Whether the open editor holds text the document lacks; commits it for PendingInput.
    bool editorPending() const;
    std::optional<QString> commitEditor(PendingInput::Why why);
    // The smooth shapes of the pages, pictured on workers.
    ShapeLayer m_shapeLayer;
    // Keeps the shape just made or moved in view until the pictures show it.
    void showFresh(int pageIndex, const pdf::Annotation& annotation,
                   const std::optional<DrawnShape>& drawn = std::nullopt);
    // Text block and picture gestures.
    void blockMouseMoved(QMouseEvent* event);
    void blockMouseDown(QMouseEvent* event, int clicks);
    void blockMouseDragged(QMouseEvent* event);
    void blockMouseUp(QMouseEvent* event);
    void endBlockDrag();
    void takeBlockSnapshots(int pageIndex);
    // Asks for the picture of `rect` of a page for a drag: a block's (by its key), or the
    // selected picture's (an empty key).
    void pictureForDrag(int pageIndex, const QRectF& rect, const QString& key);
    void clearBlockPictures();
    void clearImagePicture();
    void commitNudge();
    struct BlockGesture {
        QPointF start; // page space
        int page = -1;
        BlockDrag mode;
    };
    std::optional<BlockGesture> m_blockDrag;
    std::optional<TextBlock> m_hoverBlock;
    QPointF m_downAt;
    bool m_dragging = false;
    QSizeF m_blockOffset{0, 0};
    double m_blockEdge = 0;
    std::optional<QRectF> m_marquee;
    int m_marqueePage = -1;
    QHash<QString, QImage> m_blockSnapshots; // by page-qualified block id
    // Pictures on their way for the blocks and the picture; one asked for before the last
    // clearing is dropped when it arrives.
    quint64 m_blockShots = 0;
    quint64 m_imageShots = 0;
    struct Settle {
        BlockDrag mode;
        QSizeF offset{0, 0};
        double edge = 0;
    };
    std::optional<Settle> m_settle;
    std::optional<QRectF> m_imageRect;
    QImage m_imageSnapshot;
    QSizeF m_nudge{0, 0};
    QTimer* m_nudgeTimer = nullptr;
    std::optional<TextBlock> m_editingBlock;
    std::optional<std::pair<int, QPointF>> m_newTextAt;
    struct HostedPill {
        QPointer<QWidget> view;
        pdf::Page page;
        QRectF rect; // page space
    } m_pill;
    bool m_dropWanted = false; // the drag under way carries a PDF file or a picture
    void pictureOffer(int pageIndex, QPointF p);

};

} // namespace parvel
