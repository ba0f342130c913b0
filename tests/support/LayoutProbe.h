#pragma once

// What a laid-out widget cuts off: a wrapped label given fewer lines than its text needs, a
// one-line label or a button narrower than its text (unless its tip holds the whole text), and
// a widget that sticks out past its parent's side, or past its bottom outside a scrolling area.
// Show the widget at the size it gets in the window first.

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLayout>
#include <QRadioButton>
#include <QStringList>
#include <QWidget>

namespace parvel::test {

inline QString describe(const QWidget* w)
{
    QString text;
    if (const auto* label = qobject_cast<const QLabel*>(w))
        text = label->text();
    else if (const auto* button = qobject_cast<const QAbstractButton*>(w))
        text = button->text();
    return QStringLiteral("%1 \"%2\" %3x%4 at %5,%6")
        .arg(QString::fromLatin1(w->metaObject()->className()), text.left(60))
        .arg(w->width())
        .arg(w->height())
        .arg(w->x())
        .arg(w->y());
}

inline bool tipHolds(const QWidget* w, const QString& text)
{
    return !w->toolTip().isEmpty() && w->toolTip().contains(text.left(20));
}

inline QStringList clippedTexts(QWidget* root)
{
    // Layouts that were told of a change settle now, as before a paint.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    QStringList out;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        if (!w->isVisibleTo(root) || w->isWindow())
            continue;
        const QWidget* parent = w->parentWidget();
        const bool scrolled = parent && qobject_cast<const QAbstractScrollArea*>(
                                            parent->parentWidget()) &&
                              parent == static_cast<const QAbstractScrollArea*>(
                                            parent->parentWidget())->viewport();
        if (parent && (w->geometry().right() > parent->width() + 1 || w->x() < -1))
            out << QStringLiteral("sticks out sideways: ") + describe(w);
        else if (parent && !scrolled && w->geometry().bottom() > parent->height() + 1)
            out << QStringLiteral("sticks out below: ") + describe(w);

        if (const auto* label = qobject_cast<const QLabel*>(w)) {
            const QString text = label->text();
            if (text.isEmpty() || label->textFormat() == Qt::RichText || !label->pixmap().isNull())
                continue;
            if (label->wordWrap()) {
                if (label->heightForWidth(label->width()) > label->height() + 1)
                    out << QStringLiteral("wrapped lines cut: ") + describe(w);
            } else if (label->fontMetrics().horizontalAdvance(text) >
                           label->contentsRect().width() + 1 &&
                       !tipHolds(label, text)) {
                out << QStringLiteral("line cut: ") + describe(w);
            }
        } else if (const auto* button = qobject_cast<const QAbstractButton*>(w)) {
            const QString text = button->text();
            if (text.isEmpty())
                continue;
            if (button->hasHeightForWidth()) {
                if (button->heightForWidth(button->width()) > button->height() + 1)
                    out << QStringLiteral("wrapped lines cut: ") + describe(w);
                continue;
            }
            // Check boxes and radio buttons know their exact size; other buttons at least hold
            // their text with a little room at each side.
            const bool exact = qobject_cast<const QCheckBox*>(button) ||
                               qobject_cast<const QRadioButton*>(button);
            const int needed =
                exact ? button->sizeHint().width()
                      : button->fontMetrics().horizontalAdvance(QString(text).remove(u'&')) + 8 +
                            (button->icon().isNull() ? 0 : button->iconSize().width());
            if (needed > button->width() + 1 && !tipHolds(button, text))
                out << QStringLiteral("button text cut: ") + describe(w);
        }
    }
    return out;
}

} // namespace parvel::test
