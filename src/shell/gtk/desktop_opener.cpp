#include "shell/gtk/desktop_opener.h"

#include <gio/gio.h>

namespace corvyn::shell {

std::string file_uri(const std::filesystem::path& path) {
    char* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    // g_filename_to_uri returns null for a relative path or on error; that becomes an empty string
    // here.
    std::string out = uri ? uri : "";
    g_free(uri);
    return out;
}

tl::expected<void, std::string> launch_default_for_uri(const std::string& uri) {
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        // This fallback text is used when GIO reports failure without filling in a GError.
        std::string text = error ? error->message : "the desktop couldn't open it";
        if (error) g_error_free(error);
        return tl::unexpected(text);
    }
    return {};
}

bool show_in_file_manager(const std::filesystem::path& path) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    const std::string uri = file_uri(path);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri.c_str());
    // Waits up to 3000 ms for a reply, passing an empty startup id. No reply, or an error, gives
    // false so the caller can fall back.
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace corvyn::shell
