/*
 * Turns an error kind into the name shown in problem details, and builds errors that Corvyn raises
 * itself from a text and a kind, Other by default.
 */
#include "util/io_error.h"

#include <array>

namespace corvyn::util {

std::string_view io_kind_name(IoKind kind) {
    // The table is indexed by the enumerator's value, so its 44 names must stay in exactly the
    // order of IoKind; a new kind needs its name at the same place and a larger count.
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
    // A value outside the table, such as one cast from an unknown integer, gives "Uncategorized"
    // instead of reading past the array.
    return index < names.size() ? names[index] : "Uncategorized";
}

IoError io_error_other(std::string text, IoKind kind) { return IoError{kind, std::move(text)}; }

}  // namespace corvyn::util
