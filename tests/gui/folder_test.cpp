// The order and the neighbours of the files the viewer leafs through, and the key a
// shortcut stands for on any layout: pure functions, no window.
#include <QtTest>
#include <algorithm>
#include <filesystem>
#include <random>

#include "tests/support/png_inspect.h"
#include "viewer/folder.h"
#include "viewer/keys.h"

using namespace ss4view;

Q_DECLARE_METATYPE(ss4view::LeafStep)

namespace {

std::vector<std::string> Strings(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& s : list) out.push_back(s.toStdString());
    return out;
}

}  // namespace

class FolderTest : public QObject {
    Q_OBJECT

private slots:
    void naturalOrder_data()
    {
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::newRow("digit runs by value") << "shot2.ss4" << "shot10.ss4";
        QTest::newRow("longer runs by value") << "f99" << "f100";
        QTest::newRow("runs past 64 bits") << "n18446744073709551616" << "n18446744073709551617";
        QTest::newRow("case ignored") << "a.ss4" << "B.SS4";
        QTest::newRow("case ignored, other way") << "A.ss4" << "b.ss4";
        QTest::newRow("letters before digits decide") << "shor.ss4" << "shot2.ss4";
        QTest::newRow("prefix first") << "shot" << "shot1";
        QTest::newRow("dot before a digit") << "shot.ss4" << "shot2.ss4";
        QTest::newRow("second run") << "v1.2.ss4" << "v1.10.ss4";
        QTest::newRow("leading zeros by value") << "p007" << "p10";
        QTest::newRow("non-Latin case ignored") << "\u00e4pfel" << "\u00c4rger";
        QTest::newRow("tie on case: bytes") << "X.ss4" << "x.ss4";
        QTest::newRow("tie on zeros: bytes") << "p007" << "p7";
    }
    void naturalOrder()
    {
        QFETCH(QString, before);
        QFETCH(QString, after);
        const std::string a = before.toStdString(), b = after.toStdString();
        QVERIFY(NaturalLess(a, b));
        QVERIFY(!NaturalLess(b, a));
        QVERIFY(!NaturalLess(a, a));
    }

    // Sorting must be a strict weak order on any bytes, or std::sort misbehaves.
    void naturalOrderIsTotalOnAnyBytes()
    {
        std::mt19937 random(4);
        constexpr char letters[] = "aAbB09 .-_\x7f\xc3\xa4\xc3\x84\xff\x80";
        const std::string alphabet(letters, sizeof letters - 1);
        std::vector<std::string> names;
        for (int i = 0; i < 300; ++i) {
            std::string name;
            for (auto n = random() % 6 + 1; n > 0; --n) name += alphabet[random() % alphabet.size()];
            names.push_back(name);
        }
        for (const auto& x : names) {
            for (const auto& y : names) {
                QCOMPARE(NaturalLess(x, y) && NaturalLess(y, x), false);
                QCOMPARE(!NaturalLess(x, y) && !NaturalLess(y, x), x == y);
            }
        }
        std::sort(names.begin(), names.end(), [](const auto& x, const auto& y) { return NaturalLess(x, y); });
        QVERIFY(std::is_sorted(names.begin(), names.end(), [](const auto& x, const auto& y) { return NaturalLess(x, y); }));
    }

    void listing()
    {
        ss4::test::TempDir dir;
        for (const char* name : {"shot10.ss4", "a.ss4", ".hidden.ss4", "notes.txt", "B.SS4", "short.ss4", "shot2.ss4",
                                 "x.Ss4", ".ss4", "ss4", "tail.ss4.bak"})
            ss4::test::WriteBytes(dir / name, {1});
        std::filesystem::create_directory(dir / "folder.ss4");
        std::filesystem::create_symlink("a.ss4", dir / "link.ss4");
        std::filesystem::create_symlink("gone", dir / "dangling.ss4");
        const std::vector<std::string> expected{"a.ss4",     "B.SS4",      "dangling.ss4", "link.ss4",
                                                "short.ss4", "shot2.ss4",  "shot10.ss4",   "x.Ss4"};
        QCOMPARE(ListScreens(dir.path().native() + "/"), expected);
        QCOMPARE(ListScreens(dir.path().native()), expected);
        QVERIFY(ListScreens((dir / "missing").native()).empty());
    }

    void neighbours_data()
    {
        QTest::addColumn<QString>("position");
        QTest::addColumn<ss4view::LeafStep>("step");
        QTest::addColumn<QString>("expected");  // empty: nothing
        QTest::newRow("next") << "B.SS4" << LeafStep::Next << "short.ss4";
        QTest::newRow("previous") << "B.SS4" << LeafStep::Previous << "a.ss4";
        QTest::newRow("first") << "shot2.ss4" << LeafStep::First << "a.ss4";
        QTest::newRow("last") << "a.ss4" << LeafStep::Last << "shot10.ss4";
        QTest::newRow("no wrap at the end") << "shot10.ss4" << LeafStep::Next << "";
        QTest::newRow("no wrap at the start") << "a.ss4" << LeafStep::Previous << "";
        QTest::newRow("a name no longer there, next") << "c.ss4" << LeafStep::Next << "short.ss4";
        QTest::newRow("a name no longer there, previous") << "c.ss4" << LeafStep::Previous << "B.SS4";
        QTest::newRow("a hidden name") << ".hidden.ss4" << LeafStep::Next << "a.ss4";
        QTest::newRow("another case of a listed name") << "b.ss4" << LeafStep::Next << "short.ss4";
        QTest::newRow("no name") << "" << LeafStep::Next << "a.ss4";
    }
    void neighbours()
    {
        QFETCH(QString, position);
        QFETCH(ss4view::LeafStep, step);
        QFETCH(QString, expected);
        const auto names = Strings({"a.ss4", "B.SS4", "short.ss4", "shot2.ss4", "shot10.ss4"});
        const auto found = NeighbourScreen(names, position.toStdString(), step);
        QCOMPARE(found.value_or(""), expected.toStdString());
        QVERIFY(!NeighbourScreen({}, "a.ss4", LeafStep::First));
    }

    void shortcutKeys_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<uint>("scanCode");
        QTest::addColumn<int>("expected");
        // X key codes: the Linux input code plus 8 (O is 24, S 31, C 46).
        QTest::newRow("Russian, physical O") << 0x0429 << 32u << int(Qt::Key_O);
        QTest::newRow("Russian, physical S") << 0x042B << 39u << int(Qt::Key_S);
        QTest::newRow("Russian, physical C") << 0x0421 << 54u << int(Qt::Key_C);
        QTest::newRow("Greek, physical O") << 0x039F << 32u << int(Qt::Key_O);
        QTest::newRow("Hebrew, physical S") << 0x05D3 << 39u << int(Qt::Key_S);
        QTest::newRow("no key, physical Q") << 0 << 24u << int(Qt::Key_Q);
        QTest::newRow("Latin letter kept: Dvorak O on the S key") << int(Qt::Key_O) << 39u << int(Qt::Key_O);
        QTest::newRow("Latin letter kept: no scan code") << int(Qt::Key_S) << 0u << int(Qt::Key_S);
        QTest::newRow("named key kept") << int(Qt::Key_Right) << 32u << int(Qt::Key_Right);
        QTest::newRow("other script, no letter there") << 0x0436 << 47u << 0x0436;
        QTest::newRow("other script, no scan code") << 0x0429 << 0u << 0x0429;
    }
    void shortcutKeys()
    {
        QFETCH(int, key);
        QFETCH(uint, scanCode);
        QFETCH(int, expected);
        QCOMPARE(ShortcutKey(key, scanCode), expected);
    }
};

QTEST_GUILESS_MAIN(FolderTest)
#include "folder_test.moc"
