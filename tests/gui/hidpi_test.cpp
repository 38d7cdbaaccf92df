// The canvas on a scaled screen: whole device pixels per picture pixel, nearest
// neighbour, only palette colours. Run once per QT_SCALE_FACTOR.
#include <QApplication>
#include <QtTest>
#include <set>

#include "gui_support.h"
#include "tests/support/png_inspect.h"
#include "tools/sample_screens.h"
#include "viewer/app.h"
#include "viewer/commands.h"

using namespace ss4view;

namespace {
double requestedScale = 1;
}

class HiDpiTest : public QObject {
    Q_OBJECT

private slots:
    void scaleIsWhole()
    {
        auto* screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        const double ratio = screen->devicePixelRatio();
        QCOMPARE(ratio, std::max(1.0, std::round(requestedScale)));
    }

    void squares_data()
    {
        QTest::addColumn<int>("zoom");
        QTest::newRow("x1") << 1;
        QTest::newRow("x2") << 2;
    }
    void squares()
    {
        QFETCH(int, zoom);
        const auto card = ss4::MakeTestCard();
        ss4::test::WriteBytes(dir.path() / "card.ss4", card);
        ViewerState state;
        test::TestWindow window(state);
        QVERIFY(StartViewer(state, window, (dir.path() / "card.ss4").native()));
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (zoom == 1) window.Dispatch(MenuZoom1);

        const QImage shown = window.canvas()->grab().toImage().convertToFormat(QImage::Format_RGB888);
        const int scale = static_cast<int>(std::lround(window.devicePixelRatioF()));
        QCOMPARE(window.devicePixelRatioF(), double(scale));
        QCOMPARE(shown.size(), QSize(256 * zoom * scale, 192 * zoom * scale));

        std::set<QRgb> palette;
        for (const ss4::Colour c : ss4::MACHINE_PALETTE) palette.insert(qRgb(ss4::RedOf(c), ss4::GreenOf(c), ss4::BlueOf(c)));
        // Every device pixel has the colour of the screen pixel it belongs to, so each
        // screen pixel is a square of zoom*scale device pixels.
        const QImage expected = test::RenderedImage(card, 1);
        const int side = zoom * scale;
        for (int y = 0; y < shown.height(); ++y) {
            for (int x = 0; x < shown.width(); ++x) {
                const QRgb got = shown.pixel(x, y);
                if (!palette.count(got)) QFAIL(qPrintable(QString("(%1, %2) is no palette colour").arg(x).arg(y)));
                if (got != expected.pixel(x / side, y / side))
                    QFAIL(qPrintable(QString("(%1, %2) is not its screen pixel's colour").arg(x).arg(y)));
            }
        }
    }

private:
    ss4::test::TempDir dir;
};

int main(int argc, char** argv)
{
    requestedScale = qEnvironmentVariable("QT_SCALE_FACTOR", "1").toDouble();
    PrepareApplication();
    QApplication app(argc, argv);
    IdentifyApplication(app);
    HiDpiTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "hidpi_test.moc"
