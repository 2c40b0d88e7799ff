// A Windows icon file (.ico) from images of the artwork, for the resource
// script of the Windows program.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>

namespace updater::shell::qt {

// Every image at 4, 8 and 24 bits per pixel (colours only, with a
// transparency mask) and at 32 (with its alpha channel), largest image
// first. Images must be square and at most 256 pixels wide.
QByteArray IconFileBytes(const QList<QImage>& images);

}  // namespace updater::shell::qt
