#include "shell/gtk/page_view.h"

#include <libsoup/soup.h>

#include <cstring>
#include <string_view>

#include "core/logging.h"
#include "shell/page_bridge.h"

namespace corvyn::shell {
namespace {

const core::Logger log{"corvyn::shell::page"};
constexpr double kMemoryPollSeconds = 120;

struct SchemeData {
    const AssetTable* assets;
    std::string policy;
};

void finish_not_found(WebKitURISchemeRequest* request) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The host of an address, or empty.
std::string host_of(const char* uri) {
    if (!uri) return {};
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    if (!parsed) return {};
    const char* host = g_uri_get_host(parsed);
    std::string out = host ? host : "";
    g_uri_unref(parsed);
    return out;
}

std::string scheme_of(const char* uri) {
    if (!uri) return {};
    char* scheme = g_uri_parse_scheme(uri);
    std::string out = scheme ? scheme : "";
    g_free(scheme);
    for (auto& c : out) c = static_cast<char>(g_ascii_tolower(c));
    return out;
}

void serve_request(WebKitURISchemeRequest* request, gpointer user_data) {
    const auto* data = static_cast<const SchemeData*>(user_data);
    if (host_of(webkit_uri_scheme_request_get_uri(request)) != kPageHost) {
        finish_not_found(request);
        return;
    }
    const char* path = webkit_uri_scheme_request_get_path(request);
    auto response = serve_asset(*data->assets, path ? path : "/", data->policy);
    if (!response) {
        finish_not_found(request);
        return;
    }
    const auto size = static_cast<gssize>(response->body.size());
    GInputStream* stream = g_memory_input_stream_new_from_data(
        g_memdup2(response->body.data(), response->body.size()), size, g_free);
    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(answer, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(answer, response->content_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (response->content_security_policy)
        soup_message_headers_append(headers, "Content-Security-Policy",
                                    response->content_security_policy->c_str());
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
}

gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer user_data) {
    auto* handlers = static_cast<PageViewHandlers*>(user_data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = webkit_uri_request_get_uri(request);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page_uri(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    const std::string scheme = scheme_of(uri);
    const bool web_link = scheme == "http" || scheme == "https";
    // Only what the user chose leaves the window: a followed link, or a new window opened by a
    // click. Script can't send the user anywhere on its own.
    const bool by_user = webkit_navigation_action_is_user_gesture(action) ||
                         webkit_navigation_action_get_navigation_type(action) ==
                             WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
    if (web_link && by_user && handlers && handlers->on_outside_link) {
        handlers->on_outside_link(uri);
    } else {
        log.warn("Refused to leave the page for {}", uri ? uri : "");
    }
    return TRUE;
}

gboolean deny_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

GtkWidget* refuse_new_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void message_received(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user_data) {
    auto* view = static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(user_data), "corvyn-view"));
    auto* handlers = static_cast<PageViewHandlers*>(g_object_get_data(G_OBJECT(user_data), "corvyn-handlers"));
    if (!view || !handlers || !handlers->on_message) return;
    // Only the program's own page may call the core.
    if (!is_own_page_uri(webkit_web_view_get_uri(view))) {
        log.warn("Ignored a message from a page that is not Corvyn's");
        return;
    }
    // The page posts a string of JSON; a posted object is read as its JSON form.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
    if (!text) {
        log.warn("Ignored a page message that isn't JSON");
        return;
    }
    std::string message(text);
    g_free(text);
    handlers->on_message(std::move(message));
}

}  // namespace

bool is_own_page_uri(const char* uri) {
    return uri && scheme_of(uri) == kPageScheme && host_of(uri) == kPageHost;
}

WebKitWebContext* create_page_context(const AppConfig& config) {
    // WebKit measures its web process's memory every 30 s by default by reading the whole of
    // /proc/self/smaps: 15-30 ms a time over a JavaScript engine's address space, most of what a
    // hidden launcher costs. One page of our own grows slowly; measured every 2 minutes, the
    // engine's memory limits still hold at a quarter of the cost.
    WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
    WebKitWebContext* context =
        WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory, nullptr));
    webkit_memory_pressure_settings_free(memory);
    auto* data = new SchemeData{config.assets, config.content_security_policy};
    webkit_web_context_register_uri_scheme(
        context, std::string(kPageScheme).c_str(), serve_request, data,
        [](gpointer p) { delete static_cast<SchemeData*>(p); });
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kPageScheme).c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kPageScheme).c_str());
    return context;
}

WebKitWebView* create_page_view(WebKitWebContext* context, const AppConfig& config,
                                const WindowConfig& window, PageViewHandlers* handlers) {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    if (const std::string start = page_start_script(config.freeze_prototype); !start.empty()) {
        WebKitUserScript* script = webkit_user_script_new(
            start.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
        webkit_user_content_manager_add_script(content, script);
        webkit_user_script_unref(script);
    }

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, nullptr));
    g_object_set_data(G_OBJECT(content), "corvyn-view", view);
    g_object_set_data(G_OBJECT(content), "corvyn-handlers", handlers);
    const std::string signal = "script-message-received::" + std::string(kMessageHandlerName);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(message_received), content);
    webkit_user_content_manager_register_script_message_handler(
        content, std::string(kMessageHandlerName).c_str());
    g_object_unref(content);  // the view holds it

    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_developer_extras(settings, window.devtools);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    // The page draws itself while the view still sits in its offscreen window, and only then asks
    // for the window to be shown. With compositing, a view there gets no animation frames and
    // paints nothing new until it is in a shown window, so the window would open on a stale
    // picture (the splash) until compositing starts up there: seconds on a software renderer
    // such as Xvfb's. Drawn without compositing, the page is complete when the window appears:
    // each painted frame reaches the view in turn with the page's messages, and the page asks
    // for the window only after the frame that drew it.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // What shows behind a transparent window's page is the shell's to set (paint_backdrop).
    g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), handlers);
    g_signal_connect(view, "permission-request", G_CALLBACK(deny_permission), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(refuse_new_view), nullptr);

    std::string url = window.url;
    while (url.starts_with('/')) url.erase(0, 1);
    const std::string address = std::string(kPageOrigin) + "/" + url;
    webkit_web_view_load_uri(view, address.c_str());
    return view;
}

void run_page_script(WebKitWebView* view, const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace corvyn::shell
