// Writes the renditions of the icon "MAINICON" that the desktop needs, from the very image the
// program shows, so the menu entry and the window can never disagree:
//
//   icon_renditions OUTDIR BASENAME
//
// gives OUTDIR/BASENAME-32.png (the 32 x 32 image itself), BASENAME-64.png and BASENAME-128.png
// (each pixel an exact 2 x 2 and 4 x 4 block: the icon is pixel art and must not be blurred), and
// BASENAME.svg, the same pixels as squares on a 32 x 32 grid for the scalable theme folder.
#include "app/main_icon.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QTextStream>

#include <cstdio>

namespace {

constexpr int iconSize = 32;

bool writePng(const QImage& image, int size, const QString& path) {
    const QImage scaled = size == image.width() ? image
                                                : image.scaled(size, size, Qt::IgnoreAspectRatio,
                                                               Qt::FastTransformation);
    return scaled.save(path, "PNG");
}

// One rectangle per horizontal run of equal colour; transparent pixels are left out.
bool writeSvg(const QImage& image, const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream out(&file);
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << image.width() << "\" height=\""
        << image.height() << "\" viewBox=\"0 0 " << image.width() << ' ' << image.height()
        << "\" shape-rendering=\"crispEdges\">\n";
    for (int y = 0; y < image.height(); ++y) {
        int x = 0;
        while (x < image.width()) {
            const QRgb pixel = image.pixel(x, y);
            int end = x + 1;
            while (end < image.width() && image.pixel(end, y) == pixel)
                ++end;
            if (qAlpha(pixel) != 0) {
                out << "  <rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << end - x
                    << "\" height=\"1\" fill=\"" << QColor(pixel).name() << "\"/>\n";
            }
            x = end;
        }
    }
    out << "</svg>\n";
    out.flush();
    return out.status() == QTextStream::Ok && file.error() == QFile::NoError;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s OUTDIR BASENAME\n", argv[0]);
        return 2;
    }
    // A pixmap needs a GUI application; no display is needed to read one.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    QGuiApplication application(qtArgc, argv);

    const QImage image = ax1::mainIcon()
                             .pixmap(QSize(iconSize, iconSize))
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    if (image.size() != QSize(iconSize, iconSize)) {
        std::fprintf(stderr, "MAINICON is %dx%d, not %dx%d\n", image.width(), image.height(),
                     iconSize, iconSize);
        return 1;
    }

    const QDir dir(QString::fromLocal8Bit(argv[1]));
    const QString base = QString::fromLocal8Bit(argv[2]);
    bool ok = true;
    for (int size : {32, 64, 128})
        ok = writePng(image, size, dir.filePath(base + QStringLiteral("-%1.png").arg(size))) && ok;
    ok = writeSvg(image, dir.filePath(base + QStringLiteral(".svg"))) && ok;
    if (!ok) std::fprintf(stderr, "cannot write the icons into %s\n", argv[1]);
    return ok ? 0 : 1;
}
