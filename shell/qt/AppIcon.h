// The window icon, drawn by the program itself at 16, 32 and 48 pixels.
#pragma once

#include <QIcon>
#include <QImage>

namespace updater::shell::qt {

// One size of the artwork: a device body with a download arrow into a chip.
QImage DrawAppIconImage(int size);

// The icon with its three sizes.
QIcon MakeAppIcon();

}  // namespace updater::shell::qt
