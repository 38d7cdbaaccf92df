// Watches the shown file for changes on disk, whether it is rewritten in place or
// replaced by a rename, and reports a burst of changes once.
#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QString>
#include <QTimer>
#include <string>

namespace ss4view {

// How long a file must stay quiet before it is read again, and the longest a change
// waits while writes go on.
inline constexpr int FOLLOW_QUIET_MS = 100;
inline constexpr int FOLLOW_LATEST_MS = 400;

class FileFollower : public QObject {
    Q_OBJECT

public:
    explicit FileFollower(QObject* parent = nullptr);

    // Follows path (as the system's bytes) in place of the file followed before; an
    // empty path follows nothing. Called before the file is read.
    void Follow(const std::string& path);
    // Reports the change again after the quiet time, for a change that could not be
    // handled when it came.
    void Postpone();
    const QString& File() const { return file_; }
    // A change has been seen and not yet reported. Once the events of a change have
    // been read (all at once, as the system queued them) and this is false, nothing
    // more will come of it.
    bool Waiting() const { return quiet_.isActive() || latest_.isActive(); }

signals:
    // The file changed on disk and has stayed quiet since; emitted before it is read.
    void changed();

private:
    struct Stamp {
        bool exists = false;
        quint64 device = 0, inode = 0;
        qint64 size = 0, modified = 0, statusChanged = 0;
        bool operator==(const Stamp&) const = default;
    };
    static Stamp StampOf(const QString& file);

    void Schedule();
    void Report();

    QFileSystemWatcher watcher_;
    QTimer quiet_, latest_;
    QString file_, folder_;
    Stamp stamp_;
};

}  // namespace ss4view
