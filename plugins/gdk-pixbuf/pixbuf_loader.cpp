// The gdk-pixbuf loader for mode 4 screens. It gathers the bytes a picture needs from
// chunks of any size, and decodes them with the project's own decoder once the file
// has reached the smallest size a screen file can have.
#include "plugins/gdk-pixbuf/pixbuf_loader.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "screen/decode.h"
#include "screen/failure.h"
#include "screen/foreign_format.h"
#include "screen/format.h"
#include "screen/screen_file.h"
#include "tools/failure_line.h"
#include "viewer/failure_box.h"

namespace ss4 {
namespace {

enum class LoadState { Gathering, Done, Stopped, Refused };

struct LoadContext {
    GdkPixbufModuleSizeFunc sizeFunc = nullptr;
    GdkPixbufModulePreparedFunc preparedFunc = nullptr;
    GdkPixbufModuleUpdatedFunc updatedFunc = nullptr;
    gpointer userData = nullptr;
    LoadState state = LoadState::Gathering;
    // Only the pixel area and the look-up table are kept; the rest of the file is
    // counted, so a huge stream costs no more memory than a small one.
    std::array<std::uint8_t, RENDER_INPUT_SIZE> head{};
    std::size_t received = 0;  // capped at MIN_SCREEN_FILE_SIZE
    bool headChecked = false;
};

void SetError(GError** error, GdkPixbufError code, FailureCode reason)
{
    const FailureBox message = BoxFor(reason);
    // The memory failure's text on its own ("It happens") tells a program's user nothing.
    const std::string_view text = reason == FailureCode::MemoryError ? message.title : message.text;
    g_set_error(error, GDK_PIXBUF_ERROR, code, "%.*s", static_cast<int>(text.size()), text.data());
}

// A picture of another format that was named as a screen fails with its format's name
// rather than showing as noise; gdk-pixbuf puts the file's name in front.
bool RefuseForeign(std::span<const std::uint8_t> head, GError** error)
{
    // No exception may cross into the host program, which is C.
    try {
        const Failure foreign = ForeignFormatFailure(head);
        if (foreign.Ok()) return false;
        const std::string text = FailureText(foreign);
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "%s", text.c_str());
    } catch (const std::bad_alloc&) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, FailureCode::MemoryError);
    }
    return true;
}

// A new 256x192 RGB pixbuf with the screen decoded into its rows, or nullptr with
// error set.
GdkPixbuf* PixbufFromScreen(std::span<const std::uint8_t> head, GError** error)
{
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, SCREEN_WIDTH, SCREEN_HEIGHT);
    if (pixbuf == nullptr) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, FailureCode::MemoryError);
        return nullptr;
    }
    DecodeScreen(head, 1, MACHINE_PALETTE, gdk_pixbuf_get_pixels(pixbuf),
                 static_cast<std::size_t>(gdk_pixbuf_get_rowstride(pixbuf)));
    return pixbuf;
}

// The whole picture is known only once the look-up table, behind the pixels, has
// arrived, so the pixbuf is announced and filled in one step.
gboolean FinishLoad(LoadContext& context, GError** error)
{
    int width = SCREEN_WIDTH;
    int height = SCREEN_HEIGHT;
    if (context.sizeFunc != nullptr) context.sizeFunc(&width, &height, context.userData);
    if (width <= 0 || height <= 0) {
        // The caller wanted only the size (gdk_pixbuf_get_file_info asks for 0x0).
        context.state = LoadState::Stopped;
        return TRUE;
    }
    GdkPixbuf* pixbuf = PixbufFromScreen(context.head, error);
    if (pixbuf == nullptr) {
        context.state = LoadState::Stopped;
        return FALSE;
    }
    context.state = LoadState::Done;
    if (context.preparedFunc != nullptr) context.preparedFunc(pixbuf, nullptr, context.userData);
    if (context.updatedFunc != nullptr) context.updatedFunc(pixbuf, 0, 0, SCREEN_WIDTH, SCREEN_HEIGHT, context.userData);
    g_object_unref(pixbuf);
    return TRUE;
}

gpointer BeginLoad(GdkPixbufModuleSizeFunc sizeFunc, GdkPixbufModulePreparedFunc preparedFunc,
                   GdkPixbufModuleUpdatedFunc updatedFunc, gpointer userData, GError** error)
{
    auto* context = new (std::nothrow) LoadContext;
    if (context == nullptr) {
        SetError(error, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY, FailureCode::MemoryError);
        return nullptr;
    }
    context->sizeFunc = sizeFunc;
    context->preparedFunc = preparedFunc;
    context->updatedFunc = updatedFunc;
    context->userData = userData;
    return context;
}

gboolean LoadIncrement(gpointer data, const guchar* buffer, guint size, GError** error)
{
    auto& context = *static_cast<LoadContext*>(data);
    // Bytes behind the first MIN_SCREEN_FILE_SIZE are never interpreted.
    if (context.state != LoadState::Gathering || size == 0 || buffer == nullptr) return TRUE;
    const std::size_t room = static_cast<std::size_t>(MIN_SCREEN_FILE_SIZE) - context.received;
    const std::size_t taken = std::min<std::size_t>(room, size);
    if (context.received < RENDER_INPUT_SIZE) {
        const std::size_t kept = std::min(taken, RENDER_INPUT_SIZE - context.received);
        std::memcpy(context.head.data() + context.received, buffer, kept);
    }
    context.received += taken;
    if (!context.headChecked && context.received >= FOREIGN_SIGNATURE_BYTES) {
        context.headChecked = true;
        if (RefuseForeign(context.head, error)) {
            context.state = LoadState::Refused;
            return FALSE;
        }
    }
    if (context.received < static_cast<std::size_t>(MIN_SCREEN_FILE_SIZE)) return TRUE;
    return FinishLoad(context, error);
}

gboolean StopLoad(gpointer data, GError** error)
{
    auto* context = static_cast<LoadContext*>(data);
    const LoadState state = context->state;
    const auto head = std::span(context->head).first(std::min(context->received, RENDER_INPUT_SIZE));
    bool ok = true;
    if (state == LoadState::Gathering) {
        if (!RefuseForeign(head, error)) SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, FailureCode::WrongSize);
        ok = false;
    }
    delete context;
    // A refused load has given its error already.
    return ok && state != LoadState::Refused ? TRUE : FALSE;
}

// Whole-file loading reads only the start of the file, however long it is.
GdkPixbuf* LoadFile(FILE* file, GError** error)
{
    std::array<std::uint8_t, MIN_SCREEN_FILE_SIZE> bytes;
    const std::size_t got = std::fread(bytes.data(), 1, bytes.size(), file);
    if (RefuseForeign(std::span(bytes).first(got), error)) return nullptr;
    if (got < bytes.size()) {
        SetError(error, GDK_PIXBUF_ERROR_CORRUPT_IMAGE, FailureCode::WrongSize);
        return nullptr;
    }
    return PixbufFromScreen(std::span(bytes).first(RENDER_INPUT_SIZE), error);
}

// The format has no signature: an empty pattern list makes gdk-pixbuf choose this
// loader only by the MIME type, which comes from the file name.
GdkPixbufModulePattern noSignature[] = {{nullptr, nullptr, 0}};
char formatName[] = "ss4";
char description[] = "Mode 4 screen";
char license[] = "MIT";
char mimeType[] = "image/x-ss4";
char extension[] = "ss4";
gchar* mimeTypes[] = {mimeType, nullptr};
gchar* extensions[] = {extension, nullptr};

}  // namespace
}  // namespace ss4

extern "C" {

G_MODULE_EXPORT void fill_vtable(GdkPixbufModule* module)
{
    module->load = ss4::LoadFile;
    module->begin_load = ss4::BeginLoad;
    module->load_increment = ss4::LoadIncrement;
    module->stop_load = ss4::StopLoad;
}

G_MODULE_EXPORT void fill_info(GdkPixbufFormat* info)
{
    info->name = ss4::formatName;
    info->signature = ss4::noSignature;
    info->domain = nullptr;
    info->description = ss4::description;
    info->mime_types = ss4::mimeTypes;
    info->extensions = ss4::extensions;
    // No state is shared between loads.
    info->flags = GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = ss4::license;
}

}  // extern "C"
