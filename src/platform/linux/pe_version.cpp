#include "platform/pe_version.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fs.h"

namespace corvyn::platform {

namespace {

// Reads the file piece by piece: the player's executable is large and only its headers and
// version resource are needed.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, uint64_t size, std::filesystem::path path)
        : fd_(fd), size_(size), path_(std::move(path)) {}
    ~FileSource() override { ::close(fd_); }
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;

    uint64_t size() const override { return size_; }

    bool read_at(uint64_t offset, std::span<uint8_t> out) const override {
        if (offset > size_ || out.size() > size_ - offset) return false;
        size_t done = 0;
        while (done < out.size()) {
            if (util::injected_fault(util::FileOp::Read, path_)) return false;
            ssize_t n = ::pread(fd_, out.data() + done, out.size() - done,
                                static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;  // an error, or the file shrank meanwhile
            done += static_cast<size_t>(n);
        }
        return true;
    }

private:
    int fd_;
    uint64_t size_;
    std::filesystem::path path_;
};

}  // namespace

std::optional<VersionInfo> read_file_version_info(const std::filesystem::path& path) {
    if (util::injected_fault(util::FileOp::Open, path)) return std::nullopt;
    // O_NONBLOCK keeps a FIFO from blocking the open; anything but a regular file is refused.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) {
        ::close(fd);
        return std::nullopt;
    }
    FileSource source(fd, static_cast<uint64_t>(st.st_size), path);
    return read_version_info(source);
}

}  // namespace corvyn::platform
