#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corvyn::net {

// Every base address Corvyn talks to, in one place. The defaults are the real https services;
// tests build their state with loopback addresses instead. Nothing in a release build changes
// these from the environment or the settings.
struct Endpoints {
    std::string client_settings = "https://clientsettings.roblox.com";
    std::string setup_cdn = "https://setup.rbxcdn.com";
    std::string code_host_api = "https://api.github.com";
    std::string code_host_raw = "https://raw.githubusercontent.com";
    std::string roblox_web = "https://www.roblox.com";
    std::string roblox_apis = "https://apis.roblox.com";
    std::string roblox_games = "https://games.roblox.com";
    std::string roblox_thumbnails = "https://thumbnails.roblox.com";
    std::string roblox_users = "https://users.roblox.com";
    // RoValra's server-location service: where a game server stands, and its city lists.
    std::string server_location = "https://apis.rovalra.com";
    std::string update_feed = "https://corvyn.app";
    // The repository (owner/name) whose commit history records Roblox's WindowsPlayer releases;
    // a path part on the code host, so it is never rerouted.
    std::string version_record_repository = "bluepilledgreat/Roblox-DeployHistory-Tracker";
    // The cloud regions' key-value database endpoints whose connect time is measured: "{code}"
    // stands for a region's code, "{n}" for its index plus one; empty pings nothing.
    std::string cloud_region_host = "dynamodb.{code}.amazonaws.com";
    uint16_t cloud_region_port = 443;
    // The loopback base every address was moved under (rerouted_to), or empty; addresses that
    // arrive from a service (an update's package) move under it too.
    std::string rerouted_base;

    // The same record with every base moved under one loopback base address, the real host name
    // becoming the first path segment: "https://clientsettings.roblox.com" with the base
    // "http://127.0.0.1:8080" becomes "http://127.0.0.1:8080/clientsettings.roblox.com". The
    // cloud regions are then pinged nowhere until the caller points them at its own listeners.
    Endpoints rerouted_to(std::string_view base) const;
};

// "https://host[/...]" -> base + "/host[/...]"; other texts are returned unchanged.
std::string reroute_url(std::string_view url, std::string_view base);

}  // namespace corvyn::net
