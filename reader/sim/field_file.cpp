// SPDX-License-Identifier: MIT
#include "field_file.h"

#include "write_all.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vt310sim {

namespace {

QString causeOf(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Closes the descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now and reports a failure (a file system that writes back on close).
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// The directory entry of a rename reaches the disk only when the directory does.
void syncDirectoryOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    const QByteArray directory = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);  // the change is made either way; this only hastens it to the disk
        ::close(fd);
    }
}

}  // namespace

QString temporaryPathOf(const QString& fieldPath)
{
    return fieldPath + ".saving";
}

bool loadFieldFile(const QString& path, Field& field, QString& error)
{
    FileDescriptor file(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        error = "cannot read: " + causeOf(errno);
        return false;
    }
    QByteArray content;
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = "cannot read: " + causeOf(errno);
            return false;
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<int>(got));
        if (content.size() > kMaxFieldFileBytes)
            break;
    }
    if (content.size() > kMaxFieldFileBytes) {
        struct stat status {};
        const qint64 size = ::fstat(file.get(), &status) == 0 && S_ISREG(status.st_mode) ? status.st_size : content.size();
        error = QString("%1 bytes; a field file is at most %2").arg(size).arg(kMaxFieldFileBytes);
        return false;
    }
    return parseField(content, field, error);
}

bool saveFieldFile(const QString& path, const Field& field, QString& error)
{
    QByteArray content = fieldToJson(field, JsonLayout::Indented);
    if (content.size() > kMaxFieldFileBytes)
        content = fieldToJson(field, JsonLayout::Compact);
    if (content.size() > kMaxFieldFileBytes) {
        error = QString("cannot save: %1 bytes; a field file is at most %2").arg(content.size()).arg(kMaxFieldFileBytes);
        return false;
    }

    const QByteArray target = QFile::encodeName(path);
    const QByteArray temporary = QFile::encodeName(temporaryPathOf(path));
    struct stat former {};
    const bool replacing = ::stat(target.constData(), &former) == 0;

    ::unlink(temporary.constData());  // a stale one from a killed save
    FileDescriptor file(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0600));
    bool saved = file.get() >= 0 && writeAll(file.get(), content.constData(), static_cast<size_t>(content.size()));
    // The owner first: changing it clears the set-user and set-group bits the mode restores.
    if (saved && replacing && (former.st_uid != ::geteuid() || former.st_gid != ::getegid()))
        saved = ::fchown(file.get(), former.st_uid, former.st_gid) == 0;
    if (saved)
        saved = ::fchmod(file.get(), replacing ? former.st_mode & 07777 : 0644) == 0;
    if (saved)
        saved = ::fsync(file.get()) == 0;
    if (saved)
        saved = file.close();
    if (saved)
        saved = ::rename(temporary.constData(), target.constData()) == 0;
    if (!saved) {
        error = "cannot save: " + causeOf(errno);
        file.close();
        ::unlink(temporary.constData());
        return false;
    }
    syncDirectoryOf(target);
    return true;
}

}  // namespace vt310sim
