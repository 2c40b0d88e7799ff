#include "shell/qt/AppIcon.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPolygonF>

namespace updater::shell::qt {

QImage DrawAppIconImage(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on a 48-unit grid and scaled, so each size keeps the same shapes.
    // packaging/kivu-updater.svg draws them again for the desktop: change both.
    painter.scale(size / 48.0, size / 48.0);

    QLinearGradient body(0, 0, 0, 48);
    body.setColorAt(0, QColor(0x1F, 0x5F, 0x8B));
    body.setColorAt(1, QColor(0x0B, 0x2B, 0x45));
    painter.setPen(QPen(QColor(0x06, 0x1A, 0x2A), 1.5));
    painter.setBrush(body);
    painter.drawRoundedRect(QRectF(2, 2, 44, 44), 9, 9);

    // The chip that receives the firmware, with its pins.
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xF2, 0xA1, 0x2C));
    for (int i = 0; i < 4; ++i) {
        painter.drawRect(QRectF(13 + i * 6.5, 29, 3, 14));
    }
    painter.setBrush(QColor(0x2B, 0x2B, 0x2B));
    painter.drawRoundedRect(QRectF(10, 32, 28, 8), 1.5, 1.5);

    // The arrow of an update coming down into it.
    QPolygonF arrow;
    arrow << QPointF(19, 6) << QPointF(29, 6) << QPointF(29, 17) << QPointF(36, 17)
          << QPointF(24, 29) << QPointF(12, 17) << QPointF(19, 17);
    painter.setBrush(QColor(0xF4, 0xF8, 0xFB));
    painter.drawPolygon(arrow);
    return image;
}

QIcon MakeAppIcon() {
    QIcon icon;
    for (const int size : {16, 32, 48}) {
        icon.addPixmap(QPixmap::fromImage(DrawAppIconImage(size)));
    }
    return icon;
}

}  // namespace updater::shell::qt
