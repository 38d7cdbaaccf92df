#include "viewer/canvas.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QUrl>

namespace ss4view {
namespace {

QImage WhiteImage(const QSize& size)
{
    QImage image(size, QImage::Format_RGB888);
    if (!image.isNull()) image.fill(Qt::white);
    return image;
}

// A drop is offered only for a file list that the source lets us copy; the effect is
// copy whatever modifier keys are held.
bool AcceptFileDrag(QDropEvent* event)
{
    if (!(event->possibleActions() & Qt::CopyAction) || Canvas::DroppedFilesText(event->mimeData()).isEmpty()) {
        event->ignore();
        return false;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    return true;
}

}  // namespace

Canvas::Canvas(const QRect& geometry, QWidget* parent) : QWidget(parent), content_(WhiteImage(geometry.size()))
{
    setGeometry(geometry);
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    setAcceptDrops(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void Canvas::DrawPicture(const QImage& picture)
{
    if (picture.size() == content_.size() && picture.format() == content_.format()) {
        content_ = picture.copy();
    } else {
        QPainter painter(&content_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, picture);
    }
    repaint();
}

void Canvas::Place(const QRect& geometry)
{
    QImage next = WhiteImage(geometry.size());
    if (next.isNull()) return;
    {
        QPainter painter(&next);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.drawImage(0, 0, content_);
    }
    content_ = std::move(next);
    setGeometry(geometry);
    repaint();
}

QByteArray Canvas::DroppedFilesText(const QMimeData* data)
{
    if (data == nullptr || !data->hasUrls()) return {};
    QByteArray text;
    const QList<QUrl> urls = data->urls();
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) return {};
        // The encoded form keeps bytes that are not UTF-8 as percent escapes, which
        // toLocalFile() would turn into replacement characters.
        const QByteArray path = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
        if (path.isEmpty()) return {};
        if (!text.isEmpty()) text += '\n';
        text += path;
    }
    return text;
}

void Canvas::paintEvent(QPaintEvent* event)
{
    // Whole device pixels per picture pixel and no smoothing: the picture stays in
    // sharp squares at any scale.
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(event->rect(), content_, event->rect());
}

void Canvas::dragEnterEvent(QDragEnterEvent* event) { AcceptFileDrag(event); }

void Canvas::dragMoveEvent(QDragMoveEvent* event) { AcceptFileDrag(event); }

void Canvas::dropEvent(QDropEvent* event)
{
    if (!AcceptFileDrag(event)) return;
    const QByteArray text = DroppedFilesText(event->mimeData());
    // The drag source must be released before the loader may show a message box.
    QMetaObject::invokeMethod(this, [this, text] { emit filesDropped(text); }, Qt::QueuedConnection);
}

}  // namespace ss4view
