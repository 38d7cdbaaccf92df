// Mode 4 screens for Qt's image I/O: a QImageIOHandler over the decoder in screen/
// and, where it is built, the encoder in encode/. The same source builds for Qt 5 and
// Qt 6.
#pragma once

#include <QImageIOHandler>
#include <QLoggingCategory>
#include <optional>
#include <string_view>

namespace ss4 {

Q_DECLARE_LOGGING_CATEGORY(lcImageFormat)

class Ss4Handler : public QImageIOHandler {
public:
    // Whether device is open for reading and does not start with another format's
    // signature. The format has none of its own, so only the name asked for makes a
    // screen file.
    static bool CanRead(QIODevice* device);
    // The format whose signature the device's first bytes carry, peeked at, not read.
    static std::optional<std::string_view> ForeignFormatOn(QIODevice* device);

    bool canRead() const override;
    bool read(QImage* image) override;
    // Any picture becomes a screen with the encoder's defaults, as imgtoss4 makes it.
    bool write(const QImage& image) override;
    QVariant option(ImageOption option) const override;
    bool supportsOption(ImageOption option) const override;

private:
    bool ReadInto(QImage* image);
};

}  // namespace ss4
