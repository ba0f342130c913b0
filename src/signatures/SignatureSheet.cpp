#include "signatures/SignatureSheet.h"

#include "inspector/Segments.h"
#include "platform/AppPaths.h"
#include "platform/Palette.h"
#include "signatures/SignatureStore.h"
#include "signatures/WhiteBackground.h"
#include "window/Looks.h"
#include "window/SoftButton.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QFileDialog>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parvel {

// The drawing pad: white card, baseline, the strokes (or the imported picture) and the hint.
class SignaturePad : public QWidget {
public:
    explicit SignaturePad(SignatureSheet& sheet, QWidget* parent) : QWidget(parent), m_sheet(sheet)
    {
        setFixedSize(SignatureSheet::pad);
        setCursor(Qt::CrossCursor);
    }

    QList<SignatureSheet::Stroke> strokes;
    SignatureSheet::Stroke current;
    std::optional<QImage> picture;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        const QPainterPath shape = roundedRect(card, 12);
        p.fillPath(shape, Qt::white);
        p.setPen(QPen(AppPalette::line.resolve(palette()), 1));
        p.drawPath(shape);
        p.fillRect(QRectF(40, height() / 2.0 + 50, width() - 80, 1),
                   AppPalette::line.resolve(palette()));
        switch (m_sheet.way()) {
        case SignatureSheet::Way::draw:
            paintStrokes(p);
            break;
        case SignatureSheet::Way::image:
            if (picture) {
                const QRectF room = QRectF(rect()).adjusted(16, 16, -16, -16);
                QSizeF size = QSizeF(picture->size()).scaled(room.size(), Qt::KeepAspectRatio);
                const QRectF at(room.center() - QPointF(size.width(), size.height()) / 2, size);
                p.setRenderHint(QPainter::SmoothPixmapTransform);
                p.drawImage(at, *picture);
            }
            break;
        case SignatureSheet::Way::type:
            break;
        }
    }

    void mousePressEvent(QMouseEvent* event) override
    {
        if (m_sheet.way() != SignatureSheet::Way::draw || event->button() != Qt::LeftButton)
            return;
        current = {event->position()};
        update();
    }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        if (m_sheet.way() != SignatureSheet::Way::draw || current.isEmpty())
            return;
        // Every sample is kept; the curves through midpoints do the smoothing.
        current.append(event->position());
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override
    {
        if (m_sheet.way() != SignatureSheet::Way::draw || current.isEmpty() ||
            event->button() != Qt::LeftButton)
            return;
        m_sheet.addStroke(current);
        current.clear();
    }

private:
    void paintStrokes(QPainter& p)
    {
        if (strokes.isEmpty() && current.isEmpty()) {
            p.setPen(AppPalette::hint.resolve(palette()));
            p.setFont(systemFont(13));
            p.drawText(rect(), Qt::AlignCenter,
                       SignatureSheet::tr("Sign here with your mouse or trackpad"));
            return;
        }
        QList<SignatureSheet::Stroke> all = strokes;
        all.append(current);
        for (const SignatureSheet::Stroke& s : all)
            strokeSignature(p, s, m_sheet.ink());
    }

public:
    static void strokeSignature(QPainter& p, const SignatureSheet::Stroke& points,
                                const QColor& ink)
    {
        if (points.size() < 2)
            return;
        QPainterPath path(points.first());
        for (int k = 0; k + 1 < points.size(); ++k)
            path.quadTo(points[k], (points[k] + points[k + 1]) / 2);
        path.lineTo(points.last());
        QPen pen(ink, 2.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        pen.setMiterLimit(10);
        p.strokePath(path, pen);
    }

private:
    SignatureSheet& m_sheet;
};

namespace {

constexpr double renderScale = 3;

// One round ink swatch with the accent ring on the current colour.
class InkSwatch : public QAbstractButton {
public:
    InkSwatch(const QColor& colour, std::function<bool()> current, QWidget* parent)
        : QAbstractButton(parent), m_colour(colour), m_current(std::move(current))
    {
        setFixedSize(26, 26);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF circle(3, 3, 20, 20);
        p.setPen(Qt::NoPen);
        p.setBrush(m_colour);
        p.drawEllipse(circle);
        if (m_current()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(AppPalette::accent.resolve(palette()), 2));
            p.drawEllipse(circle.adjusted(1, 1, -1, -1));
        }
    }

private:
    QColor m_colour;
    std::function<bool()> m_current;
};

} // namespace

const QStringList& SignatureSheet::fonts()
{
    // Handwriting faces that Debian ships under free licences (scripts/setup-deps installs them).
    static const QStringList all = {
        QStringLiteral("Dancing Script"), QStringLiteral("Kaushan Script"),
        QStringLiteral("Rufscript"),      QStringLiteral("Breip"),
        QStringLiteral("DkgHandwriting"),
    };
    return all;
}

const QList<QColor>& SignatureSheet::inks()
{
    static const QList<QColor> all = {
        Qt::black,
        QColor::fromRgbF(0.05f, 0.2f, 0.6f, 1),
        QColor::fromRgbF(0.1f, 0.35f, 0.95f, 1),
    };
    return all;
}

SignatureSheet::SignatureSheet(std::function<void(const QImage&)> done, QWidget* parent)
    : QDialog(parent), m_done(std::move(done)), m_font(fonts().first())
{
    setWindowTitle(tr("New signature"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);

    auto* title = new QLabel(tr("New signature"), this);
    title->setFont(systemFont(20, QFont::Black));
    column->addWidget(title);

    m_ways = new Segments(
        {{tr("Draw"), {}, {}}, {tr("Type"), {}, {}}, {tr("Picture"), {}, {}}}, 0,
        [this](int index) { setWay(Way(index)); }, this);
    column->addWidget(m_ways);

    m_pad = new SignaturePad(*this, this);
    auto* padStack = new QVBoxLayout(m_pad);
    padStack->setContentsMargins(30, 0, 30, 0);
    m_typed = new QLineEdit(m_pad);
    m_typed->setPlaceholderText(tr("Your name"));
    m_typed->setAlignment(Qt::AlignCenter);
    m_typed->setFrame(false);
    m_typed->setAttribute(Qt::WA_TranslucentBackground);
    m_typed->setStyleSheet(QStringLiteral("background: transparent;"));
    connect(m_typed, &QLineEdit::textChanged, this, &SignatureSheet::refresh);
    padStack->addWidget(m_typed);
    auto* chooser = new SoftButton(tr("Choose a picture of your signature…"), AppPalette::softFill,
                                   AppPalette::softText, m_pad);
    connect(chooser, &QAbstractButton::clicked, this, &SignatureSheet::choosePicture);
    m_pictureChooser = chooser;
    padStack->addWidget(chooser, 0, Qt::AlignCenter);
    column->addWidget(m_pad);

    auto* controls = new QHBoxLayout;
    controls->setSpacing(10);
    for (const QColor& colour : inks()) {
        auto* swatch = new InkSwatch(
            colour, [this, colour] { return m_ink == colour; }, this);
        connect(swatch, &QAbstractButton::clicked, this, [this, colour] { setInk(colour); });
        m_swatches.append(swatch);
        controls->addWidget(swatch);
    }
    m_fonts = new QComboBox(this);
    m_fonts->setFixedWidth(180);
    for (const QString& family : fonts()) {
        m_fonts->addItem(family, family);
        QFont face(family);
        face.setPointSizeF(14);
        m_fonts->setItemData(m_fonts->count() - 1, face, Qt::FontRole);
    }
    connect(m_fonts, &QComboBox::currentIndexChanged, this,
            [this](int index) { setFont(fonts().value(index)); });
    controls->addWidget(m_fonts);
    controls->addStretch(1);
    m_clear = new QPushButton(tr("Clear"), this);
    m_clear->setFlat(true);
    connect(m_clear, &QPushButton::clicked, this, &SignatureSheet::clear);
    controls->addWidget(m_clear);
    column->addLayout(controls);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(tr("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel);
    m_save = new QPushButton(tr("Save signature"), this);
    m_save->setDefault(true);
    connect(m_save, &QPushButton::clicked, this, &SignatureSheet::save);
    buttons->addWidget(m_save);
    column->addLayout(buttons);
    column->setSizeConstraint(QLayout::SetFixedSize);
    refresh();
}

void SignatureSheet::setWay(Way way)
{
    m_way = way;
    m_ways->setSelected(int(way));
    refresh();
}

void SignatureSheet::setInk(const QColor& ink)
{
    m_ink = ink;
    refresh();
}

void SignatureSheet::setFont(const QString& font)
{
    if (font.isEmpty())
        return;
    m_font = font;
    const int index = int(fonts().indexOf(font));
    if (index >= 0 && m_fonts->currentIndex() != index)
        m_fonts->setCurrentIndex(index);
    refresh();
}

QString SignatureSheet::typed() const
{
    return m_typed->text();
}

void SignatureSheet::setTyped(const QString& text)
{
    m_typed->setText(text);
}

const QList<SignatureSheet::Stroke>& SignatureSheet::strokes() const
{
    return m_pad->strokes;
}

void SignatureSheet::addStroke(const Stroke& stroke)
{
    m_pad->strokes.append(stroke);
    refresh();
}

void SignatureSheet::setImported(const QImage& picture)
{
    m_imported = removeWhiteBackground(picture);
    m_pad->picture = m_imported;
    refresh();
}

void SignatureSheet::clear()
{
    m_pad->strokes.clear();
    m_pad->current.clear();
    refresh();
}

void SignatureSheet::refresh()
{
    QFont face(m_font);
    face.setPointSizeF(44);
    m_typed->setFont(face);
    QPalette p = m_typed->palette();
    p.setColor(QPalette::Text, m_ink);
    m_typed->setPalette(p);
    m_typed->setVisible(m_way == Way::type);
    m_pictureChooser->setVisible(m_way == Way::image && !m_imported);
    m_fonts->setVisible(m_way == Way::type);
    m_clear->setVisible(m_way == Way::draw);
    m_save->setEnabled(render().has_value());
    for (QWidget* swatch : m_swatches)
        swatch->update();
    m_pad->update();
}

std::optional<QImage> SignatureSheet::render() const
{
    switch (m_way) {
    case Way::type:
        return renderTyped(m_typed->text(), m_font, m_ink);
    case Way::image:
        return m_imported;
    case Way::draw:
        return renderStrokes(m_pad->strokes, m_ink);
    }
    return std::nullopt;
}

std::optional<QImage> SignatureSheet::renderStrokes(const QList<Stroke>& strokes, const QColor& ink)
{
    QList<Stroke> kept;
    for (const Stroke& s : strokes) {
        if (s.size() >= 2)
            kept.append(s);
    }
    if (kept.isEmpty())
        return std::nullopt;
    double minX = kept.first().first().x(), maxX = minX;
    double minY = kept.first().first().y(), maxY = minY;
    for (const Stroke& s : kept) {
        for (const QPointF& pt : s) {
            minX = std::min(minX, pt.x());
            maxX = std::max(maxX, pt.x());
            minY = std::min(minY, pt.y());
            maxY = std::max(maxY, pt.y());
        }
    }
    const QRectF box(minX - 6, minY - 6, maxX - minX + 12, maxY - minY + 12);
    QImage image(int(std::ceil(box.width() * renderScale)),
                 int(std::ceil(box.height() * renderScale)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(renderScale, renderScale);
    p.translate(-box.topLeft());
    for (const Stroke& s : kept)
        SignaturePad::strokeSignature(p, s, ink);
    p.end();
    return image;
}

std::optional<QImage> SignatureSheet::renderTyped(const QString& typed, const QString& font,
                                                  const QColor& ink)
{
    QString blank = typed;
    blank.remove(u' ').remove(u'\t');
    if (blank.isEmpty())
        return std::nullopt;
    QFont face(font);
    face.setPointSizeF(64);
    const QFontMetricsF metrics(face);
    // A script face's swashes reach past its advance; the tight box keeps them in.
    const QRectF ink1 = metrics.tightBoundingRect(typed);
    const double advance = metrics.horizontalAdvance(typed);
    const double left = std::min(0.0, ink1.left());
    const double right = std::max(advance, ink1.right());
    const QSizeF natural(right - left, metrics.height());
    const QSizeF size = natural + QSizeF(16, 16);
    QImage image(int(std::ceil(size.width() * renderScale)),
                 int(std::ceil(size.height() * renderScale)), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.scale(renderScale, renderScale);
    p.setFont(face);
    p.setPen(ink);
    p.drawText(QPointF(8 - left, 8 + metrics.ascent()), typed);
    p.end();
    return image;
}

void SignatureSheet::choosePicture()
{
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), AppPaths::documentsFolder(), tr("Pictures (*.png *.jpg *.jpeg *.heic *.tif *.tiff)"));
    if (path.isEmpty())
        return;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    const QImage picture = reader.read();
    if (picture.isNull())
        return;
    setImported(picture);
}

void SignatureSheet::save()
{
    const std::optional<QImage> image = render();
    if (!image)
        return;
    SignatureStore::shared().save(*image);
    if (m_done)
        m_done(*image);
    accept();
}

} // namespace parvel
