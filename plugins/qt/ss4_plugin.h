// The Qt image plugin for mode 4 screens: key "ss4", MIME type image/x-ss4.
#pragma once

#include <QImageIOPlugin>

namespace ss4 {

class Ss4Plugin : public QImageIOPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "ss4.json")

public:
    Capabilities capabilities(QIODevice* device, const QByteArray& format) const override;
    QImageIOHandler* create(QIODevice* device, const QByteArray& format = QByteArray()) const override;
};

}  // namespace ss4
