#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "support/temp_dir.h"
#include "util/json.h"

namespace corvyn::testing {

// Runs corvyn-testhost with its standard input on a pipe (closing the pipe ends it), APPDATA,
// LOCALAPPDATA and XDG_RUNTIME_DIR (dir/run, where Discord is looked for) under `dir`, and any
// extra environment on top.
class TestHostProcess {
public:
    // What the host's standard input is: a pipe, or a socket pair (what Node.js hands a child as
    // its "pipe").
    enum class Input { Pipe, Socket };

    TestHostProcess(const std::string& program, const TempDir& dir,
                    std::map<std::string, std::string> extra_env = {}, Input input = Input::Pipe);
    ~TestHostProcess();
    TestHostProcess(const TestHostProcess&) = delete;
    TestHostProcess& operator=(const TestHostProcess&) = delete;

    httplib::Client client() const { return httplib::Client("127.0.0.1", port_); }
    const std::string& url() const { return url_; }
    const std::string& token() const { return token_; }
    pid_t pid() const { return pid_; }

    // POST /invoke/<name>: the parsed {"ok": ...} or {"err": ...} answer.
    json::Value invoke(const std::string& name, const std::string& args = "{}") const;

    // Closes the host's standard input and waits up to `limit` for it to end by itself: its exit
    // code, or nothing while it still runs (the destructor then kills it).
    std::optional<int> close_input_and_wait(std::chrono::milliseconds limit);

private:
    pid_t pid_ = 0;
    bool reaped_ = false;
    int stdin_ = -1;
    std::string url_, token_;
    int port_ = 0;
};

// The refusal text of an {"err": "..."} answer, or "" when it is something else.
std::string err_text(const json::Value& answer);

// The result of an {"ok": ...} answer as nlohmann JSON; null, after a failed expectation, for
// anything else.
nlohmann::json ok_of(const json::Value& answer);

// The refusal of an {"err": ...} answer as nlohmann JSON; null, after a failed expectation, for
// anything else.
nlohmann::json err_of(const json::Value& answer);

// The shell operations the host has recorded (its /shell list), oldest first; an empty list, after
// a failed expectation, when it can't be read.
nlohmann::json shell_ops(const TestHostProcess& host);

// Waits in real time until `done` holds; false when it didn't within `timeout`.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds timeout);

}  // namespace corvyn::testing
