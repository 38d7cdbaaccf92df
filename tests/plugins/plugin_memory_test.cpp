// The plugins inside a program whose every C++ allocation fails: the image fails, and
// no exception reaches the host (Qt is built without exceptions, gdk-pixbuf is C).
#include <gtest/gtest.h>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageIOPlugin>
#include <QPluginLoader>

#include <cstdlib>
#include <new>
#include <vector>

#include "plugins/gdk-pixbuf/pixbuf_loader.h"
#include "plugins/qt/ss4_handler.h"
#include "tools/sample_screens.h"

namespace {

thread_local bool failAllocations = false;

// Makes every allocation through new fail on this thread while it lives.
class FailingAllocations {
public:
    FailingAllocations() { failAllocations = true; }
    ~FailingAllocations() { failAllocations = false; }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;
};

// Runs call with every allocation failing; false when an exception came out of it.
// (Inside, a test's own checks would fail to allocate their messages.)
template <typename Call>
bool RunsWithoutThrowing(const Call& call)
{
    const FailingAllocations failing;
    try {
        call();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

void* operator new(std::size_t size)
{
    void* p = failAllocations ? nullptr : std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
void* operator new[](std::size_t size) { return operator new(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace ss4 {
namespace {

QByteArray ScreenBytes()
{
    const std::vector<std::uint8_t> screen = MakeTestCard();
    return {reinterpret_cast<const char*>(screen.data()), static_cast<qsizetype>(screen.size())};
}

TEST(PluginMemory, TheQtHandlerFailsTheImageAndThrowsNothing)
{
    QByteArray bytes = ScreenBytes();
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    Ss4Handler handler;
    handler.setDevice(&buffer);
    QImage image;
    bool read = true;
    EXPECT_TRUE(RunsWithoutThrowing([&] { read = handler.read(&image); }));
    EXPECT_FALSE(read);
    EXPECT_TRUE(image.isNull());

    // The encoder's allocations fail the writing the same way.
    QBuffer out;
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    handler.setDevice(&out);
    QImage picture(64, 48, QImage::Format_RGB32);
    picture.fill(Qt::red);
    bool written = true;
    EXPECT_TRUE(RunsWithoutThrowing([&] { written = handler.write(picture); }));
    EXPECT_FALSE(written);

    // With memory the same handler reads and writes.
    ASSERT_TRUE(buffer.seek(0));
    handler.setDevice(&buffer);
    EXPECT_TRUE(handler.read(&image));
    EXPECT_EQ(image.size(), QSize(256, 192));
}

// The plugin's own entry points, as Qt calls them while it looks for a reader: the
// module loaded as programs load it, its allocations failing through this program's new.
TEST(PluginMemory, TheQtPluginsCreateAndCapabilitiesThrowNothing)
{
    QPluginLoader loader(QStringLiteral(PLUGIN_FILE));
    auto* plugin = qobject_cast<QImageIOPlugin*>(loader.instance());
    ASSERT_NE(plugin, nullptr) << loader.errorString().toStdString();
    QByteArray bytes = ScreenBytes();
    QBuffer buffer(&bytes);
    ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
    const QByteArray format("ss4");
    QImageIOPlugin::Capabilities capabilities;
    QImageIOHandler* handler = nullptr;
    EXPECT_TRUE(RunsWithoutThrowing([&] {
        capabilities = plugin->capabilities(&buffer, format);
        handler = plugin->create(&buffer, format);
    }));
    EXPECT_TRUE(capabilities.testFlag(QImageIOPlugin::CanWrite));
    EXPECT_EQ(handler, nullptr) << "a handler made without memory";
    delete handler;
    // With memory, both answer.
    EXPECT_TRUE(plugin->capabilities(&buffer, format).testFlag(QImageIOPlugin::CanRead));
    handler = plugin->create(&buffer, format);
    EXPECT_NE(handler, nullptr);
    delete handler;
}

TEST(PluginMemory, ThePixbufLoaderFailsTheImageAndThrowsNothing)
{
    GdkPixbufModule module{};
    fill_vtable(&module);
    GError* error = nullptr;
    gpointer context = module.begin_load(nullptr, nullptr, nullptr, nullptr, &error);
    ASSERT_NE(context, nullptr);
    // A PNG's signature, named as a screen: refusing it puts its format in words.
    const guchar png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    gboolean loaded = TRUE;
    EXPECT_TRUE(RunsWithoutThrowing([&] { loaded = module.load_increment(context, png, sizeof png, &error); }));
    EXPECT_FALSE(loaded);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->code, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY);
    g_clear_error(&error);
    module.stop_load(context, &error);
    g_clear_error(&error);
}

}  // namespace
}  // namespace ss4
