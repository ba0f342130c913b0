/*
 * Builds the common frame of the cloud list windows and keeps its rows and state lines in order;
 * fetching is left to the subclass's load(). The first show and each click on Refresh call load().
 * For the answer a subclass has takeListing(), which settles the list and the error, showRows()
 * for the row widgets and showState() for the lines around them. The scrolling column always runs
 * error, loading bar, empty text, rows, stretch, and showRows() relies on that order.
 */
#include "cloud/views/CloudListWindow.h"

#include "platform/Symbols.h"
#include "window/Looks.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace parvel {
namespace {

QFrame* divider(QWidget* parent)
{
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    QPalette palette = line->palette();
    // A plain QFrame line is drawn in the WindowText colour, so the hairline colour goes into that
    // role.
    palette.setColor(QPalette::WindowText, Palette::hairline.resolve(palette));
    line->setPalette(palette);
    return line;
}

} // namespace

CloudListWindow::CloudListWindow(const Frame& frame, QWidget* parent) : QDialog(parent)
{
    setWindowTitle(frame.title);
    setFixedSize(frame.size);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, Palette::field.resolve(background));
    setPalette(background);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    m_header = new QHBoxLayout;
    m_header->setContentsMargins(20, 14, 20, 14);
    m_header->addWidget(
        plainLabel(frame.title, 19, Palette::ink.resolve(background), this, QFont::Black));
    m_header->addStretch(1);
    m_refresh = new QToolButton(this);
    m_refresh->setAutoRaise(true);
    m_refresh->setIcon(Symbols::icon(QStringLiteral("arrow.clockwise"), frame.refreshColor));
    m_refresh->setToolTip(tr("Refresh"));
    m_refresh->setAccessibleName(tr("Refresh"));
    connect(m_refresh, &QAbstractButton::clicked, this, [this] { load(); });
    m_header->addWidget(m_refresh);
    root->addLayout(m_header);
    root->addWidget(divider(this));

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    if (frame.scrollBarAlwaysOn)
        scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* body = new QWidget(scroll);
    body->setAutoFillBackground(true);
    body->setPalette(background);
    m_rowsLayout = new QVBoxLayout(body);
    m_rowsLayout->setContentsMargins(20, 20, 20, 20);
    m_rowsLayout->setSpacing(frame.rowSpacing);

    m_errorRow =
        symbolRow(QStringLiteral("wifi.exclamationmark"), Qt::red, 12, body, &m_errorLabel);
    m_rowsLayout->addWidget(m_errorRow);

    m_progress = new QProgressBar(body);
    // Equal minimum and maximum make the bar an indeterminate one, as the length of the loading
    // isn't known.
    m_progress->setRange(0, 0);
    m_progress->setFixedWidth(120);
    m_progress->setTextVisible(false);
    m_rowsLayout->addWidget(m_progress, 0, Qt::AlignHCenter);

    m_empty = plainLabel(QString(), 13, Palette::muted.resolve(background), body);
    m_empty->setAlignment(Qt::AlignHCenter);
    m_empty->setContentsMargins(0, 40, 0, 0);
    m_rowsLayout->addWidget(m_empty);
    // The stretch stays last and takes up the spare height, so a short list keeps to the top.
    m_rowsLayout->addStretch(1);
    scroll->setWidget(body);
    root->addWidget(scroll, 1);
    root->addWidget(divider(this));

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(14, 14, 14, 14);
    footer->addStretch(1);
    auto* done = new QPushButton(tr("Done"), this);
    done->setDefault(true);
    connect(done, &QAbstractButton::clicked, this, &QDialog::accept);
    footer->addWidget(done);
    root->addLayout(footer);
    // Nothing is listed yet and there is no error, so the window starts with the loading bar
    // alone.
    showState(false, false);
}

// Loading waits for the first show because load() is pure virtual and can't reach the subclass
// from this constructor. The flag is set before the call, so a further show event, even during
// loading, doesn't start a second one.
void CloudListWindow::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_loadedOnShow) {
        m_loadedOnShow = true;
        load();
    }
}

// Inserts just before Refresh, so controls stand in the order they were added: A, then B, gives
// title, A, B, Refresh.
void CloudListWindow::addHeaderControl(QWidget* control)
{
    m_header->insertWidget(m_header->indexOf(m_refresh), control);
}

bool CloudListWindow::loadingShown() const
{
    // isVisible() would be false for as long as the window itself isn't shown; isHidden() reports
    // what showState() last set.
    return !m_progress->isHidden();
}

// An error ends the loading bar even without a list. After a first listing that failed,
// takeListing() leaves an empty list, so `listed` and `noRows` are both true and the error stands
// above the empty text.
void CloudListWindow::showState(bool listed, bool noRows)
{
    m_errorRow->setVisible(m_error.has_value());
    if (m_error)
        m_errorLabel->setText(*m_error);
    m_progress->setVisible(!listed && !m_error);
    m_empty->setVisible(listed && noRows);
}

QWidget* CloudListWindow::body() const
{
    return m_rowsLayout->parentWidget();
}

// Takes the old rows out of the layout first, so a widget passed again is moved to its new place
// and keeps its state. Rows that aren't passed again are deleted here, so callers must not keep
// plain pointers to them. The QPointers skip rows already destroyed elsewhere.
void CloudListWindow::showRows(const QList<QWidget*>& rows)
{
    for (const QPointer<QWidget>& row : std::as_const(m_rows))
        if (row)
            m_rowsLayout->removeWidget(row);
    // With error, bar and empty text at 0, 1 and 2, the first row goes in at 3 and the next at 4,
    // ahead of the stretch.
    int at = m_rowsLayout->indexOf(m_empty) + 1;
    for (QWidget* row : rows) {
        m_rowsLayout->insertWidget(at++, row);
        row->show();
    }
    for (const QPointer<QWidget>& row : std::as_const(m_rows))
        if (row && !rows.contains(row.data()))
            row->deleteLater();
    m_rows.clear();
    for (QWidget* row : rows)
        m_rows << row;
}

QList<QWidget*> CloudListWindow::shownRows() const
{
    QList<QWidget*> shown;
    for (const QPointer<QWidget>& row : m_rows)
        if (row)
            shown << row.data();
    return shown;
}

} // namespace parvel
