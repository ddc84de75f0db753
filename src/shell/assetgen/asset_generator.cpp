// corvyn-assetgen: turns the page's built folder into a C++ source file holding every file
// brotli-compressed, its content type, and the script digests each HTML page's policy needs.
//
//   corvyn-assetgen <page folder> <output .cpp> <function name>
//
// The output defines `const corvyn::shell::AssetTable& corvyn::shell::<function name>()`. It is
// rewritten only when its text changes, so an unchanged page costs no recompilation.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct File {
    std::string key;
    std::string content_type;
    std::string bytes;
    std::string stored;
};

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    if (!in && !in.eof()) throw std::runtime_error("can't read " + path.string());
    return out.str();
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string content_type_of(const std::string& key) {
    static const std::map<std::string, std::string> types = {
        {".html", "text/html"},        {".htm", "text/html"},
        {".js", "text/javascript"},    {".mjs", "text/javascript"},
        {".css", "text/css"},          {".json", "application/json"},
        {".png", "image/png"},         {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".webp", "image/webp"},
        {".gif", "image/gif"},         {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
        {".woff", "font/woff"},        {".ttf", "font/ttf"},
        {".otf", "font/otf"},          {".txt", "text/plain"},
        {".wasm", "application/wasm"}, {".map", "application/json"},
    };
    auto found = types.find(lower(fs::path(key).extension().string()));
    return found == types.end() ? "application/octet-stream" : found->second;
}

std::string compress(const std::string& bytes, const std::string& content_type) {
    BrotliEncoderMode mode = BROTLI_MODE_GENERIC;
    if (content_type.starts_with("text/") || content_type == "application/json" ||
        content_type == "image/svg+xml")
        mode = BROTLI_MODE_TEXT;
    else if (content_type.starts_with("font/"))
        mode = BROTLI_MODE_FONT;
    size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
    if (size == 0) size = bytes.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, mode, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("brotli could not compress the file");
    out.resize(size);
    return out;
}

std::string sha256_base64(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr))
        throw std::runtime_error("SHA-256 failed");
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), digest,
                                  static_cast<int>(length));
    out.resize(static_cast<size_t>(written));
    return out;
}

// The src attributes of the page's <script> elements, in document order.
std::vector<std::string> script_sources(const std::string& html) {
    std::vector<std::string> out;
    const std::string low = lower(html);
    size_t pos = 0;
    while ((pos = low.find("<script", pos)) != std::string::npos) {
        size_t i = pos + 7;
        pos = i;
        if (i < low.size() && !std::isspace(static_cast<unsigned char>(low[i])) && low[i] != '>')
            continue;  // <scripts> or similar
        while (i < low.size() && low[i] != '>') {
            while (i < low.size() && (std::isspace(static_cast<unsigned char>(low[i])) || low[i] == '/'))
                ++i;
            size_t name_start = i;
            while (i < low.size() && !std::isspace(static_cast<unsigned char>(low[i])) &&
                   low[i] != '=' && low[i] != '>' && low[i] != '/')
                ++i;
            std::string name = low.substr(name_start, i - name_start);
            while (i < low.size() && std::isspace(static_cast<unsigned char>(low[i]))) ++i;
            std::string value;
            if (i < low.size() && low[i] == '=') {
                ++i;
                while (i < low.size() && std::isspace(static_cast<unsigned char>(low[i]))) ++i;
                if (i < low.size() && (low[i] == '"' || low[i] == '\'')) {
                    char quote = low[i++];
                    size_t end = low.find(quote, i);
                    if (end == std::string::npos) end = low.size();
                    value = html.substr(i, end - i);
                    i = end + 1;
                } else {
                    size_t start = i;
                    while (i < low.size() && !std::isspace(static_cast<unsigned char>(low[i])) &&
                           low[i] != '>')
                        ++i;
                    value = html.substr(start, i - start);
                }
            }
            if (name == "src" && !value.empty()) out.push_back(value);
            if (name.empty() && i < low.size() && low[i] != '>') ++i;
        }
        pos = i;
    }
    return out;
}

// The key a page's script address refers to, or nothing for an address outside the program.
std::optional<std::string> resolve_script_key(const std::string& page_key, std::string src) {
    if (src.starts_with("//")) return std::nullopt;
    size_t colon = src.find(':');
    size_t slash = src.find('/');
    if (colon != std::string::npos && (slash == std::string::npos || colon < slash))
        return std::nullopt;  // has a scheme
    src = src.substr(0, src.find_first_of("?#"));
    std::string joined;
    if (src.starts_with('/'))
        joined = src;
    else
        joined = page_key.substr(0, page_key.rfind('/') + 1) + src;
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= joined.size()) {
        size_t end = std::min(joined.find('/', start), joined.size());
        std::string part = joined.substr(start, end - start);
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    std::string key;
    for (const auto& p : parts) key += "/" + p;
    return key.empty() ? "/" : key;
}

std::string c_string(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c >= 0x7f) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03o", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string generate(const std::vector<File>& files,
                     const std::vector<std::pair<std::string, std::string>>& digests,
                     const std::string& function) {
    std::string out;
    out += "// Generated by corvyn-assetgen from the page's built folder. Do not edit.\n";
    out += "#include \"shell/assets.h\"\n\nnamespace corvyn::shell {\nnamespace {\n\n";
    for (size_t n = 0; n < files.size(); ++n) {
        out += "const unsigned char stored_" + std::to_string(n) + "[] = {";
        const auto& s = files[n].stored;
        for (size_t i = 0; i < s.size(); ++i) {
            if (i % 24 == 0) out += "\n";
            out += std::to_string(static_cast<unsigned char>(s[i]));
            out += ',';
        }
        out += "\n};\n";
    }
    out += "\nconst AssetEntry entries[] = {\n";
    for (size_t n = 0; n < files.size(); ++n) {
        out += "    {" + c_string(files[n].key) + ", " + c_string(files[n].content_type) +
               ", {stored_" + std::to_string(n) + ", sizeof stored_" + std::to_string(n) + "}, " +
               std::to_string(files[n].bytes.size()) + "},\n";
    }
    out += "};\n\n";
    if (digests.empty()) {
        out += "const std::span<const DigestEntry> digests{};\n";
    } else {
        out += "const DigestEntry digest_list[] = {\n";
        for (const auto& [key, source] : digests)
            out += "    {" + c_string(key) + ", " + c_string(source) + "},\n";
        out += "};\nconst std::span<const DigestEntry> digests{digest_list};\n";
    }
    out += "\nconst AssetTable table{entries, digests};\n\n}  // namespace\n\n";
    out += "const AssetTable& " + function + "() { return table; }\n\n}  // namespace corvyn::shell\n";
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: corvyn-assetgen <page folder> <output .cpp> <function name>\n";
        return 2;
    }
    try {
        const fs::path root = argv[1];
        const fs::path output = argv[2];
        const std::string function = argv[3];
        if (!fs::is_directory(root)) throw std::runtime_error(root.string() + " is not a folder");

        std::vector<File> files;
        for (const auto& entry : fs::recursive_directory_iterator(root)) {
            if (!entry.is_regular_file()) continue;
            File file;
            file.key = "/" + fs::relative(entry.path(), root).generic_string();
            file.content_type = content_type_of(file.key);
            file.bytes = read_all(entry.path());
            file.stored = compress(file.bytes, file.content_type);
            files.push_back(std::move(file));
        }
        std::sort(files.begin(), files.end(),
                  [](const File& a, const File& b) { return a.key < b.key; });
        if (std::none_of(files.begin(), files.end(),
                         [](const File& f) { return f.key == "/index.html"; }))
            throw std::runtime_error(root.string() + " has no index.html");

        std::vector<std::pair<std::string, std::string>> digests;
        for (const auto& page : files) {
            if (page.content_type != "text/html") continue;
            for (const auto& src : script_sources(page.bytes)) {
                auto key = resolve_script_key(page.key, src);
                if (!key) continue;
                auto script = std::find_if(files.begin(), files.end(),
                                           [&](const File& f) { return f.key == *key; });
                if (script == files.end())
                    throw std::runtime_error(page.key + " loads " + src + ", which is not in the page's folder");
                digests.emplace_back(page.key, "'sha256-" + sha256_base64(script->bytes) + "'");
            }
        }

        const std::string text = generate(files, digests, function);
        std::string old;
        if (fs::exists(output)) old = read_all(output);
        if (old != text) {
            fs::create_directories(output.parent_path());
            std::ofstream out(output, std::ios::binary | std::ios::trunc);
            out << text;
            if (!out.flush()) throw std::runtime_error("can't write " + output.string());
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "corvyn-assetgen: " << e.what() << "\n";
        return 1;
    }
}
