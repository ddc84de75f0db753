/*
 * Tests how system facts are gathered, merged and serialised. One test runs `gather_system_info`
 * on the host and compares it with `sysconf`. Others feed `system_info_from` chosen inputs to pin
 * its fallbacks, its de-duplication of graphics adapters and the JSON key order. The
 * `LinuxSystemFacts` tests drive the pure parsers for os-release, cpuinfo and meminfo text, and
 * the scan of a DRM folder, which here is a temporary directory of card entries.
 */
#include "app/system_info.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/linux/linux_system_facts.h"
#include "support/temp_dir.h"

namespace corvyn::app {
namespace {

namespace fs = std::filesystem;
using platform::GpuInfo;

TEST(SystemInfo, GatheredOnThisMachineWithSaneValues) {
    SystemInfo info = gather_system_info();
    EXPECT_EQ(info.platform, "linux");
    EXPECT_FALSE(info.os.empty());
    EXPECT_FALSE(info.cpu.empty());
    // The processor count must equal the number of processors online, as `sysconf` reports it.
    EXPECT_EQ(info.logical_processors, static_cast<std::uint64_t>(sysconf(_SC_NPROCESSORS_ONLN)));
    const auto pages = static_cast<std::uint64_t>(sysconf(_SC_PHYS_PAGES));
    const auto page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    // meminfo's kB figure and the page count describe the same memory.
    EXPECT_NEAR(static_cast<double>(info.memory_total), static_cast<double>(pages * page), 1 << 20);
    EXPECT_FALSE(info.display_hz);  // here the setup step takes it from the window's monitor
}

TEST(SystemInfo, FallbacksAndAdapterRules) {
    // Two identical records collapse to one, while two records that differ only in dedicated
    // memory both stay, so duplicates are judged on the whole record.
    std::vector<GpuInfo> gpus = {
        {"PCI 10de:2684 (nvidia)", 0, 0x10de},
        {"PCI 10de:2684 (nvidia)", 0, 0x10de},       // the same card twice: listed once
        {"PCI 1002:744c (amdgpu)", 1 << 30, 0x1002},
        {"PCI 1002:744c (amdgpu)", 2ull << 30, 0x1002},  // same name, other memory: listed
    };
    // With no cpu text, zero and absent counts and a rate of 1, the fallbacks give `Unknown
    // processor`, one logical processor, zero memory and no display rate.
    SystemInfo info = system_info_from("linux", "Linux", std::nullopt, 0, std::nullopt, gpus, 1);
    EXPECT_EQ(info.cpu, "Unknown processor");
    EXPECT_EQ(info.logical_processors, 1u);
    EXPECT_EQ(info.memory_total, 0u);
    EXPECT_EQ(info.gpus, (std::vector<GpuInfo>{gpus[0], gpus[2], gpus[3]}));
    EXPECT_FALSE(info.display_hz);  // a reported 1 Hz is no rate

    // A rate of 2 is kept and 0 becomes no rate. A blank cpu text stays blank, so the `Unknown
    // processor` fallback applies only when the text is absent.
    EXPECT_EQ(system_info_from("linux", "x", "", 8, 16, {}, 2).display_hz, 2u);
    EXPECT_EQ(system_info_from("linux", "x", "", 8, 16, {}, 0).display_hz, std::nullopt);
    EXPECT_EQ(system_info_from("linux", "x", "", 8, 16, {}, 144).cpu, "");  // blank stays blank
}

TEST(SystemInfo, JsonHasEveryKeyInOrder) {
    SystemInfo info{"linux", "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)", "AMD \"EPYC\"", 16,
                    34359738368, {{"PCI 10de:2684 (nvidia)", 25757220864, 4318}}, std::nullopt};
    // Keys come out in a fixed camelCase order. Quotes inside strings are escaped, 64-bit sizes
    // are written as plain integers, and an absent rate is written as `null`.
    EXPECT_EQ(serialize_system_info(info),
              R"j({"platform":"linux","os":"Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)",)j"
              R"j("cpu":"AMD \"EPYC\"","logicalProcessors":16,"memoryTotal":34359738368,)j"
              R"j("gpus":[{"name":"PCI 10de:2684 (nvidia)","dedicatedMemory":25757220864,)j"
              R"j("vendorId":4318}],"displayHz":null})j");
    // An empty adapter list still writes `"gpus":[]`, and a rate that is set is written as a
    // number.
    info.gpus.clear();
    info.display_hz = 60;
    EXPECT_EQ(serialize_system_info(info),
              R"j({"platform":"linux","os":"Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)",)j"
              R"j("cpu":"AMD \"EPYC\"","logicalProcessors":16,"memoryTotal":34359738368,)j"
              R"j("gpus":[],"displayHz":60})j");
}

TEST(LinuxSystemFacts, OsReleaseNames) {
    struct Case {
        std::string text;
        std::optional<std::string> name;
    };
    // PRETTY_NAME wins; without it, NAME and VERSION are joined by a space. Double or single
    // quotes are removed and backslash escapes undone. An empty PRETTY_NAME falls through to NAME,
    // and text with neither key gives no name.
    const Case cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
         "Debian GNU/Linux 12 (bookworm)"},
        {"NAME=Fedora\nVERSION=\"39 (Workstation Edition)\"\n", "Fedora 39 (Workstation Edition)"},
        {"NAME='Arch Linux'\n", "Arch Linux"},
        {"PRETTY_NAME=\"Say \\\"hi\\\" \\$HOME\"", "Say \"hi\" $HOME"},
        {"PRETTY_NAME=\"\"\nNAME=Alpine\n", "Alpine"},
        {"# only a comment\nID=x\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::os_release_name(c.text), c.name) << c.text;

    // The kernel release is appended in parentheses; with no name, `Linux` stands in.
    EXPECT_EQ(platform::os_text("Debian GNU/Linux 12 (bookworm)", "6.1.0-18-amd64"),
              "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0-18-amd64)");
    EXPECT_EQ(platform::os_text(std::nullopt, std::nullopt), "Linux");
    EXPECT_EQ(platform::os_text(std::nullopt, "6.1.0"), "Linux (kernel 6.1.0)");
}

TEST(LinuxSystemFacts, ProcessorAndMemoryTexts) {
    // The first `model name` line wins and its value is trimmed on both ends. A present but blank
    // value gives an empty string, unlike the `nullopt` for text without such a line.
    EXPECT_EQ(platform::cpuinfo_model_name("processor\t: 0\nvendor_id\t: GenuineIntel\n"
                                           "model name\t:   Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz  \n"
                                           "processor\t: 1\nmodel name\t: other\n"),
              "Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz");
    EXPECT_EQ(platform::cpuinfo_model_name("model name\t:   \n"), "");
    EXPECT_EQ(platform::cpuinfo_model_name("processor\t: 0\nBogoMIPS\t: 50\n"), std::nullopt);

    // MemTotal is read in kB and multiplied by 1024: 32795436 kB is 33582526464 bytes. The key
    // must match as a whole (`SwapMemTotal` doesn't count) and the value must be a number.
    EXPECT_EQ(platform::meminfo_total("MemTotal:       32795436 kB\nMemFree: 1 kB\n"),
              32795436ull * 1024);
    EXPECT_EQ(platform::meminfo_total("SwapMemTotal: 5 kB\n"), std::nullopt);
    EXPECT_EQ(platform::meminfo_total("MemTotal: lots\n"), std::nullopt);
    EXPECT_EQ(platform::meminfo_total(""), std::nullopt);
}

TEST(LinuxSystemFacts, GraphicsCardsFromADrmFolder) {
    testing::TempDir drm;
    // card1 has vendor, device, a VRAM total and a `driver` symlink; the name of the link's target
    // folder becomes the parenthesised suffix. card0 has neither a link nor a VRAM file, so it
    // gets no suffix and memory 0.
    drm.write("card1/device/vendor", "0x1002\n");
    drm.write("card1/device/device", "0x744c\n");
    drm.write("card1/device/mem_info_vram_total", "25753026560\n");
    fs::create_directories(drm / "drivers/amdgpu");
    fs::create_symlink(drm / "drivers/amdgpu", drm / "card1/device/driver");
    drm.write("card0/device/vendor", "0x10de\n");
    drm.write("card0/device/device", "0x2684\n");
    // A connector of card0 and a framebuffer without a PCI vendor are not adapters.
    drm.write("card0-HDMI-A-1/status", "connected\n");
    drm.write("card2/device/modalias", "platform:simple-framebuffer\n");
    drm.write("renderD128/dev", "226:128\n");
    // A vendor that isn't a hex number drops card10, and `renderD128` isn't a card entry.
    drm.write("card10/device/vendor", "garbage\n");
    drm.write("card10/device/device", "0x1\n");

    // card0's entry comes before card1's, and a folder that doesn't exist gives an empty list
    // rather than an error.
    EXPECT_EQ(platform::drm_graphics_adapters(drm.path()),
              (std::vector<GpuInfo>{{"PCI 10de:2684", 0, 0x10de},
                                    {"PCI 1002:744c (amdgpu)", 25753026560, 0x1002}}));
    EXPECT_TRUE(platform::drm_graphics_adapters(drm / "missing").empty());
}

}  // namespace
}  // namespace corvyn::app
