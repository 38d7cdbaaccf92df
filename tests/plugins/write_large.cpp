// ss4-qtN-write-large OUT [FORMAT]: writes a 4000x3000 picture (of a QImage::Format's
// number, RGB888 by default) as a screen through Qt's image writer and the built
// plugin, as an image program saving one does. Exit status 0 when written, 1 when not.
#include <QCoreApplication>
#include <QImage>
#include <QImageWriter>
#include <cstdlib>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) return 2;
    ::setenv("QT_PLUGIN_PATH", PLUGIN_PATH, 1);
    QCoreApplication app(argc, argv);
    const auto format = argc == 3 ? static_cast<QImage::Format>(std::atoi(argv[2])) : QImage::Format_RGB888;
    QImage image(4000, 3000, format);
    if (image.isNull()) return 1;
    for (int y = 0; y < image.height(); ++y) {
        uchar* line = image.scanLine(y);
        for (int x = 0; x < image.bytesPerLine(); ++x) line[x] = static_cast<uchar>(x ^ y);
    }
    QImageWriter writer(QString::fromLocal8Bit(argv[1]), "ss4");
    return writer.write(image) ? 0 : 1;
}
