/*
 * Gathers machine facts on Linux by reading small text files under /etc, /proc and /sys and
 * parsing them with helpers that take the text or folder as input, so the parsing can run on
 * fixtures. Each public fact function reads its file through read_text and hands the text to its
 * parser. A read or parse failure becomes an absent value, or the fallback name "Linux" for the OS
 * text. No state is kept between calls.
 */
#include "platform/linux/linux_system_facts.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fmt/format.h>

#include "util/fs.h"
#include "util/text.h"

namespace corvyn::platform {

namespace fs = std::filesystem;

namespace {

// The byte limit passed to util::read_file_bounded for every file read here: 1 << 20 = 1048576
// bytes.
constexpr std::uint64_t kSmallFileLimit = 1 << 20;

// Drops the error detail of the bounded read, so callers only see text or nothing.
std::optional<std::string> read_text(const fs::path& path) {
    auto text = util::read_file_bounded(path, kSmallFileLimit);
    if (!text) return std::nullopt;
    return *text;
}

// Accepts surrounding ASCII whitespace and an optional 0x/0X prefix, so "0x1234\n" gives 4660. The
// digits must fill the whole remaining text: trailing junk, an empty string or a value past 64
// bits (from_chars reports result_out_of_range) all give nullopt.
std::optional<std::uint64_t> parse_hex(std::string_view text) {
    text = util::trim_ascii(text);
    if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// Same whole-text rule as parse_hex, in base 10; a sign or a unit suffix such as "kB" makes it
// fail, which is why meminfo_total strips the unit first.
std::optional<std::uint64_t> parse_decimal(std::string_view text) {
    text = util::trim_ascii(text);
    std::uint64_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

// An os-release value: shell-style quotes removed, backslash escapes undone.
std::string unquote(std::string_view value) {
    value = util::trim_ascii(value);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        char quote = value.front();
        value = value.substr(1, value.size() - 2);
        // Single-quoted text is taken literally, so it returns before the escape loop; a
        // double-quoted or bare value falls through to it.
        if (quote == '\'') return std::string(value);
    }
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // A backslash keeps the next character as it is, so "a\"b" becomes a"b; a lone trailing
        // backslash is kept.
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        out += value[i];
    }
    return out;
}

// Returns the first "key=" line whose unquoted value is nonempty. A key with an empty value is
// skipped, so a later line can still match. The check for '=' right after the key rejects longer
// keys that share the prefix. Lines are trimmed, so indented entries count.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
        line = util::trim_ascii(line);
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
            std::string value = unquote(line.substr(key.size() + 1));
            if (!value.empty()) return value;
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

}  // namespace

// Example: with no PRETTY_NAME, NAME="Foo" and VERSION="1 (X)" give "Foo 1 (X)", and NAME alone
// gives "Foo". Without a usable NAME the result is absent even when VERSION exists.
std::optional<std::string> os_release_name(std::string_view os_release) {
    if (auto pretty = os_release_value(os_release, "PRETTY_NAME")) return pretty;
    auto name = os_release_value(os_release, "NAME");
    if (!name) return std::nullopt;
    if (auto version = os_release_value(os_release, "VERSION")) return *name + " " + *version;
    return name;
}

std::string os_text(std::optional<std::string> name, std::optional<std::string> kernel_release) {
    std::string text = name ? *name : "Linux";
    // An empty kernel release is treated as unknown and adds nothing.
    if (kernel_release && !kernel_release->empty()) text += " (kernel " + *kernel_release + ")";
    return text;
}

// Stops at the first matching line, so only the first processor's entry is used. Keys are compared
// after trimming because cpuinfo pads them with tabs before the colon. A matching key with an
// empty value yields an empty string, not nullopt.
std::optional<std::string> cpuinfo_model_name(std::string_view cpuinfo) {
    size_t start = 0;
    while (start < cpuinfo.size()) {
        size_t end = cpuinfo.find('\n', start);
        std::string_view line =
            cpuinfo.substr(start, end == std::string_view::npos ? end : end - start);
        size_t colon = line.find(':');
        if (colon != std::string_view::npos && util::trim_ascii(line.substr(0, colon)) == "model name")
            return std::string(util::trim_ascii(line.substr(colon + 1)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> meminfo_total(std::string_view meminfo) {
    size_t at = meminfo.find("MemTotal:");
    // The key must start a line; if the first "MemTotal:" found is mid-line, the result is absent
    // rather than searched further.
    if (at == std::string_view::npos || (at > 0 && meminfo[at - 1] != '\n')) return std::nullopt;
    // 9 is the length of "MemTotal:".
    std::string_view rest = meminfo.substr(at + 9);
    rest = rest.substr(0, rest.find('\n'));
    rest = util::trim_ascii(rest);
    if (!rest.ends_with("kB")) return std::nullopt;
    auto kib = parse_decimal(rest.substr(0, rest.size() - 2));
    if (!kib) return std::nullopt;
    // The value is in kibibytes: "MemTotal:  16318816 kB" gives 16318816 × 1024 = 16710467584
    // bytes.
    return *kib * 1024;
}

// Only entries named "card" followed by digits alone are taken, so connector entries such as
// card0-HDMI-A-1 fail parse_decimal and are skipped. Sorting by number puts card10 after card2,
// not after card1.
std::vector<GpuInfo> drm_graphics_adapters(const fs::path& drm_root) {
    std::vector<std::pair<std::uint64_t, fs::path>> cards;
    std::error_code ec;
    // A failure to open or step the folder ends the scan quietly; cards found before it are still
    // reported.
    for (fs::directory_iterator it(drm_root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.starts_with("card")) continue;
        if (auto number = parse_decimal(std::string_view(name).substr(4)))
            cards.emplace_back(*number, it->path());
    }
    std::sort(cards.begin(), cards.end());

    std::vector<GpuInfo> out;
    for (const auto& [number, card] : cards) {
        fs::path device = card / "device";
        // Only PCI devices say who made them; framebuffer and virtual-display drivers don't.
        auto vendor_text = read_text(device / "vendor");
        auto device_text = read_text(device / "device");
        if (!vendor_text || !device_text) continue;
        auto vendor = parse_hex(*vendor_text);
        auto device_id = parse_hex(*device_text);
        // Vendor ids wider than 16 bits are skipped; the device id has no such bound and a wider
        // one just prints with more digits.
        if (!vendor || !device_id || *vendor > 0xFFFF) continue;
        const std::uint64_t vendor_value = *vendor;
        const std::uint64_t device_value = *device_id;

        GpuInfo gpu;
        gpu.vendor_id = static_cast<std::uint32_t>(vendor_value);
        // Example: vendor 0x1234 and device 0x5678 give "PCI 1234:5678".
        gpu.name = fmt::format("PCI {:04x}:{:04x}", vendor_value, device_value);
        std::error_code link_ec;
        // The driver link's last component is the driver's name, appended in parentheses; without
        // a readable link the bare PCI name stays.
        fs::path driver = fs::read_symlink(device / "driver", link_ec);
        if (!link_ec && !driver.filename().empty())
            gpu.name += " (" + driver.filename().string() + ")";
        // A missing file leaves dedicated_memory at its default, while a present but unparsable
        // one sets it to 0.
        if (auto vram = read_text(device / "mem_info_vram_total"))
            gpu.dedicated_memory = parse_decimal(*vram).value_or(0);
        out.push_back(std::move(gpu));
    }
    return out;
}

std::string_view platform_name() { return "linux"; }

std::string os_description() {
    auto release = read_text("/etc/os-release");
    // /usr/lib/os-release is the fallback location that the os-release format defines when
    // /etc/os-release is absent.
    if (!release) release = read_text("/usr/lib/os-release");
    std::optional<std::string> name = release ? os_release_name(*release) : std::nullopt;
    std::optional<std::string> kernel;
    if (auto text = read_text("/proc/sys/kernel/osrelease"))
        kernel = std::string(util::trim_ascii(*text));
    return os_text(std::move(name), std::move(kernel));
}

std::optional<std::string> processor_name() {
    auto cpuinfo = read_text("/proc/cpuinfo");
    if (!cpuinfo) return std::nullopt;
    return cpuinfo_model_name(*cpuinfo);
}

std::uint64_t logical_processor_count() {
    // Counts processors online now, not all configured; a sysconf failure (-1) maps to 0.
    long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? static_cast<std::uint64_t>(count) : 0;
}

std::optional<std::uint64_t> physical_memory() {
    auto meminfo = read_text("/proc/meminfo");
    if (!meminfo) return std::nullopt;
    return meminfo_total(*meminfo);
}

std::vector<GpuInfo> graphics_adapters() { return drm_graphics_adapters("/sys/class/drm"); }

// Linux offers no display-independent refresh rate; the fact stays absent.
std::optional<std::uint32_t> display_refresh_hz() { return std::nullopt; }

}  // namespace corvyn::platform
