// The least a Qt Widgets program does to show something: a window of Parvel's size that paints
// one line of text, reporting its first paint as Parvel does under PARVEL_STARTUP_TRACE=exit
// ("first page painted", once the paint is sent to the screen) and leaving. bench_startup runs
// it beside Parvel and mutool, so that the figures say what starting a Qt window costs by itself
// on the same machine.

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

class Window : public QWidget {
public:
    explicit Window(const QElapsedTimer& clock) : m_clock(clock) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Parvel"));
        if (m_reported)
            return;
        m_reported = true;
        QTimer::singleShot(0, this, [this] {
            std::fprintf(stderr, "first page painted after %lld ms\n",
                         static_cast<long long>(m_clock.elapsed()));
            QCoreApplication::exit(0);
        });
    }

private:
    const QElapsedTimer& m_clock;
    bool m_reported = false;
};

} // namespace

int main(int argc, char** argv)
{
    QElapsedTimer clock;
    clock.start();
    QApplication app(argc, argv);
    Window window(clock);
    window.resize(1320, 860);
    window.show();
    return app.exec();
}
