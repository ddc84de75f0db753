/*
 * Collects emitted events in emit order behind a mutex, so tests can read them while worker
 * threads still emit.
 */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "core/event_sink.h"

namespace corvyn::testing {

// Keeps every emitted event in order.
class RecordingEventSink final : public core::EventSink {
public:
    struct Event {
        std::string name;
        std::string payload;
    };

    // Always reports success, so callers never see a failed delivery.
    bool emit(std::string_view event, std::string payload_json) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(event), std::move(payload_json)});
        return true;
    }

    // Both readers return copies made under the lock. named keeps only exact name matches, in
    // their original order.
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

    std::vector<Event> named(std::string_view name) const {
        std::lock_guard lock(mutex_);
        std::vector<Event> out;
        for (const auto& e : events_)
            if (e.name == name) out.push_back(e);
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Event> events_;
};

}  // namespace corvyn::testing
