#include "commands/bootstrap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "app/app_state.h"
#include "profiles/store.h"
#include "flags/published.h"
#include "support/state_fixture.h"

namespace corvyn::commands {
namespace {

// The text of the first string value after `key` in the payload.
std::string text_after(const std::string& json, std::string_view key) {
    const size_t at = json.find(key);
    if (at == std::string::npos) return "<missing " + std::string(key) + ">";
    const size_t start = at + key.size();
    return json.substr(start, json.find('"', start) - start);
}

// A writer that changes two parts together, taking their locks in the payload's order (profiles,
// then the cached published values), is seen by the payload either before or after, never half
// done.
TEST(Bootstrap, ThePayloadIsOneSnapshotOfThePartsItLocks) {
    testing::StateFixture f;
    app::AppState& state = *f.state;
    std::atomic<bool> done{false};
    std::jthread writer([&] {
        for (unsigned i = 0; !done.load(); ++i) {
            state.profiles.modify([&](profiles::ProfileStore& store) {
                store.active = i % 2 ? "quality" : "balanced";
                state.published.set(flags::PublishedValues{{{"Active", store.active}}, {}});
            });
        }
    });
    // Holds the Discord slot again and again, so a payload often waits there half gathered.
    std::jthread slot_holder([&] {
        while (!done.load()) {
            std::lock_guard lock(state.discord.mutex);
            std::this_thread::yield();
        }
    });
    while (!state.published.get()) std::this_thread::yield();
    // At least 300 payloads, and until the writer has changed the parts between payloads 10 times.
    size_t torn = 0;
    size_t changes = 0;
    std::string last;
    for (int i = 0; i < 300 || changes < 10; ++i) {
        const std::string json = build_bootstrap_json(state);
        const std::string active = text_after(json, R"("profiles":{"active":")");
        const std::string published = text_after(json, R"("published":{"values":{"Active":")");
        if (active != published) ++torn;
        if (active != last) ++changes;
        last = active;
    }
    done = true;
    writer.join();
    slot_holder.join();
    EXPECT_EQ(torn, 0u);
}

}  // namespace
}  // namespace corvyn::commands
