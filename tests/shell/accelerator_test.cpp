/*
 * Checks the two renderings of a Shortcut against one table. gtk_accelerator gives the GTK
 * accelerator string, or nothing when the key code has no GTK name. shortcut_text gives the
 * readable form.
 */
#include "shell/accelerator.h"

#include <gtest/gtest.h>

namespace corvyn::shell {
namespace {

TEST(Accelerator, ShortcutsInGtkForm) {
    // Judged by the rows, the Shortcut flags run alt, ctrl, shift, super, then the key code. Both
    // outputs still print the modifiers as Ctrl/Control, Alt, Shift, Super.
    struct Case {
        Shortcut shortcut;
        std::optional<std::string> gtk;
        std::string text;
    };
    const Case cases[] = {
        {{false, true, true, false, "KeyS"}, "<Control><Shift>s", "Ctrl+Shift+KeyS"},
        {{true, false, false, false, "F9"}, "<Alt>F9", "Alt+F9"},
        {{true, true, true, true, "Digit0"}, "<Control><Alt><Shift><Super>0", "Ctrl+Alt+Shift+Super+Digit0"},
        {{false, true, false, false, "Numpad7"}, "<Control>KP_7", "Ctrl+Numpad7"},
        {{false, true, false, false, "NumpadAdd"}, "<Control>KP_Add", "Ctrl+NumpadAdd"},
        {{false, false, true, false, "Backquote"}, "<Shift>grave", "Shift+Backquote"},
        {{false, true, false, false, "ArrowUp"}, "<Control>Up", "Ctrl+ArrowUp"},
        {{false, true, false, false, "F24"}, "<Control>F24", "Ctrl+F24"},
        {{false, true, false, false, "MediaTrackPrevious"}, "<Control>XF86AudioPrev", "Ctrl+MediaTrackPrevious"},
        {{false, true, false, false, "F25"}, std::nullopt, "Ctrl+F25"},
        {{false, true, false, false, "Keys"}, std::nullopt, "Ctrl+Keys"},
        {{false, true, false, false, "Plus"}, std::nullopt, "Ctrl+Plus"},
    };
    for (const auto& c : cases) {
        // The readable text is streamed as the failure message so a broken row names itself. Rows
        // like F25, Keys and Plus show that an unknown code gets no GTK form while the text still
        // does.
        EXPECT_EQ(gtk_accelerator(c.shortcut), c.gtk) << c.text;
        EXPECT_EQ(shortcut_text(c.shortcut), c.text);
    }
}

}  // namespace
}  // namespace corvyn::shell
