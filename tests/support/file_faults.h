#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "util/fs.h"

namespace corvyn::testing {

// Makes chosen file operations fail while it lives, for paths whose text contains a given part
// (e.g. "settings.json"). CI runs as root, where permissions cannot make a write fail.
class FileFaults {
public:
    FileFaults();
    ~FileFaults();
    FileFaults(const FileFaults&) = delete;
    FileFaults& operator=(const FileFaults&) = delete;

    void fail(util::FileOp op, std::string path_part, util::IoError error);
    void fail(util::FileOp op, std::string path_part, util::IoKind kind = util::IoKind::PermissionDenied);
    void clear();
    // How often a fault was injected.
    int hits() const;

    static util::IoError error_for(util::IoKind kind);

private:
    struct Rule {
        util::FileOp op;
        std::string path_part;
        util::IoError error;
    };
    mutable std::mutex mutex_;
    std::vector<Rule> rules_;
    int hits_ = 0;
};

}  // namespace corvyn::testing
