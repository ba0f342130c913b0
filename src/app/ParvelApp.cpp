#include "app/ParvelApp.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

namespace parvel {

int ParvelApp::run(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Parvel"));
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Parvel"));
    window.setCentralWidget(new QLabel(QStringLiteral("Parvel"), &window));
    window.resize(900, 700);
    window.show();
    return app.exec();
}

} // namespace parvel
