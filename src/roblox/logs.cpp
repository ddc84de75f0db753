/*
 * Takes the client version from a log's file name and flag names from denial lines with two
 * regexes built once on first use. GrowingLogText keeps a log's decoded text and, on each read,
 * appends only the bytes added since the last one, tracking the file offset. It carries the
 * leading bytes of a UTF-8 character split across reads to the next call, and starts over when the
 * path changes or the file shrinks.
 */
#include "roblox/logs.h"

#include <re2/re2.h>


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

namespace {

// How many bytes at the end begin a character whose other bytes are still to come.
size_t unfinished_character(std::string_view bytes) {
    // Skips up to three continuation bytes back to the lead byte. A three-byte lead followed by
    // one continuation returns 2; a complete character, or only continuation bytes, returns 0.
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
        auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        if (c >= 0xF8) return 0;  // begins no character
        size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

}  // namespace

tl::expected<std::string_view, util::IoError> GrowingLogText::read(const std::filesystem::path& path) {
    if (path != path_) restart(path);
    // The read length is what remains under max_bytes_, so once the limit is reached a read takes
    // nothing.
    auto piece = util::read_file_piece(path, position_, max_bytes_ > position_ ? max_bytes_ - position_ : 0);
    if (!piece) return tl::unexpected(piece.error());
    if (piece->file_size < position_) {
        // Cut shorter: a new log under the same name, read from its start.
        restart(path);
        piece = util::read_file_piece(path, 0, max_bytes_);
        if (!piece) return tl::unexpected(piece.error());
    }
    if (!piece->bytes.empty()) {
        position_ += piece->bytes.size();
        bytes_read_ += piece->bytes.size();
        // Bytes held back last time go first, so a character split across reads is decoded whole.
        std::string pending = std::move(unfinished_) + piece->bytes;
        // At the size limit nothing more comes, so an unfinished character is decoded as it is.
        size_t keep = position_ >= max_bytes_ ? 0 : unfinished_character(pending);
        // Invalid sequences become replacement characters here, and text_ only grows until a
        // restart.
        text_ += util::utf8_lossy(std::string_view(pending).substr(0, pending.size() - keep));
        unfinished_ = pending.substr(pending.size() - keep);
    }
    return std::string_view(text_);
}

void GrowingLogText::restart(const std::filesystem::path& path) {
    path_ = path;
    position_ = 0;
    text_.clear();
    unfinished_.clear();
}

}  // namespace corvyn::roblox
