#include "app/WelcomeWindow.h"

#include "app/RecentPDFs.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace parvel {

WelcomeWindow::WelcomeWindow(QWidget* parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("welcome"));
    setWindowTitle(tr("Welcome to Parvel"));
    auto* title = new QLabel(tr("Welcome to Parvel"), this);
    QFont big = title->font();
    big.setPointSizeF(big.pointSizeF() * 1.8);
    big.setBold(true);
    title->setFont(big);

    auto* newButton = new QPushButton(tr("New PDF"), this);
    auto* openButton = new QPushButton(tr("Open…"), this);
    connect(newButton, &QPushButton::clicked, this, &WelcomeWindow::newDocumentRequested);
    connect(openButton, &QPushButton::clicked, this, &WelcomeWindow::openRequested);

    m_recent = new QListWidget(this);
    connect(m_recent, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) {
        emit openFileRequested(item->data(Qt::UserRole).toString());
    });

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(newButton);
    buttons->addWidget(openButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addLayout(buttons);
    layout->addWidget(new QLabel(tr("Recent PDFs"), this));
    layout->addWidget(m_recent);
    setFixedSize(560, 420); // the window takes the size of its content
}

void WelcomeWindow::reload()
{
    m_recent->clear();
    const QList<QUrl> recent = loadRecentPDFs();
    if (recent.isEmpty()) {
        auto* empty = new QListWidgetItem(tr("Nothing yet — PDFs you open show up here."), m_recent);
        empty->setFlags(Qt::NoItemFlags);
        return;
    }
    for (const QUrl& url : recent) {
        auto* item = new QListWidgetItem(QFileInfo(url.toLocalFile()).fileName(), m_recent);
        item->setData(Qt::UserRole, url.toLocalFile());
        item->setToolTip(url.toLocalFile());
    }
}

void WelcomeWindow::showEvent(QShowEvent* event)
{
    reload();
    QWidget::showEvent(event);
}

} // namespace parvel
