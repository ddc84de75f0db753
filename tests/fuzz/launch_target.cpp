// What the user types or pastes to launch, and the web links the program accepts or opens.

#include "fuzz_input.h"
#include "net/web_url.h"
#include "roblox/deeplink.h"
#include "shell/opener.h"

using namespace corvyn;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    if (auto target = roblox::parse_launch_target(text)) {
        (void)roblox::launch_target_json(*target);
        if (auto* experience = std::get_if<roblox::ExperienceTarget>(&*target)) {
            const std::string link = roblox::build_launch_link(*experience);
            fuzz::check(link.find_first_of(" \t\r\n\"") == std::string::npos,
                        "a launch link holds no white space or quotes");
        }
    }
    if (auto url = net::parse_web_url(text)) {
        auto again = net::parse_web_url(url->serialised);
        fuzz::check(again.has_value(), "a normalised address parses again");
        fuzz::check(again->serialised == url->serialised, "normalising is stable");
        if (url->query) (void)roblox::query_value(*url->query, "placeId");
    }
    (void)roblox::canonical_server_id(text);
    (void)shell::check_openable_link(text);
    return 0;
}
