// The Roblox player's log: lines cut from a stream, the join rules, the flag denials and the
// version in a log's name.

#include <chrono>
#include <stop_token>

#include "fuzz_input.h"
#include "roblox/activity.h"
#include "roblox/logs.h"

using namespace corvyn;

namespace {

class FixedClock final : public util::Clock {
public:
    util::SysTime now() const override { return util::SysTime(std::chrono::seconds(1'700'000'000)); }
    util::MonoTime monotonic() const override { return util::MonoTime{}; }
    bool sleep_for(std::chrono::nanoseconds, std::stop_token) const override { return true; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const FixedClock clock;
    roblox::LogLineReader reader(clock);
    const roblox::LogEventHandler handler = [](roblox::LogEventKind, const roblox::LogEvent& event) {
        fuzz::check(event.kind != roblox::LogEventKind::Left || !event.join, "a leave closes the join");
    };
    // A small cap so that long lines take the dropping path too; fed in two pieces.
    roblox::LogLineSplitter splitter(256);
    const auto line = [&](std::string_view l) {
        (void)roblox::parse_log_timestamp(l);
        (void)roblox::is_denial_line(l);
        reader.handle_line(l, handler);
    };
    splitter.feed(text.substr(0, text.size() / 2), line);
    splitter.feed(text.substr(text.size() / 2), line);
    reader.close_join(handler);
    fuzz::check(!reader.join().has_value(), "closing leaves no join open");

    (void)roblox::denied_flag_names(text);
    (void)roblox::log_file_version(text.substr(0, 256));
    return 0;
}
