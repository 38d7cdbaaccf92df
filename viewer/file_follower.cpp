#include "viewer/file_follower.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace ss4view {

FileFollower::FileFollower(QObject* parent) : QObject(parent)
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(FOLLOW_QUIET_MS);
    latest_.setSingleShot(true);
    latest_.setInterval(FOLLOW_LATEST_MS);
    connect(&quiet_, &QTimer::timeout, this, &FileFollower::Report);
    connect(&latest_, &QTimer::timeout, this, &FileFollower::Report);
    connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this](const QString& path) {
        if (path == file_) Schedule();
    });
    // The folder tells of a file replaced by a rename, which the file's own watch
    // loses with the old file; other files coming and going change nothing of ours.
    connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this](const QString& path) {
        if (path == folder_ && StampOf(file_) != stamp_) Schedule();
    });
}

void FileFollower::Follow(const std::string& path)
{
    quiet_.stop();
    latest_.stop();
    const QString file =
        path.empty() ? QString() : QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).absoluteFilePath();
    const QString folder = file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
    if (!file_.isEmpty()) watcher_.removePath(file_);
    if (folder != folder_ && !folder_.isEmpty()) watcher_.removePath(folder_);
    if (folder != folder_ && !folder.isEmpty()) watcher_.addPath(folder);
    file_ = file;
    folder_ = folder;
    if (file_.isEmpty()) return;
    watcher_.addPath(file_);
    stamp_ = StampOf(file_);
}

void FileFollower::Postpone()
{
    if (!file_.isEmpty()) quiet_.start();
}

FileFollower::Stamp FileFollower::StampOf(const QString& file)
{
    if (file.isEmpty()) return {};
#ifdef Q_OS_UNIX
    // The inode tells a file renamed over ours even when size and time are the same.
    struct stat info {};
    if (::stat(QFile::encodeName(file).constData(), &info) != 0) return {};
    return {true,
            static_cast<quint64>(info.st_dev),
            static_cast<quint64>(info.st_ino),
            static_cast<qint64>(info.st_size),
            static_cast<qint64>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
            static_cast<qint64>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec};
#else
    const QFileInfo info(file);
    if (!info.exists()) return {};
    return {true, 0, 0, info.size(), info.lastModified().toMSecsSinceEpoch(),
            info.metadataChangeTime().toMSecsSinceEpoch()};
#endif
}

void FileFollower::Schedule()
{
    quiet_.start();
    if (!latest_.isActive()) latest_.start();
}

void FileFollower::Report()
{
    quiet_.stop();
    latest_.stop();
    if (file_.isEmpty()) return;
    // A replaced or re-created file is a new one to the watcher.
    if (!watcher_.files().contains(file_)) watcher_.addPath(file_);
    // Taken before the file is read, so a change during the read is seen later.
    stamp_ = StampOf(file_);
    emit changed();
}

}  // namespace ss4view
