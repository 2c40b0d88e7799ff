// Writes the window's icon as PNG files for the desktop's icon theme, from
// the same drawing the window uses, so the installed icon never drifts from it.
//
//   kivu-render-app-icon DIRECTORY SIZE...
//
// writes DIRECTORY/SIZExSIZE.png for each SIZE (1 to 1024 pixels);
//
//   kivu-render-app-icon --ico FILE SIZE...
//
// writes one Windows icon file with every SIZE (1 to 256 pixels).
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "shell/qt/AppIcon.h"
#include "shell/qt/IconFile.h"

namespace {

constexpr int maxIconSize = 1024;
constexpr int maxIconFileSize = 256;

bool ParseSize(const char* text, int& size, int largest = maxIconSize) {
    const char* end = text + std::strlen(text);
    const auto [rest, error] = std::from_chars(text, end, size);
    return error == std::errc() && rest == end && size >= 1 && size <= largest;
}

int WriteIconFile(int argc, char** argv) {
    QList<QImage> images;
    for (int i = 3; i < argc; ++i) {
        int size = 0;
        if (!ParseSize(argv[i], size, maxIconFileSize)) {
            std::fprintf(stderr, "kivu-render-app-icon: not a size from 1 to %d: %s\n",
                         maxIconFileSize, argv[i]);
            return 2;
        }
        images.append(updater::shell::qt::DrawAppIconImage(size));
    }
    QFile file(QString::fromLocal8Bit(argv[2]));
    const QByteArray bytes = updater::shell::qt::IconFileBytes(images);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        std::fprintf(stderr, "kivu-render-app-icon: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: kivu-render-app-icon DIRECTORY SIZE...\n"
                     "       kivu-render-app-icon --ico FILE SIZE...\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--ico") == 0) {
        if (argc < 4) {
            std::fprintf(stderr, "kivu-render-app-icon: --ico needs a file and a size\n");
            return 2;
        }
        return WriteIconFile(argc, argv);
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
