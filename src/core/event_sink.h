#pragma once

#include <string>
#include <string_view>

namespace corvyn::core {

// Where the core sends its events (settings://changed, launch://status, ...). The desktop shell
// delivers them to the page; tests record them.
class EventSink {
public:
    virtual ~EventSink() = default;
    // `payload_json` is the event's JSON payload text. Returns false when the shell refused it.
    virtual bool emit(std::string_view event, std::string payload_json) = 0;
};

// An event sink that drops everything, until the shell takes over.
class NullEventSink final : public EventSink {
public:
    bool emit(std::string_view, std::string) override { return false; }
};

}  // namespace corvyn::core
