#pragma once

namespace parvel {

// Shows `count` on Parvel's entry in the desktop's launcher (docks and panels that follow the
// Unity launcher API read it) and asks for attention once. Desktops without such a launcher
// ignore it.
void showLauncherCount(int count);

} // namespace parvel
