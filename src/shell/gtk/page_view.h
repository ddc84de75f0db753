#pragma once

// The web view that shows the page: served from the asset table under the program's own scheme
// with its content security policy, messages from the page through the script message handler,
// navigation anywhere else refused.

#include <webkit2/webkit2.h>

#include <functional>
#include <string>

#include "shell/app_config.h"

namespace corvyn::shell {

struct PageViewHandlers {
    // A message the program's own page posted (its JSON text).
    std::function<void(std::string json)> on_message;
    // An http or https address the user asked to open outside the window.
    std::function<void(std::string uri)> on_outside_link;
};

// Registers the page's scheme on the web context (once per process).
WebKitWebContext* create_page_context(const AppConfig& config);

// A web view of `context` for window `window`, loading its page. `handlers` must outlive the
// view.
WebKitWebView* create_page_view(WebKitWebContext* context, const AppConfig& config,
                                const WindowConfig& window, PageViewHandlers* handlers);

// Whether the address belongs to the program's own page (corvyn://localhost/...).
bool is_own_page_uri(const char* uri);

// Runs script in the page; the result is not awaited.
void run_page_script(WebKitWebView* view, const std::string& script);

}  // namespace corvyn::shell
