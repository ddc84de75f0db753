#pragma once

// Reads the version resource of a Windows executable from its bytes, the way Windows' file
// version information would, so it works on any system. Every offset in the file is checked
// against the file's size: a truncated or hostile file gives no version information, never a
// read outside the file.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace corvyn::platform {

// Random access to the bytes of a file or a buffer.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // Fills `out` from `offset`; false when the range is not wholly inside the source or the
    // read fails.
    virtual bool read_at(uint64_t offset, std::span<uint8_t> out) const = 0;
};

class SpanSource final : public ByteSource {
public:
    explicit SpanSource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    bool read_at(uint64_t offset, std::span<uint8_t> out) const override;

private:
    std::span<const uint8_t> bytes_;
};

// One translation of the string tables: a language and a code page.
struct VersionTranslation {
    uint16_t language = 0;
    uint16_t code_page = 0;
};

struct VersionInfo {
    struct Translation {
        VersionTranslation id;
        // The "FileVersion" text of this translation's string table, up to its first NUL;
        // nothing when the table or the string is missing.
        std::optional<std::string> file_version;
    };
    // In the order of the translation table.
    std::vector<Translation> translations;
    // The file version of the fixed file information (at least 52 bytes with the signature
    // FEEF04BD), as its four 16-bit parts.
    std::optional<std::array<uint16_t, 4>> fixed_file_version;
};

// The version information of a PE image, or nothing when it has no readable version resource.
std::optional<VersionInfo> read_version_info(const ByteSource& source);
std::optional<VersionInfo> read_version_info(std::span<const uint8_t> bytes);
// The same for a file; nothing when it is not a regular file or can't be read.
std::optional<VersionInfo> read_file_version_info(const std::filesystem::path& path);

}  // namespace corvyn::platform
