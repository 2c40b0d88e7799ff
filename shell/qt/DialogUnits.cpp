#include "shell/qt/DialogUnits.h"

#include <QString>
#include <algorithm>

namespace updater::shell::qt {

DialogUnits::DialogUnits(const QFontMetrics& metrics) {
    // The average width of the 52 Latin letters, as dialog templates measure it.
    const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    baseX_ = std::max(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
    baseY_ = std::max(1, metrics.height());
}

int DialogUnits::X(int units) const {
    return units * baseX_ / 4;
}

int DialogUnits::Y(int units) const {
    return units * baseY_ / 8;
}

}  // namespace updater::shell::qt
