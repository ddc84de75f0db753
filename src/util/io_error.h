#pragma once

#include <string>
#include <string_view>

namespace corvyn::util {

// The kinds of file and system errors, named as they appear in problem details.
enum class IoKind {
    NotFound,
    PermissionDenied,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddrInUse,
    AddrNotAvailable,
    NetworkDown,
    BrokenPipe,
    AlreadyExists,
    WouldBlock,
    NotADirectory,
    IsADirectory,
    DirectoryNotEmpty,
    ReadOnlyFilesystem,
    FilesystemLoop,
    StaleNetworkFileHandle,
    InvalidInput,
    InvalidData,
    TimedOut,
    WriteZero,
    StorageFull,
    NotSeekable,
    QuotaExceeded,
    FileTooLarge,
    ResourceBusy,
    ExecutableFileBusy,
    Deadlock,
    CrossesDevices,
    TooManyLinks,
    InvalidFilename,
    ArgumentListTooLong,
    Interrupted,
    Unsupported,
    UnexpectedEof,
    OutOfMemory,
    InProgress,
    TooManyOpenFiles,
    InputOutputError,
    Other,
    Uncategorized,
};

std::string_view io_kind_name(IoKind kind);

// A file or system error as the operating system reported it (platform/os_error.h makes those)
// or as Corvyn raised it: a kind and a text.
struct IoError {
    IoKind kind = IoKind::Other;
    std::string text;
};

// An error raised by Corvyn itself; its message is its text.
IoError io_error_other(std::string text, IoKind kind = IoKind::Other);

}  // namespace corvyn::util
