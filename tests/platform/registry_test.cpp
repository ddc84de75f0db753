/*
 * Tests the registry readers. The system registry reads nothing here. The in-memory registry loads
 * hives, keys and string values from a JSON object and refuses any other JSON shape.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include "support/memory_registry.h"

namespace corvyn::platform {
namespace {

using testing::MemoryRegistry;

TEST(Registry, TheLinuxStandInHasNoKeys) {
    // Even a key path that is commonly set reads as absent; an empty value name asks for the key's
    // default value.
    auto registry = system_registry();
    ASSERT_TRUE(registry);
    EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser,
                                    "Software\\Classes\\roblox-player\\shell\\open\\command", ""),
              std::nullopt);
}

TEST(Registry, MemoryRegistryLoadsTheJsonShape) {
    auto registry = MemoryRegistry::from_json(R"({
        "HKEY_CURRENT_USER": {
            "Software\\Classes\\roblox-player\\shell\\open\\command": {"": "\"C:\\Corvyn\\Corvyn.exe\" %1"},
            "Software\\ROBLOX Corporation\\Environments\\roblox-player": {"clientExe": "C:\\R\\RobloxPlayerBeta.exe"}
        },
        "HKEY_LOCAL_MACHINE": {"Software\\X": {"v": "machine"}}
    })");
    ASSERT_TRUE(registry) << registry.error();
    // Key paths and value names match without regard to case: SOFTWARE\\classes finds
    // Software\\Classes, and CLIENTEXE finds clientExe.
    EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser,
                                    "SOFTWARE\\classes\\roblox-player\\shell\\open\\command", ""),
              "\"C:\\Corvyn\\Corvyn.exe\" %1");
    EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser,
                                    "Software\\ROBLOX Corporation\\Environments\\roblox-player",
                                    "CLIENTEXE"),
              "C:\\R\\RobloxPlayerBeta.exe");
    EXPECT_EQ(registry->read_string(RegistryHive::LocalMachine, "Software\\X", "v"), "machine");
    // Hives are separate, and a key with no default value gives nothing for the empty name.
    EXPECT_EQ(registry->read_string(RegistryHive::CurrentUser, "Software\\X", "v"), std::nullopt);
    EXPECT_EQ(registry->read_string(RegistryHive::LocalMachine, "Software\\X", ""), std::nullopt);
}

TEST(Registry, MemoryRegistryRefusesOtherShapes) {
    // Refused in turn: a top-level array, an unknown hive, a hive that isn't an object, a value
    // that isn't a string, and JSON that doesn't parse.
    for (const char* text : {"[]", R"({"HKEY_USERS": {}})", R"({"HKEY_CURRENT_USER": []})",
                             R"({"HKEY_CURRENT_USER": {"K": {"v": 1}}})", "{"}) {
        EXPECT_FALSE(MemoryRegistry::from_json(text)) << text;
    }
}

}  // namespace
}  // namespace corvyn::platform
