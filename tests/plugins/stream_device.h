// A pipe-like QIODevice for the Qt plugin's tests and fuzz target: sequential and
// unbuffered (so what it hands out is what the reader asked for), at most chunk bytes
// a read, counting what it gave away.
#pragma once

#include <QByteArray>
#include <QIODevice>
#include <algorithm>
#include <cstring>

namespace ss4::test {

class StreamDevice : public QIODevice {
public:
    StreamDevice(QByteArray data, qint64 chunk) : data_(std::move(data)), chunk_(chunk) { open(ReadOnly | Unbuffered); }
    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return data_.size() - at_ + QIODevice::bytesAvailable(); }
    qint64 delivered() const { return at_; }

protected:
    qint64 readData(char* out, qint64 max) override
    {
        const qint64 n = std::min({max, chunk_, static_cast<qint64>(data_.size()) - at_});
        std::memcpy(out, data_.constData() + at_, static_cast<std::size_t>(n));
        at_ += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray data_;
    qint64 chunk_;
    qint64 at_ = 0;
};

}  // namespace ss4::test
