/*
 * Maps symbol names to bundled SVG drawings and paints them in one colour, keeping parsed drawings
 * in a cache shared by the application's thread and one worker. An icon's engine asks for its
 * drawing to be read ahead when it is made; the worker parses it, hands it to the application's
 * thread and stores it under name and colour. Painting takes the stored drawing, or reads it on
 * the spot when it is not there yet. Alpha stays out of the cache and is applied as painter
 * opacity, so fading a symbol needs no second parse. Names are checked against the table before an
 * icon, image or early read is begun.
 */
#include "platform/Symbols.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QMutex>
#include <QPainter>
#include <QPointer>
#include <QSet>
#include <QSvgRenderer>
#include <QThread>
#include <QThreadPool>

#include <map>
#include <variant>

// Stands outside the namespace because Q_INIT_RESOURCE declares a function of its own and can't be
// used inside one.
static void initSymbolResources()
{
    // The resources live in a static library; naming them keeps the linker from dropping them.
    Q_INIT_RESOURCE(symbols);
}

namespace parvel {

namespace {

// Symbol name -> file under resources/icons/symbols (see the LICENSE there for where each came
// from). Several names may share one drawing.
const std::map<QString, QString>& table()
{
    // Built once, on first use, and the language makes that first use thread-safe, which matters
    // because the worker reaches this table too, through Symbols::file(). The resources are
    // registered before the first row can be looked up, so a path made from the table can be
    // opened at once.
    static const std::map<QString, QString> names = [] {
        initSymbolResources();
        const std::map<QString, QString> rows = {
            {"archivebox", "folder-tar"},
            {"arrow.2.squarepath", "media-playlist-repeat"},
            {"arrow.clockwise", "view-refresh"},
            {"arrow.down.circle.fill", "download"},
            {"arrow.down.doc", "document-import"},
            {"arrow.down.doc.fill", "document-import"},
            {"arrow.down.right.and.arrow.up.left", "view-restore"},
            {"arrow.right", "arrow-right"},
            {"arrow.right.doc.on.clipboard", "edit-paste"},
            {"arrow.triangle.2.circlepath", "view-refresh"},
            {"arrow.triangle.merge", "merge"},
            {"arrow.up.circle.fill", "arrow-up"},
            {"arrow.up.left.and.arrow.down.right", "view-fullscreen"},
            {"arrow.up.right", "draw-arrow"},
            {"arrow.up.right.square", "gnumeric-link-external"},
            {"arrow.up.right.square.fill", "gnumeric-link-external"},
            {"arrow.uturn.backward", "edit-undo"},
            {"arrow.uturn.backward.square", "document-revert"},
            {"arrow.uturn.forward", "edit-redo"},
            {"bold", "format-text-bold"},
            {"bolt.badge.clock", "chronometer"},
            {"book.closed", "contents"},
            {"bookmark", "bookmarks"},
            {"bookmark.fill", "bookmarks"},
            {"bubble.left.and.text.bubble.right", "view-conversation-balloon"},
            {"camera.viewfinder", "camera-photo"},
            {"character.bubble", "language-chooser"},
            {"character.cursor.ibeam", "edit-select-text"},
            {"character.textbox", "draw-text"},
            {"checkmark", "checkmark"},
            {"checkmark.circle", "games-solve"},
            {"checkmark.circle.fill", "games-solve"},
            {"checkmark.seal", "approved"},
            {"checkmark.shield", "document-edit-verify"},
            {"checkmark.square", "checkbox"},
            {"chevron.down", "arrow-down"},
            {"chevron.left", "arrow-left"},
            {"chevron.left.forwardslash.chevron.right", "format-text-code"},
            {"chevron.right", "arrow-right"},
            {"chevron.up", "arrow-up"},
            {"chevron.up.chevron.down", "handle-sort"},
            {"circle", "choice-round"},
            {"clock", "clock"},
            {"clock.arrow.circlepath", "view-history"},
            {"crop", "transform-crop"},
            {"cursorarrow", "tool-pointer"},
            {"doc", "page-simple"},
            {"doc.badge.checkmark", "document-edit-verify"},
            {"doc.badge.plus", "document-new"},
            {"doc.on.doc", "edit-copy"},
            {"doc.on.doc.fill", "edit-copy"},
            {"doc.richtext", "document-edit"},
            {"doc.text", "view-list-text"},
            {"doc.text.magnifyingglass", "document-preview"},
            {"doc.viewfinder", "document-scan"},
            {"drop", "color-fill"},
            {"ellipsis", "view-more-horizontal-symbolic"},
            {"ellipsis.circle", "view-more-horizontal-symbolic"},
            {"envelope", "mail-message"},
            {"envelope.fill", "mail-message"},
            {"eraser", "draw-eraser"},
            {"exclamationmark.arrow.circlepath", "update-none"},
            {"exclamationmark.triangle", "exclamation-triangle"},
            {"exclamationmark.triangle.fill", "exclamation-triangle-fill"},
            {"eye.fill", "view-visible"},
            {"eye.slash", "view-hidden"},
            {"film", "camera-video"},
            {"folder", "document-open-folder"},
            {"gearshape", "configure"},
            {"globe", "globe"},
            {"graduationcap", "help-contents"},
            {"hand.point.up.left.fill", "input-mouse-click-left"},
            {"hand.raised", "transform-browse"},
            {"hand.wave", "help-hint"},
            {"heart", "love"},
            {"highlighter", "draw-highlight"},
            {"icloud", "cloudstatus"},
            {"icloud.and.arrow.up", "cloud-upload"},
            {"image", "insert-image"},
            {"info.circle", "help-about"},
            {"info.circle.fill", "help-about"},
            {"iphone", "smartphone"},
            {"italic", "format-text-italic"},
            {"largecircle.fill.circle", "draw-donut"},
            {"lightbulb", "games-hint"},
            {"lightbulb.max.fill", "games-hint"},
            {"line.3.horizontal", "application-menu"},
            {"line.diagonal", "draw-line"},
            {"link", "link"},
            {"list.bullet", "format-list-unordered"},
            {"list.bullet.indent", "view-table-of-contents-ltr"},
            {"list.bullet.rectangle", "view-list-details"},
            {"lock", "lock"},
            {"lock.laptopcomputer", "system-lock-screen"},
            {"lock.open", "unlock"},
            {"lock.shield", "document-encrypt"},
            {"macwindow.on.rectangle", "window-new"},
            {"magnifyingglass", "search"},
            {"mic", "audio-input-microphone"},
            {"minus", "list-remove"},
            {"minus.circle", "remove"},
            {"minus.circle.fill", "remove"},
            {"minus.magnifyingglass", "zoom-out"},
            {"note.text", "note"},
            {"number", "format-list-ordered"},
            {"paintpalette", "palette-symbolic"},
            {"pencil", "document-edit"},
            {"pencil.line", "edit-rename"},
            {"pencil.tip.crop.circle", "draw-brush"},
            {"person.2.badge.plus", "list-add-user"},
            {"person.crop.circle", "user"},
            {"person.crop.rectangle", "view-pim-contacts"},
            {"person.text.rectangle", "user-properties"},
            {"phone.fill", "call-start"},
            {"photo", "photo"},
            {"photo.badge.arrow.down", "viewimage"},
            {"photo.on.rectangle", "insert-image"},
            {"photo.stack", "lighttable"},
            {"plus", "list-add"},
            {"plus.circle.fill", "list-add"},
            {"plus.magnifyingglass", "zoom-in"},
            {"plus.square.on.square", "edit-duplicate"},
            {"point.3.connected.trianglepath.dotted", "draw-polyline"},
            {"qrcode", "view-barcode-qr"},
            {"questionmark", "help-whatsthis"},
            {"rectangle", "draw-rectangle"},
            {"rectangle.and.pencil.and.ellipsis", "text-field"},
            {"rectangle.fill.badge.xmark", "edit-delete-shred"},
            {"rectangle.on.rectangle", "window-duplicate"},
            {"rectangle.portrait.and.arrow.right", "system-log-out"},
            {"rectangle.split.1x2", "view-split-top-bottom"},
            {"rectangle.split.2x1", "view-split-left-right"},
            {"rectangle.stack", "document-multiple"},
            {"rotate.left", "object-rotate-left"},
            {"rotate.right", "object-rotate-right"},
            {"ruler", "measure"},
            {"scanner", "document-scan"},
            {"scissors", "edit-cut"},
            {"scribble.variable", "draw-freehand"},
            {"seal", "approved"},
            {"shuffle", "media-playlist-shuffle"},
            {"sidebar.left", "sidebar-expand-left"},
            {"sidebar.right", "sidebar-expand-right"},
            {"signature", "document-sign"},
            {"slider.horizontal.3", "settings-configure"},
            {"sparkles", "draw-star"},
            {"speaker.slash", "player-volume-muted"},
            {"square.3.layers.3d", "dialog-layers"},
            {"square.3.layers.3d.bottom.filled", "layer-bottom"},
            {"square.3.layers.3d.top.filled", "layer-top"},
            {"square.and.arrow.down", "document-save"},
            {"square.and.arrow.down.on.square", "document-save-as"},
            {"square.and.arrow.up", "document-share"},
            {"square.and.arrow.up.on.square", "document-export"},
            {"square.dashed.inset.filled", "select-rectangular"},
            {"square.grid.2x2", "view-list-icons"},
            {"square.grid.3x3", "view-grid"},
            {"square.on.square.dashed", "edit-select-all"},
            {"square.split.2x1", "view-split-left-right"},
            {"square.stack", "view-pages-continuous"},
            {"square.stack.3d.down.forward", "object-order-back"},
            {"square.stack.3d.down.right", "object-order-lower"},
            {"star.fill", "rating"},
            {"strikethrough", "format-text-strikethrough"},
            {"sum", "black_sum"},
            {"tablecells", "table"},
            {"text.aligncenter", "format-justify-center"},
            {"text.alignleft", "format-justify-left"},
            {"text.alignright", "format-justify-right"},
            {"text.append", "insert-text-frame"},
            {"text.badge.plus", "insert-text"},
            {"text.justify", "format-justify-fill"},
            {"text.quote", "format-text-blockquote"},
            {"text.viewfinder", "view-readermode"},
            {"textformat", "font"},
            {"textformat.alt", "format-text-capitalize"},
            {"translate", "languages"},
            {"trash", "edit-delete"},
            {"underline", "format-text-underline"},
            {"wand.and.rays", "tools-wizard"},
            {"wand.and.stars", "tools-wizard"},
            {"waveform", "player-volume"},
            {"wifi.exclamationmark", "network-wireless-disconnected"},
            {"wrench.adjustable", "tools"},
            {"xmark", "edit-delete-remove"},
            {"xmark.circle", "window-close"},
            {"xmark.circle.fill", "window-close"},
        };
        return rows;
    }();
    return names;
}

// A symbol's drawing is read in its colour without the colour's alpha, which it is painted
// with instead.
QColor opaque(const QColor& color)
{
    // Full red and red at alpha 128 both come out as full red, so they share one cache key and one
    // renderer.
    return QColor(color.red(), color.green(), color.blue());
}

// Symbols are painted often (every tool chip, every row): one renderer is kept per symbol and
// colour. Reading one is most of what a symbol's first paint costs, so an icon starts reading its
// drawing on a worker when it is made, usually well before the window it is in first paints.
struct Renderers {
    // Guards the three containers below, which both threads change. It is held for lookups and
    // bookkeeping but released while a drawing is read and parsed, so a paint does not wait for a
    // parse.
    QMutex mutex;
    // Owns its renderers. Nothing here takes an entry out or replaces it, so a pointer found under
    // the lock can still be used after the lock is released.
    QHash<QString, QSvgRenderer*> made;
    // Read on the worker, in the order asked for: the first stays in the queue while it is read.
    struct Wanted {
        QString name;
        QColor color;
        // The same string that stands in `reading`, carried along so that the worker files the
        // result under the key the request was made with.
        QString key;
    };
    QList<Wanted> queue;
    // The keys of the entries now in `queue`, for a quick test against asking twice. Both are
    // changed under the same lock, so they agree whenever it is free.
    QSet<QString> reading;
};

// A function-local static, so it exists from the first request on, whichever thread makes it.
Renderers& renderers()
{
    static Renderers cache;
    return cache;
}

// "trash" in pure red gives "trash|#ff0000". HexRgb leaves alpha out, so colours differing only in
// alpha would meet under one key; callers pass them through opaque() first.
QString rendererKey(const QString& name, const QColor& color)
{
    return name + QLatin1Char('|') + color.name(QColor::HexRgb);
}

// Gives a new renderer that the caller owns, or null when the file can't be opened, as for an
// unknown name, whose path is empty. A file that opens but does not parse still gives a renderer,
// an invalid one, which paintSymbol() checks for. The renderer belongs to the thread that calls
// this.
QSvgRenderer* read(const QString& name, const QColor& color)
{
    QFile file(Symbols::file(name));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    return new QSvgRenderer(Symbols::recoloured(file.readAll(), color));
}

// Looks in the cache, reads the drawing without the lock when it is missing, then looks again
// before storing it. The cache keeps ownership of what is returned. A failed read is not
// remembered, so the next paint tries the file again.
QSvgRenderer* renderer(const QString& name, const QColor& color)
{
    const QString key = rendererKey(name, color);
    Renderers& cache = renderers();
    {
        const QMutexLocker lock(&cache.mutex);
        if (QSvgRenderer* known = cache.made.value(key))
            return known;
    }
    // Not waited for when the worker has it in hand: reading it here is as quick.
    QSvgRenderer* made = read(name, color);
    if (!made)
        return nullptr;
    const QMutexLocker lock(&cache.mutex);
    // The worker may have stored the same symbol during the read above. The stored one wins, since
    // it may already be in use; ours has been shown to nobody and can be deleted directly.
    if (QSvgRenderer* known = cache.made.value(key)) {
        delete made;
        return known;
    }
    cache.made.insert(key, made);
    return made;
}

// Queues a drawing for the worker and returns without waiting for it. A job is started only when
// none is at work on the queue. If the read fails nothing is stored and the key stays in `asked`,
// so it is left to renderer() to try again at paint time.
void readSymbolAhead(const QString& name, const QColor& color)
{
    QCoreApplication* app = QCoreApplication::instance();
    // The statics below have no lock of their own and rely on being touched from this one thread.
    // The application is also needed as the owner of the pool and for the thread the finished
    // renderers move to.
    if (!app || QThread::currentThread() != app->thread())
        return;
    QString key = rendererKey(name, color);
    // Icons are made at every paint of some widgets: asked once, a symbol is not looked up again
    // (which could wait for the worker).
    static QSet<QString> asked;
    if (asked.contains(key))
        return;
    // Noted before the cache is looked at, so a symbol already painted or queued also takes the
    // short way out next time.
    asked.insert(key);
    Renderers& cache = renderers();
    {
        const QMutexLocker lock(&cache.mutex);
        // A paint may have read the symbol already without coming through here, in which case
        // there is nothing to do ahead.
        if (cache.made.contains(key) || cache.reading.contains(key))
            return;
        cache.reading.insert(key);
        // The key is moved from last, after `asked` and `reading` have taken their copies; it must
        // not be used below this line.
        cache.queue.append({name, color, std::move(key)});
        // An entry leaves the queue only after it has been read, so a size above 1 means a job is
        // running or about to run. With a size of 1 the queue was empty, the last job has left its
        // loop or is leaving it, and a new one must be started.
        if (cache.queue.size() > 1)
            return; // the worker reading the queue takes it too
    }
    // A thread of their own, so that they never wait behind the pages' work; it goes with the
    // application.
    static QPointer<QThreadPool> readers;
    // The pool is a child of the application and is destroyed with it; the QPointer then turns
    // null instead of dangling.
    if (!readers) {
        readers = new QThreadPool(app);
        // One thread suffices, because a job goes on until the queue is empty. It also keeps the
        // drawings in the order they were asked for.
        readers->setMaxThreadCount(1);
    }
    // Taken here and captured by value, so the worker need not touch the application object to
    // learn where renderers belong.
    QThread* const home = app->thread();
    readers->start([home] {
        Renderers& cache = renderers();
        QMutexLocker lock(&cache.mutex);
        // Tested with the lock held, on entry and after each round. A request therefore either
        // lands before the test and is taken by this job, or after it, finds the queue empty and
        // starts another.
        while (!cache.queue.isEmpty()) {
            // A copy, not a reference: the application's thread may append to the queue while the
            // lock is open, and the list may then move its elements.
            const Renderers::Wanted next = cache.queue.first();
            lock.unlock();
            QSvgRenderer* made = read(next.name, next.color);
            // A QObject can only be pushed to another thread from the one it lives in, so this has
            // to happen here, and before the renderer is put where the painting thread can find
            // it.
            if (made)
                made->moveToThread(home);
            lock.relock();
            // Only now, with the lock held again, does the entry go. Taken out before the read, it
            // would let a request made meanwhile see an empty queue and start a second job.
            cache.queue.removeFirst();
            cache.reading.remove(next.key);
            // By now the spare renderer lives in the application's thread, so it is left to that
            // thread's event loop to delete it rather than deleted from here.
            if (made && cache.made.contains(next.key))
                made->deleteLater(); // read on this thread meanwhile
            else if (made)
                cache.made.insert(next.key, made);
        }
    });
}

// Draws nothing when the file is missing or is not valid SVG, so a bad drawing leaves a gap and no
// error. The renderer is fetched for the opaque colour and the alpha comes back as opacity.
void paintSymbol(QPainter* painter, const QRectF& rect, const QString& name, const QColor& color)
{
    QSvgRenderer* svg = renderer(name, opaque(color));
    if (!svg || !svg->isValid())
        return;
    painter->save();
    // Multiplied, so a painter that is already faded stays so: opacity 0.5 with a colour of alpha
    // 0.45 draws at 0.225.
    painter->setOpacity(painter->opacity() * color.alphaF());
    svg->render(painter, rect);
    painter->restore();
}

// Draws the symbol in a colour chosen when it is painted.
class SymbolIconEngine : public QIconEngine {
public:
    // The early read uses the colour as it resolves now. If the palette changes before the first
    // paint, that paint asks for another key and reads the drawing itself.
    SymbolIconEngine(QString name, std::variant<DynamicColor, QColor> color)
        : m_name(std::move(name)), m_color(color)
    {
        readSymbolAhead(m_name, opaque(resolved()));
    }

    // Resolves the colour afresh each time, which is what lets an existing icon follow a palette
    // change. The on/off state makes no difference to the drawing.
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override
    {
        QColor color = resolved();
        // Scales the colour's own alpha, so an opaque colour goes to 0.45 and one at 0.5 to 0.225.
        // The renderer stays the same as for the enabled icon.
        if (mode == QIcon::Disabled)
            color.setAlphaF(color.alphaF() * 0.45f);
        // The largest square that fits, centred, so that drawings are not stretched. A 41 by 20
        // rectangle gives a side of 20, moved right by 10.5 and down by 0; dividing by 2.0 keeps
        // the half.
        const int side = std::min(rect.width(), rect.height());
        const QRectF square(rect.x() + (rect.width() - side) / 2.0,
                            rect.y() + (rect.height() - side) / 2.0, side, side);
        paintSymbol(painter, square, m_name, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
    {
        QPixmap pixmap(size);
        // A new pixmap's contents are undefined, and the drawing covers only part of it.
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(), size), mode, state);
        return pixmap;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override { return size; }
    // Passes on the colour choice, not the colour it gives now, so a copied icon keeps following
    // the palette too.
    QIconEngine* clone() const override { return new SymbolIconEngine(m_name, m_color); }
    QString key() const override { return QStringLiteral("parvel-symbol"); }
    QString iconName() override { return m_name; }
    bool isNull() override { return false; }

private:
    // A fixed colour is given back as it is; a dynamic one is worked out at each call and must not
    // be stored.
    QColor resolved() const
    {
        return std::holds_alternative<QColor>(m_color) ? std::get<QColor>(m_color)
                                                       : std::get<DynamicColor>(m_color).resolve();
    }

    QString m_name;
    std::variant<DynamicColor, QColor> m_color;
};

} // namespace

bool Symbols::contains(const QString& name)
{
    return table().count(name) > 0;
}

// In the map's sorted order. Names that share a drawing are each listed, such as "seal" and
// "checkmark.seal".
QStringList Symbols::names()
{
    QStringList names;
    for (const auto& [name, file] : table())
        names << name;
    return names;
}

// "trash" gives ":/symbols/edit-delete.svg". This is also called on the worker, so it must keep to
// data that does not change once built.
QString Symbols::file(const QString& name)
{
    const auto it = table().find(name);
    if (it == table().end())
        return {};
    return QStringLiteral(":/symbols/") + it->second + QStringLiteral(".svg");
}

// The QIcon takes ownership of the engine. The colour is kept unresolved, unlike in the overload
// for a plain QColor, whose icon stays the same in light and dark.
QIcon Symbols::icon(const QString& name, const DynamicColor& color)
{
    if (!contains(name))
        return {};
    return QIcon(new SymbolIconEngine(name, color));
}

QIcon Symbols::icon(const QString& name, const QColor& color)
{
    if (!contains(name))
        return {};
    return QIcon(new SymbolIconEngine(name, color));
}

// Alpha is dropped as painting does, or the drawing would be stored under a key that describes
// another colour than the one it was asked for.
void Symbols::readAhead(const QString& name, const QColor& color)
{
    if (contains(name))
        readSymbolAhead(name, opaque(color));
}

// Reads the drawing at once when it isn't cached. A size of zero or less also gives a null image,
// while a known symbol whose file can't be read gives a transparent one.
QImage Symbols::image(const QString& name, int size, const QColor& color)
{
    if (!contains(name) || size <= 0)
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintSymbol(&painter, QRectF(0, 0, size, size), name, color);
    return image;
}

QByteArray Symbols::recoloured(const QByteArray& svg, const QColor& color)
{
    // The drawings fill and stroke with currentColor, which colour-scheme classes in their style
    // sheet set (".ColorScheme-Text { color:#232629; }" and the like). Each symbol is one colour,
    // like the platform symbols it stands for, so currentColor becomes that colour and the style
    // sheet goes: reading it is most of what parsing one of these small drawings costs.
    QByteArray out = svg;
    const qsizetype start = out.indexOf("<style");
    const qsizetype end = start < 0 ? -1 : out.indexOf("</style>", start);
    // Cuts from the opening tag through the closing one. `sizeof` counts the terminating zero,
    // hence the 1 taken off: with the tags at 10 and 50, 50 + 8 - 10 = 48 bytes go. Without a
    // closing tag nothing is cut, and only the first style sheet is looked for.
    if (end >= 0)
        out.remove(start, end + qsizetype(sizeof "</style>") - 1 - start);
    // Runs after the cut, so it meets only the uses in the drawing itself. The colour is written
    // as "#rrggbb", without alpha.
    return out.replace("currentColor", color.name(QColor::HexRgb).toLatin1());
}

} // namespace parvel
