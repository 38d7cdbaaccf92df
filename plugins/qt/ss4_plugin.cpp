#include "plugins/qt/ss4_plugin.h"

#include "plugins/qt/ss4_handler.h"

#include <new>

namespace ss4 {

QImageIOPlugin::Capabilities Ss4Plugin::capabilities(QIODevice* device, const QByteArray& format) const
{
    // Only by name (a file's suffix or a format asked for): a format without a
    // signature that claimed files by their content would take other formats' files.
    // A named file that carries another format's signature is refused, so that Qt
    // goes on to find its reader by the content.
    if (format.compare("ss4", Qt::CaseInsensitive) != 0) return {};
    // Qt is built without exceptions: a failed allocation here only withholds reading.
    Capabilities capabilities;
    try {
        if (device == nullptr || !Ss4Handler::ForeignFormatOn(device)) capabilities |= CanRead;
    } catch (const std::bad_alloc&) {
    }
    capabilities |= CanWrite;
    return capabilities;
}

QImageIOHandler* Ss4Plugin::create(QIODevice* device, const QByteArray& format) const
{
    auto* handler = new (std::nothrow) Ss4Handler;
    if (handler == nullptr) return nullptr;
    try {
        handler->setDevice(device);
        handler->setFormat(format.isEmpty() ? QByteArray("ss4") : format);
    } catch (const std::bad_alloc&) {
        delete handler;
        return nullptr;
    }
    return handler;
}

}  // namespace ss4
