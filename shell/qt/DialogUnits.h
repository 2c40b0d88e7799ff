// Dialog units of a template, turned into pixels with the window's font, so
// that the window keeps the template's proportions with any font.
#pragma once

#include <QFontMetrics>

namespace updater::shell::qt {

class DialogUnits {
  public:
    explicit DialogUnits(const QFontMetrics& metrics);
    int X(int units) const;
    int Y(int units) const;

  private:
    int baseX_;  // average character width in pixels
    int baseY_;  // character height in pixels
};

}  // namespace updater::shell::qt
