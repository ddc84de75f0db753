/*
 * Turns OS error numbers and std::error_code values into util::IoError, pairing a portable IoKind
 * with the system's message text. io_error_from_errno is the shared path: kind_of_errno classifies
 * the number and strerror_r supplies the wording. io_error_from_code sends generic and system
 * codes through it and keeps the message of any other category.
 */
#include "platform/os_error.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace corvyn::platform {
namespace {

using util::IoKind;

// Some numbers share a kind (EACCES and EPERM, ENOSYS and EOPNOTSUPP, EMFILE and ENFILE), and any
// unlisted number, including 0, becomes Uncategorized. EWOULDBLOCK has EAGAIN's value on Linux, so
// it also maps to WouldBlock.
IoKind kind_of_errno(int err) {
    switch (err) {
        case ENOENT: return IoKind::NotFound;
        case EACCES:
        case EPERM: return IoKind::PermissionDenied;
        case ECONNREFUSED: return IoKind::ConnectionRefused;
        case ECONNRESET: return IoKind::ConnectionReset;
        case EHOSTUNREACH: return IoKind::HostUnreachable;
        case ENETUNREACH: return IoKind::NetworkUnreachable;
        case ECONNABORTED: return IoKind::ConnectionAborted;
        case ENOTCONN: return IoKind::NotConnected;
        case EADDRINUSE: return IoKind::AddrInUse;
        case EADDRNOTAVAIL: return IoKind::AddrNotAvailable;
        case ENETDOWN: return IoKind::NetworkDown;
        case EPIPE: return IoKind::BrokenPipe;
        case EEXIST: return IoKind::AlreadyExists;
        case EAGAIN: return IoKind::WouldBlock;
        case ENOTDIR: return IoKind::NotADirectory;
        case EISDIR: return IoKind::IsADirectory;
        case ENOTEMPTY: return IoKind::DirectoryNotEmpty;
        case EROFS: return IoKind::ReadOnlyFilesystem;
        case ELOOP: return IoKind::FilesystemLoop;
        case ESTALE: return IoKind::StaleNetworkFileHandle;
        case EINVAL: return IoKind::InvalidInput;
        case ETIMEDOUT: return IoKind::TimedOut;
        case ENOSPC: return IoKind::StorageFull;
        case ESPIPE: return IoKind::NotSeekable;
        case EDQUOT: return IoKind::QuotaExceeded;
        case EFBIG: return IoKind::FileTooLarge;
        case EBUSY: return IoKind::ResourceBusy;
        case ETXTBSY: return IoKind::ExecutableFileBusy;
        case EDEADLK: return IoKind::Deadlock;
        case EXDEV: return IoKind::CrossesDevices;
        case EMLINK: return IoKind::TooManyLinks;
        // An over-long name is reported as an invalid file name, not as a separate kind.
        case ENAMETOOLONG: return IoKind::InvalidFilename;
        case E2BIG: return IoKind::ArgumentListTooLong;
        case EINTR: return IoKind::Interrupted;
        case ENOSYS:
        case EOPNOTSUPP: return IoKind::Unsupported;
        case ENOMEM: return IoKind::OutOfMemory;
        case EINPROGRESS: return IoKind::InProgress;
        case EMFILE:
        case ENFILE: return IoKind::TooManyOpenFiles;
        case EIO: return IoKind::InputOutputError;
        default: return IoKind::Uncategorized;
    }
}

}  // namespace

util::IoError io_error_from_errno(int err) {
    char buffer[256];
    // GNU strerror_r returns the message pointer (which may not be the buffer).
    const char* message = strerror_r(err, buffer, sizeof buffer);
    // Example: ENOENT gives kind NotFound and the text "No such file or directory (os error 2)".
    return util::IoError{kind_of_errno(err), fmt::format("{} (os error {})", message, err)};
}

util::IoError io_error_from_code(const std::error_code& code) {
    // On Linux both generic and system categories hold errno values, so both take the errno path;
    // other categories keep their own message with io_error_other's kind.
    if (code.category() == std::generic_category() || code.category() == std::system_category())
        return io_error_from_errno(code.value());
    return util::io_error_other(code.message());
}

}  // namespace corvyn::platform
