#include "util/io_error.h"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <cstring>

namespace corvyn::util {

std::string_view io_kind_name(IoKind kind) {
    static constexpr std::array<std::string_view, 44> names = {
        "NotFound",          "PermissionDenied",   "ConnectionRefused",
        "ConnectionReset",   "HostUnreachable",    "NetworkUnreachable",
        "ConnectionAborted", "NotConnected",       "AddrInUse",
        "AddrNotAvailable",  "NetworkDown",        "BrokenPipe",
        "AlreadyExists",     "WouldBlock",         "NotADirectory",
        "IsADirectory",      "DirectoryNotEmpty",  "ReadOnlyFilesystem",
        "FilesystemLoop",    "StaleNetworkFileHandle", "InvalidInput",
        "InvalidData",       "TimedOut",           "WriteZero",
        "StorageFull",       "NotSeekable",        "QuotaExceeded",
        "FileTooLarge",      "ResourceBusy",       "ExecutableFileBusy",
        "Deadlock",          "CrossesDevices",     "TooManyLinks",
        "InvalidFilename",   "ArgumentListTooLong", "Interrupted",
        "Unsupported",       "UnexpectedEof",      "OutOfMemory",
        "InProgress",        "TooManyOpenFiles",   "InputOutputError",
        "Other",             "Uncategorized",
    };
    auto index = static_cast<size_t>(kind);
    return index < names.size() ? names[index] : "Uncategorized";
}

namespace {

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

IoError io_error_from_errno(int err) {
    char buffer[256];
    // GNU strerror_r returns the message pointer (which may not be the buffer).
    const char* message = strerror_r(err, buffer, sizeof buffer);
    return IoError{kind_of_errno(err), fmt::format("{} (os error {})", message, err)};
}

IoError io_error_other(std::string text, IoKind kind) { return IoError{kind, std::move(text)}; }

}  // namespace corvyn::util
