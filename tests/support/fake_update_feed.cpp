/*
 * Serves the update feed and the package download from a local FakeWebServer, using state the test
 * sets under one mutex. Both feed channels answer the current status and body. A test gate can
 * hold the feed answer. The package goes out either with a length or in chunks, at most kPiece
 * bytes per write. The destructor opens any gate before stopping the server, so no handler is left
 * waiting.
 */
#include "support/fake_update_feed.h"

#include "util/json_writer.h"

namespace corvyn::testing {

namespace {
// How much of the package goes out per write, so a download arrives in several chunks.
constexpr size_t kPiece = 64 * 1024;
}  // namespace

// Builds the JSON text with a fixed Windows entry and a Linux entry whose url and signature are
// the ones given.
std::string release_feed(std::string_view version, std::string_view notes, std::string_view pub_date,
                         std::string_view signature_base64, std::string_view url) {
    json::Writer w;
    w.begin_object();
    w.key("version").string(version);
    w.key("notes").string(notes);
    w.key("pub_date").string(pub_date);
    w.key("platforms").begin_object();
    w.key("windows-x86_64").begin_object();
    w.key("url").string("https://downloads.corvyn.app/windows/corvyn-setup.exe");
    w.key("signature").string("d2luZG93cw==");
    w.end_object();
    w.key("linux-x86_64").begin_object();
    w.key("url").string(url);
    w.key("signature").string(signature_base64);
    w.end_object();
    w.end_object();
    w.end_object();
    return w.take();
}

FakeUpdateFeed::FakeUpdateFeed() {
    // The alternation makes latest.json and beta.json share one handler, and so one answer.
    web.http().Get(R"(/corvyn\.app/corvyn/updates/(latest|beta)\.json)",
                   [this](const httplib::Request&, httplib::Response& res) {
                       // The gate is copied under the lock but waited on outside it, so set_feed
                       // and the destructor can still take mutex_ while an answer is held.
                       std::shared_ptr<Gate> gate;
                       {
                           std::lock_guard lock(mutex_);
                           gate = gate_;
                       }
                       if (gate) {
                           // The give-up flag is never set, so the handler waits until the gate
                           // opens; the destructor opens it for that reason.
                           std::atomic<bool> never{false};
                           gate->wait(never);
                       }
                       // Status and body are read only after the gate opens, so a test can change
                       // the feed while a request is held.
                       std::lock_guard lock(mutex_);
                       res.status = status_;
                       res.set_content(body_, "application/json");
                   });
    web.http().Get("/downloads.corvyn.app/linux/corvyn", [this](const httplib::Request&, httplib::Response& res) {
        std::string bytes;
        bool with_length = true;
        {
            std::lock_guard lock(mutex_);
            bytes = package_;
            with_length = with_length_;
        }
        // The shared copy keeps the bytes alive for the provider after the handler returns.
        auto shared = std::make_shared<std::string>(std::move(bytes));
        if (with_length) {
            res.set_content_provider(shared->size(), "application/octet-stream",
                                     [shared](size_t offset, size_t length, httplib::DataSink& sink) {
                                         // The library calls again from the advanced offset until
                                         // the length is sent. A 150000-byte package goes out as
                                         // 65536, 65536 and 18928 bytes.
                                         return sink.write(shared->data() + offset, std::min(length, kPiece));
                                     });
        } else {
            res.set_chunked_content_provider("application/octet-stream",
                                             [shared, offset = size_t{0}](size_t, httplib::DataSink& sink) mutable {
                                                 // The captured offset carries across calls; once it
                                                 // reaches the end, done() ends the chunked body.
                                                 if (offset >= shared->size()) {
                                                     sink.done();
                                                     return true;
                                                 }
                                                 size_t n = std::min(kPiece, shared->size() - offset);
                                                 bool ok = sink.write(shared->data() + offset, n);
                                                 offset += n;
                                                 return ok;
                                             });
        }
    });
    // One request per connection, so stopping never waits out a kept-alive connection.
    web.http().set_keep_alive_max_count(1);
    web.start();
}

void FakeUpdateFeed::set_feed(int status, std::string body) {
    std::lock_guard lock(mutex_);
    status_ = status;
    body_ = std::move(body);
}

void FakeUpdateFeed::offer(std::string_view version, std::string_view signature_base64, std::string_view notes,
                           std::string_view pub_date) {
    // Status 200 with the default package url.
    set_feed(200, release_feed(version, notes, pub_date, signature_base64));
}

void FakeUpdateFeed::set_package(std::string bytes, bool with_length) {
    std::lock_guard lock(mutex_);
    package_ = std::move(bytes);
    with_length_ = with_length;
}

FakeUpdateFeed::~FakeUpdateFeed() {
    std::shared_ptr<Gate> gate;
    {
        std::lock_guard lock(mutex_);
        gate = gate_;
    }
    // Opens the gate first, because stop joins the server thread and a held feed handler would
    // otherwise never return.
    if (gate) gate->open();
    web.stop();
}

void FakeUpdateFeed::hold_feed(std::shared_ptr<Gate> gate) {
    std::lock_guard lock(mutex_);
    gate_ = std::move(gate);
}

}  // namespace corvyn::testing
