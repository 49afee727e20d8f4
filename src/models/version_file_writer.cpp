#include "models/version_file_writer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <QtGlobal>

#if defined(Q_OS_WIN)
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace wh {
namespace {

// How long a save waits for another save of the same file before it gives up, and how often
// it looks again meanwhile. A save takes milliseconds; the wait only bounds a stuck one.
constexpr int kLockWaitMs = 5000;
constexpr int kLockPollMs = 5;

QString busy_text(const QString& temp) {
    return QStringLiteral("another save is still writing %1").arg(temp);
}

VersionWriteResult failed(const QString& why) {
    return VersionWriteResult{false, false, why};
}

#if !defined(Q_OS_WIN)

// Owns one file descriptor; closing it releases its lock.
class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// True while `fd` is the file that `path` names.
bool still_named(int fd, const QByteArray& path) {
    struct stat held {};
    struct stat named {};
    return ::fstat(fd, &held) == 0 && ::stat(path.constData(), &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
}

struct LockedFile {
    int fd = -1;
    bool busy = false;  // another save holds the lock
    int error = 0;      // errno of a failed open
};

// Opens `path` and locks it exclusively, waiting at most `wait_ms` for another holder. The
// descriptor refers to the file that `path` names while the lock is held: a holder before us
// may have renamed or removed the file we opened, and then we start again with whatever is
// named `path` now.
LockedFile open_locked(const QByteArray& path, int flags, int wait_ms) {
    const QDeadlineTimer deadline(wait_ms);
    for (;;) {
        const int fd = ::open(path.constData(), flags | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EINTR) continue;
            return LockedFile{-1, false, errno};
        }
        for (;;) {
            if (::flock(fd, LOCK_EX | LOCK_NB) == 0) break;
            const int error = errno;
            if (error == EINTR) continue;
            // A file system without locks: there is nothing to wait for.
            if (error == ENOLCK || error == EOPNOTSUPP || error == ENOTSUP) break;
            if (error != EWOULDBLOCK && error != EAGAIN) {
                ::close(fd);
                return LockedFile{-1, false, error};
            }
            if (deadline.hasExpired()) {
                ::close(fd);
                return LockedFile{-1, true, 0};
            }
            QThread::msleep(kLockPollMs);
        }
        if (still_named(fd, path)) return LockedFile{fd, false, 0};
        ::close(fd);
    }
}

bool write_all(int fd, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        left -= n;
    }
    return true;
}

bool force_to_disk(int fd) {
#if defined(F_FULLFSYNC)
    // macOS: fsync alone leaves the data in the drive's cache.
    if (::fcntl(fd, F_FULLFSYNC) == 0) return true;
#endif
    while (::fsync(fd) != 0) {
        if (errno != EINTR) return false;
    }
    return true;
}

QString errno_text(int error) {
    return qt_error_string(error);
}

#else  // Q_OS_WIN

// Owns one handle; closing it ends the exclusive use.
class Handle {
  public:
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() {
        if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE get() const { return h_; }
    bool valid() const { return h_ != INVALID_HANDLE_VALUE; }

  private:
    HANDLE h_;
};

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath()).toStdWString();
}

// Opens `path` without sharing: while we hold it nobody else can open, rename or delete it.
// Waits at most `wait_ms` while another holder has it open.
HANDLE open_exclusive(const std::wstring& path, DWORD access, DWORD disposition, int wait_ms,
                      bool* busy) {
    const QDeadlineTimer deadline(wait_ms);
    for (;;) {
        HANDLE h = CreateFileW(path.c_str(), access, 0, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                               nullptr);
        if (h != INVALID_HANDLE_VALUE) return h;
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION || deadline.hasExpired()) {
            *busy = error == ERROR_SHARING_VIOLATION;
            SetLastError(error);
            return INVALID_HANDLE_VALUE;
        }
        Sleep(kLockPollMs);
    }
}

bool delete_when_closed(HANDLE h) {
    FILE_DISPOSITION_INFO info{};
    info.DeleteFile = TRUE;
    return SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof(info)) != 0;
}

bool rename_held_file(HANDLE h, const std::wstring& target, bool replace) {
    const std::size_t name_bytes = target.size() * sizeof(wchar_t);
    std::vector<char> buffer(sizeof(FILE_RENAME_INFO) + name_bytes);
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name_bytes);
    std::memcpy(info->FileName, target.data(), name_bytes);
    return SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size())) !=
           0;
}

bool write_all(HANDLE h, const QByteArray& bytes) {
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const DWORD chunk = static_cast<DWORD>(std::min<qsizetype>(left, 1 << 20));
        DWORD written = 0;
        if (!WriteFile(h, data, chunk, &written, nullptr) || written == 0) return false;
        data += written;
        left -= written;
    }
    return true;
}

QString last_error_text() {
    return qt_error_string(static_cast<int>(GetLastError()));
}

#endif

}  // namespace

QString version_temp_path(const QString& target) {
    return target + QStringLiteral(".tmp");
}

#if !defined(Q_OS_WIN)

VersionWriteResult write_version_file(const QString& target, const QByteArray& bytes,
                                      bool replace_existing) {
    const QString temp = version_temp_path(target);
    const QByteArray temp_name = QFile::encodeName(temp);
    const QByteArray target_name = QFile::encodeName(target);

    const LockedFile opened = open_locked(temp_name, O_WRONLY | O_CREAT, kLockWaitMs);
    if (opened.busy) return failed(busy_text(temp));
    if (opened.fd < 0)
        return failed(QStringLiteral("cannot open %1: %2").arg(temp, errno_text(opened.error)));
    const Fd fd(opened.fd);
    // Removed while the lock is still held, so no other save can be using the name yet.
    const auto abandon = [&](const QString& why) {
        ::unlink(temp_name.constData());
        return failed(why);
    };

    if (!replace_existing) {
        struct stat existing {};
        if (::lstat(target_name.constData(), &existing) == 0) {
            VersionWriteResult taken = abandon(QStringLiteral("%1 already exists").arg(target));
            taken.target_taken = true;
            return taken;
        }
    }
    // Version files hold the children's report: readable by their owner only, also when an
    // earlier build left this temporary file with wider modes.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return abandon(QStringLiteral("cannot restrict %1: %2").arg(temp, errno_text(errno)));
    // A save killed earlier may have left bytes in the file.
    if (::ftruncate(fd.get(), 0) != 0)
        return abandon(QStringLiteral("cannot empty %1: %2").arg(temp, errno_text(errno)));
    if (!write_all(fd.get(), bytes))
        return abandon(QStringLiteral("cannot write %1: %2").arg(temp, errno_text(errno)));
    if (!force_to_disk(fd.get()))
        return abandon(QStringLiteral("cannot sync %1: %2").arg(temp, errno_text(errno)));
    struct stat written {};
    if (::fstat(fd.get(), &written) != 0 || written.st_size <= 0)
        return abandon(QStringLiteral("%1 is empty after writing").arg(temp));
    // The old target stays whole until this rename replaces it in one step.
    if (::rename(temp_name.constData(), target_name.constData()) != 0)
        return abandon(
            QStringLiteral("cannot rename %1 to %2: %3").arg(temp, target, errno_text(errno)));
    return VersionWriteResult{true, false, QString()};
}

bool remove_unless_being_written(const QString& path, QString* error) {
    const QByteArray name = QFile::encodeName(path);
    const LockedFile opened = open_locked(name, O_RDONLY, 0);
    if (opened.busy) {
        if (error) *error = busy_text(path);
        return false;
    }
    if (opened.fd < 0 && opened.error == ENOENT) {
        if (error) *error = QStringLiteral("%1 no longer exists").arg(path);
        return false;
    }
    // A file we cannot even open is no save of ours: remove it as it is.
    const Fd fd(opened.fd);
    if (::unlink(name.constData()) != 0) {
        if (error) *error = QStringLiteral("cannot remove %1: %2").arg(path, errno_text(errno));
        return false;
    }
    return true;
}

#else  // Q_OS_WIN

VersionWriteResult write_version_file(const QString& target, const QByteArray& bytes,
                                      bool replace_existing) {
    const QString temp = version_temp_path(target);
    const std::wstring temp_name = native(temp);
    const std::wstring target_name = native(target);

    bool busy = false;
    const Handle file(
        open_exclusive(temp_name, GENERIC_WRITE | DELETE, OPEN_ALWAYS, kLockWaitMs, &busy));
    if (busy) return failed(busy_text(temp));
    if (!file.valid())
        return failed(QStringLiteral("cannot open %1: %2").arg(temp, last_error_text()));
    // Deleted when our handle closes, so no other save can be using the name yet.
    const auto abandon = [&](const QString& why) {
        delete_when_closed(file.get());
        return failed(why);
    };

    if (!replace_existing && GetFileAttributesW(target_name.c_str()) != INVALID_FILE_ATTRIBUTES) {
        VersionWriteResult taken = abandon(QStringLiteral("%1 already exists").arg(target));
        taken.target_taken = true;
        return taken;
    }
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file.get(), start, nullptr, FILE_BEGIN) || !SetEndOfFile(file.get()))
        return abandon(QStringLiteral("cannot empty %1: %2").arg(temp, last_error_text()));
    if (!write_all(file.get(), bytes))
        return abandon(QStringLiteral("cannot write %1: %2").arg(temp, last_error_text()));
    if (!FlushFileBuffers(file.get()))
        return abandon(QStringLiteral("cannot sync %1: %2").arg(temp, last_error_text()));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size) || size.QuadPart <= 0)
        return abandon(QStringLiteral("%1 is empty after writing").arg(temp));
    if (!rename_held_file(file.get(), target_name, replace_existing)) {
        const DWORD code = GetLastError();
        VersionWriteResult result = abandon(
            QStringLiteral("cannot rename %1 to %2: %3").arg(temp, target, last_error_text()));
        result.target_taken = code == ERROR_ALREADY_EXISTS;
        return result;
    }
    return VersionWriteResult{true, false, QString()};
}

bool remove_unless_being_written(const QString& path, QString* error) {
    bool busy = false;
    const Handle file(open_exclusive(native(path), DELETE, OPEN_EXISTING, 0, &busy));
    if (busy) {
        if (error) *error = busy_text(path);
        return false;
    }
    if (!file.valid() || !delete_when_closed(file.get())) {
        if (error) *error = QStringLiteral("cannot remove %1: %2").arg(path, last_error_text());
        return false;
    }
    return true;
}

#endif

}  // namespace wh
