#include "utilities/SignAndDate.h"

#include "cloud/PDFAccount.h"
#include "document/DocState.h"
#include "document/RegularExpression.h"
#include "pdf/Annotation.h"
#include "pdf/Selection.h"
#include "pdf/TextPage.h"
#include "platform/SystemUser.h"
#include "signatures/SignatureAnnotation.h"
#include "signatures/SignaturePicker.h"
#include "signatures/SignatureStore.h"
#include "signatures/SignLook.h"
#include "stamps/Stamps.h"

#include <QCoreApplication>

#include <algorithm>

namespace parvel {
namespace {

QString tr(const char* text)
{
    return QCoreApplication::translate("SignAndDate", text);
}

// Whether what follows a label on its line makes it the label of a line to fill in: a colon
// (after spaces, as French sets it), a fill-in line of underscores or dots, or nothing. "Date of
// birth" and "signed by both parties" go on with words, and are not.
bool labelsALine(const QString& text, qsizetype end)
{
    qsizetype at = end;
    while (at < text.size() && text.at(at) != u'\n' && text.at(at).isSpace())
        ++at;
    if (at == text.size() || text.at(at) == u'\n')
        return true;
    const QChar next = text.at(at);
    const bool dots = next == u'.' && at + 1 < text.size() && text.at(at + 1) == u'.';
    return next == u':' || next == u'\uFF1A' || next == u'_' || next == u'\u2026' || dots;
}

// Whether an annotation of the page (only signatures, when asked) covers part of the rectangle.
bool meetsAnnotation(const pdf::Page& page, const QRectF& rect, bool signaturesOnly)
{
    for (const pdf::Annotation& a : pdf::annotations(page)) {
        if (signaturesOnly && a.marker() != DocState::signatureMarker())
            continue;
        if (a.bounds().intersects(rect))
            return true;
    }
    return false;
}

// A placement moved into the page's crop box, 10 points in from its edges where the box has the
// room: a label near an edge must not put what it is filled with off the page. Larger than the
// room, it shrinks, a picture keeping its proportions.
QRectF keptInside(QRectF rect, const QRectF& crop, bool keepProportions)
{
    const QRectF box = crop.normalized();
    const QRectF inset = box.adjusted(10, 10, -10, -10);
    const QRectF room = inset.width() >= 20 && inset.height() >= 20 ? inset : box;
    if (keepProportions) {
        const double k = std::min({1.0, room.width() / std::max(1e-9, rect.width()),
                                   room.height() / std::max(1e-9, rect.height())});
        rect.setSize(rect.size() * k);
    } else {
        rect.setSize(rect.size().boundedTo(room.size()));
    }
    rect.moveLeft(std::clamp(rect.left(), room.left(), room.right() - rect.width()));
    rect.moveTop(std::clamp(rect.top(), room.top(), room.bottom() - rect.height()));
    return rect;
}

int placeSignatures(DocState& state, const QImage& signature)
{
    // One maker for every line: each size is rasterized once.
    SignatureAnnotation maker(signature);
    int placed = 0;
    for (const LabelHit& hit : findLabels(state, signatureLabels())) {
        const QRectF& label = hit.rect;
        const double height = std::max(28.0, 2.4 * label.height());
        const double width = signature.width() * height / std::max(1, signature.height());
        // Beside the label, its foot a quarter of its height below the label's; under the label
        // when that would come within 10 points of the page's right edge.
        QRectF rect(label.right() + 10, label.y() - 0.25 * height, width, height);
        const QRectF crop = hit.page.cropBox();
        if (rect.right() > crop.right() - 10)
            rect.moveTo(label.x(), label.y() - height - 4);
        rect = keptInside(rect, crop, true);
        if (meetsAnnotation(hit.page, rect, true))
            continue; // signed already
        state.addAnnotation(maker.add(hit.page, rect), hit.page, false);
        ++placed;
    }
    return placed;
}

int placeDates(DocState& state)
{
    const QString today = Stamps::dateText();
    int placed = 0;
    for (const LabelHit& hit : findLabels(state, dateLabels())) {
        const QRectF& label = hit.rect;
        // Beside the label; under it, like a signature, where the page ends too soon.
        QRectF rect(label.right() + 8, label.y() - 2, 130, label.height() + 6);
        const QRectF crop = hit.page.cropBox();
        if (rect.right() > crop.right() - 10)
            rect.moveTo(label.x(), label.y() - rect.height() - 4);
        rect = keptInside(rect, crop, false);
        if (meetsAnnotation(hit.page, rect, false))
            continue;
        pdf::AppearanceBatch batch;
        pdf::Annotation date = pdf::addAnnotation(hit.page, pdf::AnnotationType::FreeText, rect);
        // MuPDF draws free text in the standard fonts: Helvetica is the sans among them.
        date.setFont(QStringLiteral("Helvetica"), std::max(9.0, 0.85 * label.height()));
        date.setFontColor(Qt::black);
        date.setColor(std::nullopt);
        date.setBorder(pdf::Border{0, pdf::Border::Style::Solid, {}});
        date.setContents(today);
        batch.finish();
        state.addAnnotation(date, hit.page, false);
        ++placed;
    }
    return placed;
}

} // namespace

const QStringList& signatureLabels()
{
    static const QStringList labels{
        QStringLiteral("Signature"),  QStringLiteral("Sign here"),
        QStringLiteral("Signed"),     QStringLiteral("Signé"),
        QStringLiteral("Signer ici"), QStringLiteral("Signature du client"),
        QStringLiteral("Firma"),      QStringLiteral("Unterschrift"),
        QStringLiteral("Assinatura")};
    return labels;
}

const QStringList& dateLabels()
{
    static const QStringList labels{QStringLiteral("Date"), QStringLiteral("Datum"),
                                    QStringLiteral("Fecha"), QStringLiteral("Data"),
                                    QStringLiteral("Fait le")};
    return labels;
}

QList<LabelHit> findLabels(const DocState& state, const QStringList& labels)
{
    QList<LabelHit> hits;
    // An alternation takes the first label that matches at a place: with the longest tried
    // first, "Signature du client" is found whole rather than as its first word.
    QStringList ordered = labels;
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (QString& label : ordered)
        label = RegularExpression::escaped(label);
    const std::optional<RegularExpression> pattern = RegularExpression::compile(
        QStringLiteral("\\b(") + ordered.join(u'|') + QStringLiteral(")\\b"), true);
    if (!pattern)
        return hits;
    const pdf::Document& doc = state.pdf();
    for (int index = 0; index < state.pageCount(); ++index) {
        pdf::Page page;
        pdf::TextPage text;
        try {
            page = doc.page(index);
            text = pdf::TextPage::load(page);
        } catch (const std::exception&) {
            continue;
        }
        if (text.isNull())
            continue;
        const QString content = text.text();
        for (const TextRange& match : pattern->matches(content)) {
            if (!labelsALine(content, match.end()))
                continue;
            const pdf::Selection selection =
                pdf::Selection::fromTextRange(page, int(match.location), int(match.length));
            const QRectF bounds = selection.bounds(page);
            if (!selection.isEmpty() && !bounds.isNull())
                hits.append({page, bounds});
        }
    }
    return hits;
}

void signAndDate(DocState& state, const QImage& signature)
{
    if (signature.isNull()) {
        state.setWantsSignature(true);
        state.setEditMessage(tr("Draw or import your signature first, then try again."));
        return;
    }
    int signatures = 0;
    int dates = 0;
    {
        // Every line is signed before any is dated, all in one step.
        const UndoManager::Group group = UndoManager::group(state.undo(), tr("Sign & Date"));
        try {
            signatures = placeSignatures(state, signature);
            dates = placeDates(state);
        } catch (const Failure& error) {
            state.setEditMessage(error.message());
            return;
        }
    }
    if (signatures + dates == 0) {
        state.setEditMessage(tr("No “Signature” or “Date” line found. Place your signature with "
                                "the Sign tool (S)."));
        return;
    }
    state.setEditMessage(tr("Signed %1 line(s) and dated %2 field(s). Undo (Ctrl+Z) takes them "
                            "all back.")
                             .arg(signatures)
                             .arg(dates));
}

void signAndDate(DocState& state)
{
    const QImage newest = SignatureStore::shared().newest();
    signAndDate(state, newest.isNull() ? newest : applySignLook(newest));
}

QString initialsOf(const QString& name)
{
    return Stamps::initials(name).toUpper();
}

QString nameForInitials(const std::optional<QString>& accountName)
{
    return accountName ? *accountName : SystemUser::fullName();
}

void initialEveryPage(DocState& state, const QString& name)
{
    const QString initials = initialsOf(name);
    if (initials.isEmpty())
        return;
    const QImage image = Stamps::stampTextImage(initials, QColor::fromRgbF(0.05f, 0.15f, 0.5f), 26);
    SignatureAnnotation maker(image);
    {
        const UndoManager::Group group = UndoManager::group(state.undo(), tr("Initial Every Page"));
        try {
            for (int index = 0; index < state.pageCount(); ++index) {
                const pdf::Page page = state.pdf().page(index);
                // 46 points wide, 36 points in from the right edge and 24 up from the bottom.
                const QRectF crop = page.cropBox();
                const QRectF rect(crop.right() - 82, crop.y() + 24, 46,
                                  46.0 * image.height() / std::max(1, image.width()));
                state.addAnnotation(maker.add(page, rect), page, false);
            }
        } catch (const Failure& error) {
            state.setEditMessage(error.message());
            return;
        }
    }
    state.setEditMessage(
        tr("Your initials (%1) are on all %2 pages.").arg(initials).arg(state.pageCount()));
}

void initialEveryPage(DocState& state)
{
    const Session& session = PDFAccount::shared().session();
    std::optional<QString> account;
    if (session.state() == Session::State::signedIn && session.me())
        account = session.me()->user.name;
    initialEveryPage(state, nameForInitials(account));
}

void installSignAndDate()
{
    SignaturePicker::QuickActions quick = SignaturePicker::installedQuickActions();
    quick.signAndDate = [](DocState& state) { signAndDate(state); };
    quick.initialEveryPage = [](DocState& state) { initialEveryPage(state); };
    SignaturePicker::setQuickActions(std::move(quick));
}

} // namespace parvel
