/*
 * Turns an UpdateState into a JSON object for the page. write_update_state opens an object on the
 * caller's writer and lets std::visit pick the lambda for the alternative currently held; that
 * lambda writes a "state" tag followed by that alternative's own fields. serialize_update_state
 * does the same on a fresh writer and returns its text.
 */
#include "app/update_state.h"

#include "util/json_writer.h"

namespace corvyn::app {

namespace {

// Merges several lambdas into one callable whose overloaded operator() std::visit resolves by the
// held alternative's type; the deduction guide below lets Overloaded{...} be written without
// template arguments.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

void write_update_state(json::Writer& w, const UpdateState& state) {
    w.begin_object();
    std::visit(Overloaded{
                   [&](const UpdateIdle&) { w.key("state").string("idle"); },
                   [&](const UpdateChecking&) { w.key("state").string("checking"); },
                   [&](const UpdateUpToDate& s) {
                       w.key("state").string("upToDate");
                       w.key("checkedAt").string(util::format_rfc3339(s.checked_at));
                   },
                   [&](const UpdateAvailable& s) {
                       w.key("state").string("available");
                       w.key("version").string(s.version);
                       // Notes and date are optional in the feed, so they go through
                       // optional_string and the writer decides how an absent value appears.
                       w.key("notes").optional_string(s.notes);
                       w.key("date").optional_string(s.date);
                   },
                   [&](const UpdateDownloading& s) {
                       w.key("state").string("downloading");
                       w.key("downloaded").unsigned_integer(s.downloaded);
                       // An unknown total is written as an explicit null rather than left out, so
                       // the key is always present: 1024 bytes of an unannounced size gives state
                       // "downloading", downloaded 1024, total null.
                       if (s.total)
                           w.key("total").unsigned_integer(*s.total);
                       else
                           w.key("total").null();
                   },
                   [&](const UpdateInstalling&) { w.key("state").string("installing"); },
                   [&](const UpdateFailed& s) {
                       w.key("state").string("failed");
                       w.key("message").string(s.message);
                   },
               },
               state);
    w.end_object();
}

std::string serialize_update_state(const UpdateState& state) {
    json::Writer w;
    write_update_state(w, state);
    return w.take();
}

}  // namespace corvyn::app
