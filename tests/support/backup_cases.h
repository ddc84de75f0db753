#pragma once

// Backup ids a restore refuses, with the what text of each refusal.

#include <string>
#include <vector>

namespace corvyn::testing {

struct RefusedBackupId {
    std::string id;
    std::string what;
};

// `missing` is a valid id without a bundle file.
inline std::vector<RefusedBackupId> refused_backup_ids(const std::string& missing) {
    return {{"a/b", "That backup name isn't valid."},
            {"a.b", "That backup name isn't valid."},
            {std::string(80, 'a'), "That backup name isn't valid."},
            {missing, "That backup no longer exists."}};
}

}  // namespace corvyn::testing
