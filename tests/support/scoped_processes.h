#pragma once

// The system's processes as one test sees them: only those whose executable lies inside the
// test's own folder. Tests run side by side start fake Roblox players of the same names; this
// keeps each test from counting another test's players as its own.

#include <filesystem>
#include <memory>

#include "platform/processes.h"

namespace corvyn::testing {

class ScopedProcesses final : public platform::Processes {
public:
    ScopedProcesses(std::shared_ptr<platform::Processes> inner, std::filesystem::path root);

    tl::expected<std::vector<platform::ProcessInfo>, util::IoError> list() override;
    tl::expected<platform::Started, util::IoError> start(const platform::StartRequest& request) override {
        return inner_->start(request);
    }
    tl::expected<void, util::IoError> end(std::uint32_t pid) override { return inner_->end(pid); }
    platform::WaitResult wait(std::uint32_t pid, std::chrono::milliseconds timeout,
                              std::stop_token stop) override {
        return inner_->wait(pid, timeout, stop);
    }

private:
    std::shared_ptr<platform::Processes> inner_;
    std::string root_;
};

}  // namespace corvyn::testing
