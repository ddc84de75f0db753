#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvyn::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "corvyn-test-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, which is why the pattern is a writable string that
    // then becomes the path.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(std::string_view relative, std::string_view content) const {
    auto target = path_ / relative;
    write_text(target, content);
    return target;
}

std::string TempDir::read(std::string_view relative) const { return read_text(path_ / relative); }

// Reads the whole file as bytes and throws runtime_error when it can't be opened.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

void write_text(const std::filesystem::path& path, std::string_view content) {
    // Missing folders are created first; a bare file name has no parent, so this step is skipped
    // for it.
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // A failed open or write leaves the stream failed, so both cases throw here.
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace corvyn::testing
