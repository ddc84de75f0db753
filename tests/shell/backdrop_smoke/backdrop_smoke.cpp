// Opens the real GTK shell under Xvfb as the main window starts: transparent, with the Mica
// material, in the dark theme. Its page has a semi-transparent band over nothing, holding a long
// figure. Where the page paints nothing the window shows the material's stand-in, Windows' solid
// dark Mica colour. The page shortens the figure so that only a small area of the window is
// drawn again: where the figure's tail was, the band must show its own colour again, not the old
// text under it. The material follows the theme; last, the page paints its own ground and
// clears the material.
//
//   corvyn-backdrop-smoke <output folder>

#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "helpers/screenshot.h"
#include "shell/app_config.h"
#include "shell/gtk/gtk_shell.h"

namespace corvyn::shell {
const AssetTable& backdrop_page_assets();
}

namespace {

using namespace corvyn::shell;
namespace fs = std::filesystem;

int failures = 0;
Shell* shell_ptr = nullptr;

void check(bool ok, const std::string& what) {
    std::fprintf(stderr, "%s %s\n", ok ? "ok  " : "FAIL", what.c_str());
    if (!ok) ++failures;
}

struct Rgb {
    int r = 0, g = 0, b = 0;
    std::string text() const {
        return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(b);
    }
};

bool near(const Rgb& a, const Rgb& b) {
    return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

// A screenshot, read back, with the window's place on the screen.
struct Shot {
    GdkPixbuf* pixbuf = nullptr;
    int x0 = 0, y0 = 0;  // the window's top-left corner

    ~Shot() {
        if (pixbuf) g_object_unref(pixbuf);
    }
    // A pixel at page coordinates.
    Rgb at(int x, int y) const {
        const int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const int channels = gdk_pixbuf_get_n_channels(pixbuf);
        const guchar* p = gdk_pixbuf_read_pixels(pixbuf) + (y0 + y) * stride + (x0 + x) * channels;
        return {p[0], p[1], p[2]};
    }
};

GtkWidget* main_window() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* i = all; i; i = i->next) {
        auto* window = GTK_WINDOW(i->data);
        const char* title = gtk_window_get_title(window);
        if (title && std::string(title) == "Corvyn" && gtk_widget_get_visible(GTK_WIDGET(window)))
            found = GTK_WIDGET(window);
    }
    g_list_free(all);
    return found;
}

bool take(const fs::path& png, Shot& shot) {
    auto taken = corvyn::test_helpers::take_screenshot(png);
    check(taken.taken, "the screenshot " + png.filename().string() + " is taken " + taken.error);
    GtkWidget* window = main_window();
    check(window != nullptr, "the window is on screen");
    if (!taken.taken || !window) return false;
    gdk_window_get_origin(gtk_widget_get_window(window), &shot.x0, &shot.y0);
    shot.pixbuf = gdk_pixbuf_new_from_file(png.c_str(), nullptr);
    check(shot.pixbuf != nullptr, "the screenshot can be read back");
    return shot.pixbuf != nullptr;
}

// The band (40,40 600×80): the long figure's tail covers about x 140–520 of the page; the
// band's right end (x 600–630) never holds text.
constexpr int kTailLeft = 140, kTailRight = 520, kTop = 55, kBottom = 105;
constexpr int kBareX = 615, kBareY = 80;
// Windows' solid colour for dark Mica, which stands in for the material here.
constexpr Rgb kMica{32, 32, 32};

// How many pixels of the tail's area differ from the bare band.
int marked_pixels(const Shot& shot) {
    const Rgb bare = shot.at(kBareX, kBareY);
    int marked = 0;
    for (int y = kTop; y < kBottom; ++y)
        for (int x = kTailLeft; x < kTailRight; ++x)
            if (!near(shot.at(x, y), bare)) ++marked;
    return marked;
}

// Replies to the page a moment after it asks, once the window has been drawn, after `then`.
void after_a_moment(CommandCall call, std::function<void()> then) {
    struct Pending {
        CommandCall call;
        std::function<void()> then;
    };
    g_timeout_add(800, [](gpointer data) -> gboolean {
        auto* p = static_cast<Pending*>(data);
        p->then();
        p->call.reply(true, "null");
        delete p;
        return G_SOURCE_REMOVE;
    }, new Pending{std::move(call), std::move(then)});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: corvyn-backdrop-smoke <output folder>\n");
        return 2;
    }
    const fs::path out = fs::absolute(argv[1]);
    fs::remove_all(out);
    fs::create_directories(out / "runtime");
    ::chmod((out / "runtime").c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", (out / "runtime").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (out / "config").c_str(), 1);

    bool shortened_seen = false;
    bool cleared_seen = false;
    int marked_before = 0;
    Rgb band_before;

    ShellHooks hooks;
    hooks.setup = [&](Shell& shell) -> tl::expected<void, std::string> {
        shell_ptr = &shell;
        g_timeout_add_seconds(25, [](gpointer) -> gboolean {
            check(false, "the page went through its steps in time");
            std::fflush(stderr);
            _exit(1);
        }, nullptr);
        return {};
    };
    hooks.command = [&](CommandCall call) {
        if (call.name == "app_ready") {
            shell_ptr->show_window("main");
            call.reply(true, "null");
        } else if (call.name == "long_figure_shown") {
            after_a_moment(std::move(call), [&out, &marked_before, &band_before] {
                Shot shot;
                if (!take(out / "long-figure.png", shot)) return;
                marked_before = marked_pixels(shot);
                check(marked_before > 500, "the long figure is drawn across the band (" +
                                               std::to_string(marked_before) + " pixels of text)");
                band_before = shot.at(kBareX, kBareY);
                const Rgb outside = shot.at(800, 300);
                check(near(outside, kMica), "where the page draws nothing the window shows dark Mica's colour (" +
                                                outside.text() + ")");
                // A quarter of white over the material, drawn once.
                check(near(band_before, {88, 88, 88}), "the band is drawn a quarter opaque over it (" +
                                                           band_before.text() + ")");
            });
        } else if (call.name == "figure_shortened") {
            shortened_seen = true;
            after_a_moment(std::move(call), [&out, &band_before] {
                Shot shot;
                if (!take(out / "short-figure.png", shot)) return;
                const int marked = marked_pixels(shot);
                check(marked == 0, "where the long figure's tail was, the band shows its own colour (" +
                                       std::to_string(marked) + " pixels differ from " +
                                       shot.at(kBareX, kBareY).text() + ")");
                // Drawn again, the band keeps its colour rather than gaining opacity.
                check(near(shot.at(kBareX, kBareY), band_before),
                      "the band drawn again is as transparent as before (" + band_before.text() + " -> " +
                          shot.at(kBareX, kBareY).text() + ")");
                check(near(shot.at(800, 300), kMica),
                      "the window still shows the material where the page draws nothing (" +
                          shot.at(800, 300).text() + ")");
            });
        } else if (call.name == "theme_light") {
            after_a_moment(std::move(call), [&out] {
                Shot shot;
                if (!take(out / "light.png", shot)) return;
                check(near(shot.at(800, 300), {243, 243, 243}),
                      "in the light theme the material is light Mica's colour (" + shot.at(800, 300).text() + ")");
            });
        } else if (call.name == "material_cleared") {
            cleared_seen = true;
            after_a_moment(std::move(call), [&out] {
                Shot shot;
                if (!take(out / "no-material.png", shot)) return;
                // #102030, and a quarter of white over it.
                check(near(shot.at(800, 300), {16, 32, 48}),
                      "once the page paints its own ground and clears the material, the window shows "
                      "that ground (" + shot.at(800, 300).text() + ")");
                check(near(shot.at(kBareX, kBareY), {76, 88, 100}),
                      "and the band over it (" + shot.at(kBareX, kBareY).text() + ")");
                g_timeout_add(100, [](gpointer) -> gboolean {
                    shell_ptr->exit(0);
                    return G_SOURCE_REMOVE;
                }, nullptr);
            });
        } else {
            call.reply(false, "\"Command " + call.name + " not found\"");
        }
    };

    AppConfig config = make_app_config();
    config.assets = &backdrop_page_assets();
    check(!config.windows.empty() && config.windows.front().transparent &&
              config.windows.front().effects == std::vector<std::string>{"mica"},
          "the main window is transparent, with the Mica material");
    ShellOptions options;
    options.window_state_file = out / ".window-state.json";
    const int code = run_gtk_shell(config, options, hooks, argc, argv);
    check(code == 0, "the shell exits with 0");
    check(shortened_seen, "the page shortened its figure");
    check(cleared_seen, "the page cleared the material");
    return failures == 0 ? 0 : 1;
}
