/*
 * Shows the catalogue tools that fit one video file and runs the picked one through the shared
 * Runner. The constructor builds two stacked pages, the list at index 0 and the tool at index 1,
 * then load() fills the list once the catalogue has arrived. pick() moves between the pages,
 * resetting the chosen tool, its option values and the followed job together. run() fetches a
 * token before it starts a job, and stores the job's id in m_jobID. From then on each jobsChanged
 * signal leads to refreshJob(), which looks the job up by that id and repaints the status line and
 * buttons.
 */
#include "tools/VideoToolsSheet.h"

#include "engine/Engine.h"
#include "engine/Runner.h"
#include "platform/Palette.h"
#include "tools/Compressor.h"
#include "tools/OptionsForm.h"
#include "tools/ToolFamilies.h"
#include "tools/ToolResults.h"
#include "tools/ToolsSheet.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace parvel {

namespace {

// Every text of this sheet wraps.
QLabel* label(const QString& text, int pixelSize, QFont::Weight weight, QWidget* parent,
              const DynamicColor* colour = nullptr)
{
    QLabel* l = sheetLabel(text, pixelSize, weight, parent, colour);
    l->setWordWrap(true);
    return l;
}

} // namespace

// The MIME database looks at the name and, where needed, the content. A file known as video/mp4
// passes, while an unknown one comes back as application/octet-stream and doesn't.
bool VideoToolsSheet::isVideoFile(const QString& path)
{
    return QMimeDatabase().mimeTypeForFile(path).name().startsWith(QLatin1String("video/"));
}

VideoToolsSheet::VideoToolsSheet(QString file, Settings& settings, QWidget* parent)
    : QDialog(parent), m_file(std::move(file))
{
    // Must come before the runner and the tools are asked for below.
    SharedTools::shared().setUp(settings);
    setWindowTitle(QFileInfo(m_file).fileName());
    setMinimumWidth(460);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(22, 22, 22, 22);
    outer->setSpacing(12);
    outer->addWidget(label(tr("Video tools"), 19, QFont::Black, this));
    outer->addWidget(label(tr("For “%1”. Results are saved next to it.")
                               .arg(QFileInfo(m_file).fileName()),
                           12, QFont::Normal, this, &Palette::muted));
    m_pages = new QStackedWidget(this);
    outer->addWidget(m_pages, 1);

    auto* listPage = new QWidget(m_pages);
    auto* listLayout = new QVBoxLayout(listPage);
    listLayout->setContentsMargins(0, 0, 0, 0);
    // This label first says that tools are loading. load() later hides it, or puts the reason for
    // an empty list into it.
    m_notice = label(tr("Loading the tools…"), 12, QFont::Normal, listPage, &Palette::muted);
    listLayout->addWidget(m_notice);
    m_list = new QListWidget(listPage);
    m_list->setMinimumHeight(200);
    listLayout->addWidget(m_list, 1);
    // A click opens a tool, as a tile would; Return does too.
    const auto open = [this](QListWidgetItem* item) {
        // Rows follow the order of m_tools, so the row number is the index. The range check covers
        // an item that is no longer in the list, for which row() gives -1.
        const int row = m_list->row(item);
        if (row >= 0 && row < int(m_tools.size()))
            pick(m_tools[size_t(row)]);
    };
    connect(m_list, &QListWidget::itemClicked, this, open);
    connect(m_list, &QListWidget::itemActivated, this, open);
    m_pages->addWidget(listPage);

    m_toolPage = new QWidget(m_pages);
    m_toolLayout = new QVBoxLayout(m_toolPage);
    m_toolLayout->setContentsMargins(0, 0, 0, 0);
    m_pages->addWidget(m_toolPage);
    // Both pages must be in the stack by now, since showPage() sets the size policy of each one.
    showPage(0);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(tr("Close"), this);
    close->setAutoDefault(false);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(close);
    outer->addLayout(buttons);

    if (Runner* runner = SharedTools::shared().runner())
        connect(runner, &Runner::jobsChanged, this, &VideoToolsSheet::refreshJob);
    // The returned task isn't kept: a QCoro coroutine runs on without it. That is why load() has
    // to check for itself that the sheet still exists.
    load();
}

QCoro::Task<void> VideoToolsSheet::load()
{
    // The sheet can be destroyed while the catalogue loads. No member may be touched after the
    // co_await until this pointer has been tested.
    QPointer<VideoToolsSheet> self(this);
    auto loading = SharedTools::shared().load();
    co_await std::move(loading);
    if (!self)
        co_return;
    m_tools = SharedTools::shared().toolsFor(m_file);
    m_list->clear();
    // Passing m_list as parent appends each item, which keeps the rows in step with m_tools for
    // the click handler.
    for (const Tool& tool : m_tools) {
        auto* item = new QListWidgetItem(tool.localizedName(), m_list);
        item->setToolTip(tool.localizedDesc());
    }
    if (m_tools.empty())
        m_notice->setText(SharedTools::shared().loadError().value_or(
            tr("No tool of the catalogue takes this kind of video.")));
    m_notice->setVisible(m_tools.empty());
    // Sent for an empty list and after a load error too, so a listener must look at tools() to
    // learn what came.
    emit toolsLoaded();
}

// An empty optional goes back to the list. Either way the sheet lets go of the job it followed:
// nothing here cancels that job, but its progress is no longer shown.
void VideoToolsSheet::pick(const std::optional<Tool>& tool)
{
    m_chosen = tool;
    m_jobID.reset();
    if (!tool) {
        showPage(0);
        return;
    }
    // Must precede showToolPage(), which hands m_values to the options form. Values set for an
    // earlier tool are dropped here.
    m_values = ToolsSheet::startValues(*tool);
    showToolPage();
    showPage(1);
}

// A stacked layout asks for the largest size hint among its pages but counts an Ignored page as
// zero, so only the page at index sets the size. Before the first show no adjustSize() is needed,
// because the dialog sizes itself then.
void VideoToolsSheet::showPage(int index)
{
    // The window takes the size of the page it shows: the taller list would otherwise leave a
    // gap under a short tool page.
    for (int i = 0; i < m_pages->count(); ++i)
        m_pages->widget(i)->setSizePolicy(i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored,
                                          i == index ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    m_pages->setCurrentIndex(index);
    m_pages->updateGeometry();
    if (isVisible())
        adjustSize();
}

// Builds the page anew for the tool in m_chosen, which must be set. It ends with refreshJob(), so
// the buttons and status line start in the right state.
void VideoToolsSheet::showToolPage()
{
    while (QLayoutItem* item = m_toolLayout->takeAt(0)) {
        if (QWidget* w = item->widget())
            w->deleteLater();
        delete item;
    }
    // The old status label is on its way to deletion. refreshJob() tests m_job alone before it
    // uses m_run and m_show, so all three must be valid together whenever it can be called.
    m_job = nullptr;
    m_run = nullptr;
    m_show = nullptr;
    const Tool& tool = *m_chosen;
    m_toolLayout->addWidget(label(tool.localizedName(), 15, QFont::Bold, m_toolPage));
    m_toolLayout->addWidget(label(tool.localizedDesc(), 12, QFont::Normal, m_toolPage,
                                  &Palette::muted));
    const auto [modeText, modeSymbol] =
        ToolsSheet::modeLabel(tool, Engine::shared().tools().contains(tool.slug));
    m_toolLayout->addWidget(label(modeText, 11, QFont::Medium, m_toolPage, &Palette::muted));
    if (!tool.options.empty() || tool.presets) {
        // Long forms scroll inside the window rather than push it past the screen.
        auto* scroll = new QScrollArea(m_toolPage);
        // Lets the form take the width of the viewport, which matters because the horizontal
        // scroll bar is off.
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->setMinimumHeight(260);
        scroll->setWidget(new OptionsForm(tool.options, m_values, tool.presets, [] {}, scroll));
        m_toolLayout->addWidget(scroll, 1);
    }
    m_job = label(QString(), 12, QFont::Normal, m_toolPage);
    m_toolLayout->addWidget(m_job);
    auto* row = new QHBoxLayout;
    auto* back = new QPushButton(tr("All tools"), m_toolPage);
    back->setAutoDefault(false);
    connect(back, &QPushButton::clicked, this, [this] { pick(std::nullopt); });
    row->addWidget(back);
    row->addStretch(1);
    m_show = new QPushButton(tr("Show in Folder"), m_toolPage);
    m_show->setAutoDefault(false);
    connect(m_show, &QPushButton::clicked, this, [this] {
        // The job is looked up at the time of the click, not captured, as the sheet may follow
        // another job by then.
        if (const Runner::Job* job = SharedTools::shared().job(m_jobID); job && ToolsSheet::hooks().reveal)
            ToolsSheet::hooks().reveal(job->state.outputs);
    });
    row->addWidget(m_show);
    m_run = new QPushButton(tr("Run"), m_toolPage);
    // Return starts the tool. The other buttons have autoDefault off, so they don't take over that
    // role when they get the focus.
    m_run->setDefault(true);
    connect(m_run, &QPushButton::clicked, this, &VideoToolsSheet::run);
    row->addWidget(m_run);
    m_toolLayout->addLayout(row);
    refreshJob();
}

void VideoToolsSheet::run()
{
    Runner* runner = SharedTools::shared().runner();
    if (!runner || !m_chosen)
        return;
    const Runner::Job* running = SharedTools::shared().job(m_jobID);
    // One unfinished job at a time: a second call does nothing until the followed job has ended.
    if (running && !running->state.finished())
        return;
    QPointer<VideoToolsSheet> self(this);
    // Copies, because the user can pick another tool or change options during the wait for the
    // token. The coroutine takes them as parameters, which live in its own frame after run() has
    // returned.
    const Tool tool = *m_chosen;
    const OptionValues values = m_values;
    const QString file = m_file;
    // The token comes first; the job starts once it is known.
    [](QPointer<VideoToolsSheet> self, Tool tool, OptionValues values,
       QString file) -> QCoro::Task<> {
        auto bearer = SharedTools::shared().token();
        const std::optional<QString> token = co_await std::move(bearer);
        Runner* runner = SharedTools::shared().runner();
        // If the sheet was destroyed during the wait, no job is started.
        if (!self || !runner)
            co_return;
        runner->start(tool, {file}, values, token);
        // Relies on the runner putting the newest job at the front of its list.
        self->m_jobID = runner->jobs().front().id;
        // Needed even though the runner signals changes: a signal sent from inside start() would
        // arrive before m_jobID was set, and so find no job.
        self->refreshJob();
    }(self, tool, values, file);
}

QString VideoToolsSheet::jobText() const
{
    return m_job ? m_job->text() : QString();
}

// Puts the state of the followed job on the tool page. Without a job the text is empty, Run is
// enabled and the folder button is hidden.
void VideoToolsSheet::refreshJob()
{
    if (!m_job)
        return;
    const Runner::Job* job = SharedTools::shared().job(m_jobID);
    const bool running = job && !job->state.finished();
    m_run->setEnabled(!running);
    // A job can be done without outputs, and then there is nothing to show in a folder.
    m_show->setVisible(job && job->state.kind == Runner::State::Kind::done &&
                       !job->state.outputs.isEmpty());
    QPalette p = m_job->palette();
    p.setColor(QPalette::WindowText,
               (job && job->state.kind == Runner::State::Kind::failed ? Palette::red
                : job && job->state.kind == Runner::State::Kind::done ? Palette::green
                                                                       : Palette::muted)
                   .resolve(p));
    m_job->setPalette(p);
    if (!job) {
        m_job->clear();
        return;
    }
    switch (job->state.kind) {
    case Runner::State::Kind::uploading:
    case Runner::State::Kind::working:
        // The cast cuts the decimals off: a fraction of 0.756 reads as 75.
        m_job->setText(tr("Working… %1 %").arg(int(job->state.fraction * 100)));
        break;
    case Runner::State::Kind::failed:
        m_job->setText(job->state.message);
        break;
    case Runner::State::Kind::done:
        // Done with no outputs is a result of its own, with its own text. Otherwise the line gives
        // the text for the number of outputs and the name of the first one.
        if (job->state.outputs.isEmpty())
            m_job->setText(tr("The result wasn't smaller than the video, so nothing was kept."));
        else
            m_job->setText(ToolResults::doneText(int(job->state.outputs.size())) +
                           QStringLiteral(": ") +
                           QFileInfo(job->state.outputs.first()).fileName());
        break;
    }
}

} // namespace parvel
