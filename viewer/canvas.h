// The drawing control: keeps its own copy of what was drawn and repaints from it, and
// takes file drops.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QWidget>

class QMimeData;

namespace ss4view {

class Canvas : public QWidget {
    Q_OBJECT

public:
    Canvas(const QRect& geometry, QWidget* parent);

    // Copies picture into the canvas's own copy at (0, 0) and repaints at once.
    void DrawPicture(const QImage& picture);
    // Moves and resizes: the old content stays in the top-left corner, cut off where it
    // no longer fits; what is new is white.
    void Place(const QRect& geometry);
    const QImage& Content() const { return content_; }

    // The local paths of a drag's file list, joined by line feeds, as the system's
    // bytes; empty when the data holds no file list.
    static QByteArray DroppedFilesText(const QMimeData* data);

signals:
    // Emitted from the event loop after the drag has ended, never inside the drop.
    void filesDropped(const QByteArray& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QImage content_;
};

}  // namespace ss4view
