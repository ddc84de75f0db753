// Every #include "folder/..." in src/ against the layer table in src/layers.md.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/build_paths.h"

namespace corvyn {
namespace {

namespace fs = std::filesystem;

// One "- allow" or "- never" line of the table. It holds the source folders the line lists, its
// single target folder, and the text in parentheses, which a never rule gives as its complaint.
struct Rule {
    std::set<std::string> from;
    std::string to;
    std::string reason;
};

struct LayerTable {
    std::vector<std::string> rows;          // top first
    std::map<std::string, size_t> row_of;   // folder -> index into rows
    std::vector<Rule> allowed;              // upward includes the table allows
    std::vector<Rule> forbidden;            // includes the table forbids within its order
};

// Reads in binary mode, so the text reaches the parsers with its line endings unchanged.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Drops every character inside parentheses, nested ones included, so folders named in a remark
// don't count as a row's folders. An unmatched ')' is dropped and can't push the depth below zero.
// Example: "core/ (not linux/) util/" gives "core/  util/".
std::string without_parentheses(const std::string& text) {
    std::string out;
    int depth = 0;
    for (char c : text) {
        if (c == '(') ++depth;
        else if (c == ')') depth = std::max(0, depth - 1);
        else if (depth == 0) out += c;
    }
    return out;
}

// Each run of lowercase letters and underscores directly followed by '/', in order of appearance.
// Example: "config/ profiles/" gives config, then profiles, and "a/b/" gives a and b.
std::vector<std::string> folders_in(const std::string& text) {
    static const std::regex folder(R"(([a-z_]+)/)");
    std::vector<std::string> out;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), folder); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[1]);
    return out;
}

// Starts after the leading pipe at index 0, and drops any text after the last pipe. Cells keep
// their spaces: "| top | app/ |" gives " top " and " app/ ".
std::vector<std::string> cells(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    for (size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '|') {
            out.push_back(cell);
            cell.clear();
        } else {
            cell += line[i];
        }
    }
    return out;
}

// Table lines become rows in file order. A line with fewer than three cells is skipped, as is the
// header (first cell holds "layer") and the separator ("---"). The row name is the first cell with
// its spaces removed. The folders of the second cell map to that row, and emplace keeps a folder's
// first row if it is named twice. A rule line must match in full. Example: "- never config/
// profiles/ -> shell/ (why)" gives from {config, profiles}, to shell and reason "why". All other
// lines are ignored.
LayerTable parse_layer_table(const std::string& text) {
    static const std::regex rule_line(R"(^- (allow|never) ([a-z_/ ]+?) -> ([a-z_]+)/ \((.*)\)\s*$)");
    LayerTable table;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("|")) {
            const auto row = cells(line);
            if (row.size() < 3 || row[0].find("layer") != std::string::npos || row[0].find("---") != std::string::npos)
                continue;
            std::string name = row[0];
            name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
            table.rows.push_back(name);
            for (const auto& folder : folders_in(without_parentheses(row[1])))
                table.row_of.emplace(folder, table.rows.size() - 1);
            continue;
        }
        std::smatch m;
        if (std::regex_match(line, m, rule_line)) {
            Rule rule;
            for (const auto& folder : folders_in(m[2])) rule.from.insert(folder);
            rule.to = m[3];
            rule.reason = m[4];
            (m[1] == "allow" ? table.allowed : table.forbidden).push_back(rule);
        }
    }
    return table;
}

// The complaints about one file's includes; `folder` is the file's first folder under src/ and
// `name` what a complaint calls the file.
std::vector<std::string> check_includes(const LayerTable& table, const std::string& folder, const std::string& name,
                                        const std::string& text, const std::set<std::string>& src_folders) {
    // Matches only a quoted include whose path starts with a lowercase folder, capturing the whole
    // path and that folder. Angle-bracket includes and bare file names don't match.
    static const std::regex include_line(R"(^\s*#\s*include\s+"(([a-z_]+)/[^"]*)\")");
    std::vector<std::string> complaints;
    const auto own = table.row_of.find(folder);
    // A file whose own folder has no row gets this single complaint, and none of its includes are
    // checked.
    if (own == table.row_of.end()) {
        complaints.push_back(name + ": its folder " + folder + "/ is not in the layer table");
        return complaints;
    }
    std::istringstream in(text);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        std::smatch m;
        if (!std::regex_search(line, m, include_line)) continue;
        const std::string target = m[2];
        // Includes within the file's own folder, and of folders that aren't directly under src/,
        // such as nlohmann/json.hpp, are not checked.
        if (target == folder || !src_folders.contains(target)) continue;
        const std::string where = name + ":" + std::to_string(number) + ": includes " + std::string(m[1]) + ": ";
        const auto other = table.row_of.find(target);
        if (other == table.row_of.end()) {
            complaints.push_back(where + target + "/ is not in the layer table");
            continue;
        }
        bool refused = false;
        // Each matching never rule adds its own reason, whatever the direction of the include, so
        // a rule listed twice would give two complaints.
        for (const auto& rule : table.forbidden) {
            if (rule.from.contains(folder) && rule.to == target) {
                complaints.push_back(where + rule.reason);
                refused = true;
            }
        }
        // A refused include gets no further layer complaint. An include of the same row or a lower
        // one (an equal or larger index) passes. Only upward includes need an allow rule. Example:
        // core (row 2) including shell (row 1) with no allow rule gives "core/ (base) may not
        // include shell/ (flows), a layer above it".
        if (refused || other->second >= own->second) continue;
        const bool allowed = std::any_of(table.allowed.begin(), table.allowed.end(), [&](const Rule& rule) {
            return rule.from.contains(folder) && rule.to == target;
        });
        if (!allowed)
            complaints.push_back(where + folder + "/ (" + table.rows[own->second] + ") may not include " + target +
                                 "/ (" + table.rows[other->second] + "), a layer above it");
    }
    return complaints;
}

// Only the immediate subfolders of src/. Include targets outside this set are skipped by
// check_includes.
std::set<std::string> folders_of(const fs::path& src) {
    std::set<std::string> out;
    for (const auto& entry : fs::directory_iterator(src))
        if (entry.is_directory()) out.insert(entry.path().filename().string());
    return out;
}

// The fixture reads src/layers.md and lists src/'s folders again for every test.
class LayerOrder : public ::testing::Test {
protected:
    fs::path src = fs::path(testing::source_dir()) / "src";
    LayerTable table = parse_layer_table(read_text(src / "layers.md"));
    std::set<std::string> src_folders = folders_of(src);
};

TEST_F(LayerOrder, TheTableNamesEveryFolderOfTheSources) {
    EXPECT_EQ(table.rows, (std::vector<std::string>{"top", "flows", "base", "ground"}));
    for (const auto& folder : src_folders) EXPECT_TRUE(table.row_of.contains(folder)) << folder;
    EXPECT_EQ(table.row_of.at("app"), 0u);
    EXPECT_EQ(table.row_of.at("shell"), 1u);
    EXPECT_EQ(table.row_of.at("core"), 2u);
    EXPECT_EQ(table.row_of.at("platform"), 3u);
    EXPECT_EQ(table.row_of.at("util"), 3u);
    EXPECT_FALSE(table.row_of.contains("linux"));  // named in parentheses, not a folder of src/
    ASSERT_EQ(table.allowed.size(), 1u);
    ASSERT_EQ(table.forbidden.size(), 1u);
    // The table's one never rule covers exactly these five folders.
    EXPECT_EQ(table.forbidden[0].from, (std::set<std::string>{"config", "profiles", "roblox", "flags", "mods"}));
}

// Each case plants one include in a four-line header and expects either exactly one complaint with
// the given text or none. session and shell share the flows row, so that include passes. commands
// to app goes upward, so it passes only through the table's allow rule.
TEST_F(LayerOrder, PlantedIncludesAreCaughtByTheirRule) {
    struct Case {
        std::string folder;
        std::string include;
        std::string complaint;  // empty: allowed
    };
    const std::vector<Case> cases = {
        {"session", "app/app_state.h", "session/ (flows) may not include app/ (top), a layer above it"},
        {"core", "shell/shell.h", "core/ (base) may not include shell/ (flows), a layer above it"},
        {"util", "core/logging.h", "util/ (ground) may not include core/ (base), a layer above it"},
        {"platform", "shade/overlay.h", "platform/ (ground) may not include shade/ (flows), a layer above it"},
        {"config", "shell/shell.h", "the stores and readers never include the shell"},
        {"roblox", "shell/page_bridge.h", "the stores and readers never include the shell"},
        {"platform", "core/logging.h", ""},
        {"util", "platform/files.h", ""},
        {"session", "shell/shell.h", ""},
        {"config", "servers/regions.h", ""},
        {"commands", "app/app_state.h", ""},
        {"app", "commands/dispatcher.h", ""},
    };
    for (const auto& c : cases) {
        const std::string text = "#pragma once\n\n#include <string>\n#include \"" + c.include + "\"\n";
        const auto complaints = check_includes(table, c.folder, "src/" + c.folder + "/x.h", text, src_folders);
        if (c.complaint.empty()) {
            // The streamed message, and with it complaints.front(), is only evaluated when the
            // expectation fails, so an empty list is never dereferenced here.
            EXPECT_TRUE(complaints.empty()) << c.folder << " -> " << c.include << ": " << complaints.front();
        } else {
            ASSERT_EQ(complaints.size(), 1u) << c.folder << " -> " << c.include;
            EXPECT_EQ(complaints[0], "src/" + c.folder + "/x.h:4: includes " + c.include + ": " + c.complaint);
        }
    }
}

// Checks every .h, .cpp, .hpp and .inc file at any depth under src/. Each file is judged by its
// first folder, so src/core/sub/x.h counts as core.
TEST_F(LayerOrder, EveryIncludeOfTheSourcesPointsDown) {
    std::vector<std::string> complaints;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const auto ext = entry.path().extension();
        if (ext != ".h" && ext != ".cpp" && ext != ".hpp" && ext != ".inc") continue;
        const auto relative = fs::relative(entry.path(), src);
        if (std::distance(relative.begin(), relative.end()) < 2) continue;  // src/main.cpp, above every row
        const std::string folder = relative.begin()->string();
        const auto found = check_includes(table, folder, "src/" + relative.generic_string(),
                                          read_text(entry.path()), src_folders);
        complaints.insert(complaints.end(), found.begin(), found.end());
    }
    // Sorted so the failure message lists the complaints grouped by file path.
    std::sort(complaints.begin(), complaints.end());
    std::string all;
    for (const auto& complaint : complaints) all += complaint + "\n";
    EXPECT_TRUE(complaints.empty()) << complaints.size() << " includes run against src/layers.md:\n" << all;
}

}  // namespace
}  // namespace corvyn
