/*
 * Checks that terminate_process calls the given EndProcess once for the pid and treats a NotFound
 * failure as success, because the process is already gone.
 */
#include "roblox/terminate.h"

#include <gtest/gtest.h>

namespace corvyn::roblox {
namespace {

TEST(TerminateTest, GoneIsEndedButRefusedIsAFailure) {
    std::vector<uint32_t> asked;
    auto ender = [&](util::IoKind kind, bool fail) -> EndProcess {
        return [&, kind, fail](uint32_t pid) -> tl::expected<void, util::IoError> {
            asked.push_back(pid);
            if (!fail) return {};
            return tl::unexpected(util::io_error_other("nope", kind));
        };
    };
    // Success and NotFound both give a value; PermissionDenied and Other stay failures with their
    // kind kept, and each pid is asked once, in call order.
    EXPECT_TRUE(terminate_process(ender(util::IoKind::Other, false), 10).has_value());
    EXPECT_TRUE(terminate_process(ender(util::IoKind::NotFound, true), 11).has_value());
    auto denied = terminate_process(ender(util::IoKind::PermissionDenied, true), 12);
    ASSERT_FALSE(denied.has_value());
    EXPECT_EQ(denied.error().kind, util::IoKind::PermissionDenied);
    EXPECT_FALSE(terminate_process(ender(util::IoKind::Other, true), 13).has_value());
    EXPECT_EQ(asked, (std::vector<uint32_t>{10, 11, 12, 13}));
}

}  // namespace
}  // namespace corvyn::roblox
