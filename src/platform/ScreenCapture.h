#pragma once

#include <QString>

#include <qcorotask.h>

#include <functional>

namespace parvel::ScreenCapture {

// What a capture gave: the picture's file, or none when the person cancelled or no way to take a
// screenshot works on this desktop (`unavailable`).
struct Shot {
    QString path;
    bool unavailable = false;
};

// Lets the person take a screenshot of an area or a window, the desktop's way: the screenshot
// portal over D-Bus, else the first installed capture program (gnome-screenshot, spectacle,
// xfce4-screenshooter, scrot, maim, ImageMagick's import). The picture is a PNG of its own in
// the private temporary folder, "Parvel-shot-<6 characters>.png"; the caller removes it once it
// is used. Main thread; the wait never holds up the event loop.
QCoro::Task<Shot> captureScreenshot();

// Stands in for the desktop (tests): makes the picture at `target`, or leaves it absent for a
// cancelled capture. An empty function brings the desktop's way back.
using Capturer = std::function<void(const QString& target)>;
void setCapturer(Capturer capturer);

// A new capture file's path (nothing is made there yet).
QString newCapturePath();

} // namespace parvel::ScreenCapture
