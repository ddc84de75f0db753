#include "roblox/logs.h"

#include <re2/re2.h>

#include <fstream>

#include "util/fs.h"
#include "util/text.h"

namespace corvyn::roblox {

const re2::RE2& log_version_prefix_regex() {
    static const re2::RE2 re(R"(^(\d+\.\d+\.\d+\.\d+)_)");
    return re;
}

const re2::RE2& denied_flag_regex() {
    static const re2::RE2 re(R"(Denied local configuration for: ([A-Za-z0-9_]+))");
    return re;
}

std::optional<std::string> log_file_version(std::string_view file_name) {
    std::string version;
    if (!re2::RE2::PartialMatch(re2::StringPiece(file_name.data(), file_name.size()),
                                log_version_prefix_regex(), &version))
        return std::nullopt;
    return version;
}

std::vector<std::string> denied_flag_names(std::string_view text) {
    std::vector<std::string> names;
    re2::StringPiece input(text.data(), text.size());
    std::string name;
    while (re2::RE2::FindAndConsume(&input, denied_flag_regex(), &name)) names.push_back(name);
    return names;
}

bool is_denial_line(std::string_view line) {
    return re2::RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), denied_flag_regex());
}

tl::expected<std::string, util::IoError> read_log_text(const std::filesystem::path& path,
                                                       uint64_t max_bytes) {
    if (auto fault = util::injected_fault(util::FileOp::Open, path)) return tl::unexpected(*fault);
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec) return tl::unexpected(util::io_error_from_code(ec));
    if (!std::filesystem::is_regular_file(status))
        return tl::unexpected(util::io_error_other("not a regular file", util::IoKind::InvalidInput));
    std::ifstream in(path, std::ios::binary);
    if (!in) return tl::unexpected(util::io_error_other("couldn't open the log"));
    std::string bytes;
    char buffer[64 * 1024];
    while (bytes.size() < max_bytes && in) {
        size_t want = std::min<uint64_t>(sizeof buffer, max_bytes - bytes.size());
        in.read(buffer, static_cast<std::streamsize>(want));
        bytes.append(buffer, static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    }
    if (in.bad()) return tl::unexpected(util::io_error_other("couldn't read the log"));
    return util::utf8_lossy(bytes);
}

}  // namespace corvyn::roblox
