#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char** argv)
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
