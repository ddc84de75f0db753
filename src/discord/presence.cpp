/*
 * Runs the presence thread, in which a DiscordClient holds at most one Discord connection and
 * keeps the stored activity mirrored to it. run waits on the command channel with a timeout taken
 * from its timers, and a Configure, a Presence or the timeout then drives the next step:
 * connecting, sending, refreshing or reconnecting. Connection attempts and sends block the thread
 * for up to the exchange limit. Each change of link state goes through set_presence_status, which
 * updates the shared StatusSlot and calls on_status only on an actual change. spawn_discord_thread
 * and stop_discord_thread start and end the thread from the owning side.
 */
#include "discord/presence.h"

#include <exception>

#include "core/logging.h"
#include "platform/thread_name.h"

namespace corvyn::discord {

namespace {

const core::Logger presence_log{"corvyn::discord::presence"};

using Clock = std::chrono::steady_clock;

class DiscordClient {
public:
    explicit DiscordClient(DiscordThreadSetup setup) : setup_(std::move(setup)) {
        const util::Clock& clock = *setup_.clock;
        // Both timers start now, so a first connection attempt is due at once.
        next_attempt_ = last_send_ = clock.monotonic();
        // Wall-clock Unix seconds, used as the launcher form's start time for the thread's whole
        // life.
        launcher_start_ =
            std::chrono::duration_cast<std::chrono::seconds>(clock.now().time_since_epoch()).count();
    }
    // Clears the activity and closes any connection when the client ends, including while an
    // exception from run unwinds.
    ~DiscordClient() { disconnect_discord(); }

    void run(util::Receiver<DiscordCommand>& commands) {
        for (;;) {
            const util::MonoTime now = setup_.clock->monotonic();
            std::chrono::nanoseconds wait = kIdleWait;
            if (active()) {
                // When connected, the wait ends at the refresh 60 seconds after the last send;
                // otherwise it ends at the next attempt; a moment already past gives a zero wait,
                // and an inactive client sleeps for kIdleWait.
                const util::MonoTime until = connection_ ? last_send_ + kRefreshAfter : next_attempt_;
                wait = until > now ? std::chrono::nanoseconds(until - now) : std::chrono::nanoseconds(0);
            }
            // An empty result means either the wait ran out or the channel lost every sender; only
            // the second ends the thread.
            std::optional<DiscordCommand> command = commands.recv_for(*setup_.clock, wait);
            if (!command) {
                if (commands.senders_gone()) return;
                on_wait_over();
                continue;
            }
            switch (command->kind) {
                case DiscordCommand::Kind::Presence: on_presence(std::move(command->activity)); break;
                case DiscordCommand::Kind::Configure:
                    on_configure(command->enabled, std::move(command->application_id));
                    break;
                case DiscordCommand::Kind::Stop: return;
            }
        }
    }

private:
    // Needs both the enabled setting and a valid application id.
    bool active() const { return enabled_ && application_id_; }

    void on_presence(PresenceActivity activity) {
        // An equal activity is dropped, so repeated Presence commands send nothing; while
        // disconnected a new one is only stored and goes out after the next connection.
        if (activity == activity_) return;
        activity_ = std::move(activity);
        if (connection_) send_activity();
    }

    void on_configure(bool enabled, std::optional<std::string> application_id) {
        enabled_ = enabled;
        // An id that isn't all digits is treated like no id, which leads to NotConfigured.
        if (application_id && !is_application_id(*application_id)) application_id.reset();
        application_id_ = std::move(application_id);
        if (!enabled_) {
            disconnect_discord();
            set_presence_status({PresenceStatus::Kind::Disabled, ""});
        } else if (!application_id_) {
            disconnect_discord();
            set_presence_status({PresenceStatus::Kind::NotConfigured, ""});
        } else if (!connection_) {
            backoff_ = kFirstBackoff;
            connect_discord();
        }
    }

    void on_wait_over() {
        if (!active()) return;
        if (!connection_) {
            // A wake-up before next_attempt_ does nothing.
            if (setup_.clock->monotonic() >= next_attempt_) connect_discord();
        } else {
            // When connected, the wait ended at the refresh time, so the same activity is sent
            // again.
            send_activity();
        }
    }

    void connect_discord() {
        if (!application_id_) return;
        // Leaves DiscordNotRunning in place during retries, so a retry doesn't switch the status,
        // log and call back twice.
        if (setup_.status->get().kind != PresenceStatus::Kind::DiscordNotRunning)
            set_presence_status({PresenceStatus::Kind::Connecting, ""});
        auto opened = open_discord_connection(setup_.folders, *application_id_, setup_.limits.exchange);
        if (opened) {
            // Ensures no old connection is held when the new one is stored.
            connection_.reset();
            connection_ = std::move(*opened);
            backoff_ = kFirstBackoff;
            set_presence_status({PresenceStatus::Kind::Connected, ""});
            send_activity();
            return;
        }
        const IpcError& error = opened.error();
        switch (error.kind) {
            case IpcError::Kind::NotRunning:
                schedule_reconnect({PresenceStatus::Kind::DiscordNotRunning, ""});
                break;
            case IpcError::Kind::Closed:
                // A rejection waits the full 60 seconds, and later failures stay at 60.
                backoff_ = kMaxBackoff;
                schedule_reconnect(
                    {PresenceStatus::Kind::Rejected, error.message + " (" + std::to_string(error.code) + ")"});
                break;
            case IpcError::Kind::Io:
            case IpcError::Kind::Protocol:
                schedule_reconnect({PresenceStatus::Kind::Error, fmt_ipc_error(error)});
                break;
        }
    }

    void send_activity() {
        json::Value activity = activity_json(activity_, launcher_start_);
        if (!connection_) return;
        // The deadline uses the steady clock, not the injected clock that drives the timers.
        auto sent = set_activity(*connection_, activity, Clock::now() + setup_.limits.exchange);
        if (sent) {
            last_send_ = setup_.clock->monotonic();
            return;
        }
        presence_log.debug("Discord update failed: {}", fmt_ipc_error(sent.error()));
        close_discord_connection(*connection_);
        connection_.reset();
        // Any send failure drops the connection and schedules a retry after the current back-off,
        // reported as Discord not running; right after a connect that retry comes 5 seconds later.
        schedule_reconnect({PresenceStatus::Kind::DiscordNotRunning, ""});
    }

    void disconnect_discord() {
        if (!connection_) return;
        // Moves the connection out first, so connection_ is empty whatever the clearing exchange
        // does; that exchange's result is ignored, and it uses the shorter clear limit.
        DiscordConnection connection = std::move(*connection_);
        connection_.reset();
        (void)set_activity(connection, std::nullopt, Clock::now() + setup_.limits.clear);
        close_discord_connection(connection);
    }

    void schedule_reconnect(const PresenceStatus& status) {
        // Waits the current back-off, then doubles it up to 60 seconds, giving gaps of 5, 10, 20,
        // 40, 60, 60 seconds.
        next_attempt_ = setup_.clock->monotonic() + backoff_;
        backoff_ = std::min<std::chrono::nanoseconds>(backoff_ * 2, kMaxBackoff);
        set_presence_status(status);
    }

    void set_presence_status(const PresenceStatus& status) {
        // The log line runs under the slot's lock and only on a change; the callback runs after
        // the lock is released.
        bool changed = setup_.status->replace(status, [&] {
            presence_log.info("Discord presence: {}", debug_presence_status(status));
        });
        if (changed && setup_.on_status) setup_.on_status(status);
    }

    DiscordThreadSetup setup_;
    PresenceActivity activity_;
    std::optional<std::string> application_id_;
    std::optional<DiscordConnection> connection_;
    std::chrono::nanoseconds backoff_ = kFirstBackoff;
    util::MonoTime next_attempt_;
    util::MonoTime last_send_;
    int64_t launcher_start_ = 0;
    bool enabled_ = false;
};

}  // namespace

void run_discord_thread(util::Receiver<DiscordCommand> commands, DiscordThreadSetup setup) {
    // Catches everything, because an exception leaving a std::thread's function would call
    // std::terminate.
    try {
        DiscordClient client(std::move(setup));
        client.run(commands);
    } catch (const std::exception& e) {
        presence_log.error("The Discord presence thread failed: {}", e.what());
    } catch (...) {
        presence_log.error("The Discord presence thread failed");
    }
}

tl::expected<DiscordHandle, std::string> spawn_discord_thread(DiscordThreadSetup setup) {
    auto [sender, receiver] = util::make_channel<DiscordCommand>();
    // The status pointer is copied into the handle before setup moves into the thread, so both
    // share one slot.
    DiscordHandle handle{std::move(sender), setup.status, {}};
    try {
        handle.thread = std::thread([receiver = std::move(receiver), setup = std::move(setup)]() mutable {
            platform::set_current_thread_name("corvyn-discord");
            run_discord_thread(std::move(receiver), std::move(setup));
        });
    } catch (const std::system_error&) {
        // std::thread reports a failure to start with std::system_error.
        return tl::unexpected(std::string("spawn discord thread"));
    }
    return handle;
}

void stop_discord_thread(DiscordHandle handle) {
    (void)handle.sender.send(DiscordCommand::stop());
    if (handle.thread.joinable()) handle.thread.join();
}

}  // namespace corvyn::discord
