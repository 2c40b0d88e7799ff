// Writes the window's icon as PNG files for the desktop's icon theme, from
// the same drawing the window uses, so the installed icon never drifts from it.
//
//   kivu-render-app-icon DIRECTORY SIZE...
//
// writes DIRECTORY/SIZExSIZE.png for each SIZE (1 to 1024 pixels).
#include <QDir>
#include <QImage>
#include <QString>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "shell/qt/AppIcon.h"

namespace {

constexpr int maxIconSize = 1024;

bool ParseSize(const char* text, int& size) {
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, size);
    return error == std::errc() && rest == end && size >= 1 && size <= maxIconSize;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kivu-render-app-icon DIRECTORY SIZE...\n");
        return 2;
    }
    // Shapes only, no text: drawing into an image needs no application object
    // and no display.
    const QDir directory(QString::fromLocal8Bit(argv[1]));
    if (!directory.exists()) {
        std::fprintf(stderr, "kivu-render-app-icon: no directory %s\n", argv[1]);
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        int size = 0;
        if (!ParseSize(argv[i], size)) {
            std::fprintf(stderr, "kivu-render-app-icon: not a size from 1 to %d: %s\n",
                         maxIconSize, argv[i]);
            return 2;
        }
        const QString path = directory.filePath(QStringLiteral("%1x%1.png").arg(size));
        if (!updater::shell::qt::DrawAppIconImage(size).save(path, "PNG")) {
            std::fprintf(stderr, "kivu-render-app-icon: cannot write %s\n",
                         path.toLocal8Bit().constData());
            return 1;
        }
    }
    return 0;
}
