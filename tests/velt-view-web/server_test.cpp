// The page's server on a free loopback port, asked by a real HTTP client:
// the token, the headers, the event stream, the history from the ring and
// from the recording.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <httplib.h>
#include <thread>
#include <unistd.h>

#include "output/message_buffer.h"
#include "web/intake.h"
#include "web/log_files.h"
#include "web/token.h"
#include "web/server.h"

namespace veltview {
namespace {

namespace fs = std::filesystem;

// Uses this process's own pid, so a program name can really be looked up for it. The message has
// no id yet; the intake gives the number.
DecodedMessage Line(const std::string &text, uint32_t level = 5) {
    DecodedMessage m;
    m.view = 1;
    m.pid = static_cast<uint32_t>(getpid());
    m.tid = 1;
    m.level = level;
    m.kind = MessageKind::Text;
    m.text = text;
    return m;
}

// Fixture that runs a WebServer and a client against it. A test calls Live() first, then Start()
// with the store and, if wanted, a recording; Get() works only after Start(), which sets the
// client and the token.
class ServerTest : public ::testing::Test {
protected:
    void Start(LiveStore *live, RecordDb *history) {
        WebOptions o;
        o.serve = true;
        PageSetup setup;
        // Titles and indexes belong together by position: view 1 has the title "0-9,<", as the
        // info answer shows.
        setup.viewTitles = {"0-9,<"};
        setup.viewIndexes = {1};
        server_ = std::make_unique<WebServer>(o, setup, live, history);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        std::string url = server_->Url();
        // The token is the last thing in the URL, so what follows the six characters of "token="
        // is the whole token.
        token_ = url.substr(url.find("token=") + 6);
        // Made only after the server has started, as the port is asked from the running server.
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->Port());
        // A stream that brings nothing for ten seconds ends the read instead of hanging the test.
        client_->set_read_timeout(10, 0);
    }
    httplib::Result Get(const std::string &path) {
        // Joins with "?" or "&" as needed: "/api/info" becomes "/api/info?token=...",
        // "/api/history?before=18" gets "&token=...".
        return client_->Get(path + (path.find('?') == std::string::npos ? "?" : "&") + "token=" + token_);
    }

    // The store outlives the server, which wakes its readers when it stops.
    LiveStore &Live(size_t capacity = 262144) {
        // A second call replaces the store, so references from an earlier call are no longer
        // valid.
        live_ = std::make_unique<LiveStore>(capacity);
        return *live_;
    }

    // Declared before server_ on purpose: members are destroyed in reverse order, so the server
    // goes first and its pointer to the store stays valid until then.
    std::unique_ptr<LiveStore> live_;
    std::unique_ptr<WebServer> server_;
    std::unique_ptr<httplib::Client> client_;
    std::string token_;
};

TEST_F(ServerTest, EveryRequestNeedsTheToken) {
    LiveStore &live = Live();
    Start(&live, nullptr);
    EXPECT_EQ(server_->Url(), "http://127.0.0.1:" + std::to_string(server_->Port()) + "/?token=" + token_);
    EXPECT_EQ(token_.size(), 64u);
    // The unknown path "/nothing" is in the list too: without a token it answers 401 like the real
    // ones, so the answer does not tell which paths exist.
    for (const char *path : {"/", "/page.js", "/page.css", "/api/info", "/api/history", "/api/search", "/api/events",
                             "/nothing"}) {
        auto none = client_->Get(path);
        // The result is false when no answer came at all, so it is tested before the status is
        // read through it.
        ASSERT_TRUE(none) << path;
        EXPECT_EQ(none->status, 401) << path;
        EXPECT_EQ(none->body.find("<"), std::string::npos) << "no page without the token";
        // A missing token gives 401, a wrong one 403. NewToken() gives a token of the right form
        // that is not this server's.
        auto wrong = client_->Get(std::string(path) + "?token=" + NewToken());
        ASSERT_TRUE(wrong);
        EXPECT_EQ(wrong->status, 403) << path;
        // The first 63 characters are right and only the last is replaced, so a matching beginning
        // must not be accepted.
        httplib::Headers header = {{"X-Velt-Token", token_.substr(0, 63) + "x"}};
        auto wrongHeader = client_->Get(path, header);
        ASSERT_TRUE(wrongHeader);
        EXPECT_EQ(wrongHeader->status, 403) << path;
    }
    // The token is right here, so the 403 comes from the method alone.
    auto post = client_->Post("/api/info?token=" + token_, "x", "text/plain");
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 403) << "the page only reads";
    auto page = Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // A browser sends no header of our own when it loads a script tag, so the page has to put the
    // token into the script's address.
    EXPECT_NE(page->body.find("src=\"page.js?token=" + token_ + "\""), std::string::npos);
    // Goes with the policy checked below: without 'unsafe-inline' a browser would refuse to run an
    // inline script.
    EXPECT_EQ(page->body.find("<script>"), std::string::npos) << "no inline script";
    std::string policy = page->get_header_value("Content-Security-Policy");
    EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << policy;
    EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
    EXPECT_EQ(policy.find("unsafe-inline"), std::string::npos) << policy;
    EXPECT_EQ(page->get_header_value("Referrer-Policy"), "no-referrer") << "the token never leaves in a referrer";
    // The header is the second way to pass the token, here with the right value and none in the
    // address.
    auto js = client_->Get("/page.js", {{"X-Velt-Token", token_}});
    ASSERT_TRUE(js);
    EXPECT_EQ(js->status, 200);
    EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");
    // Traced texts can contain markup, which innerHTML would parse as part of the page.
    EXPECT_EQ(js->body.find("innerHTML"), std::string::npos) << "texts go in as text";
    auto info = Get("/api/info");
    ASSERT_TRUE(info);
    EXPECT_EQ(info->body, "{\"replay\":false,\"record\":false,\"newest\":0,\"views\":[{\"view\":1,\"title\":\"0-9,<\"}]}");
}

TEST_F(ServerTest, TheEventStreamBringsBatchesFromWhereThePageStands) {
    LiveStore &live = Live();
    ProgramNames programs;
    WebIntake intake(&live, nullptr, 1, programs);
    Start(&live, nullptr);
    // These get the ids 1 to 3, so "before 2" has id 3 and is the only one of them after the 2
    // asked for below.
    for (int i = 0; i < 3; ++i) intake.Put(Line("before " + std::to_string(i)));
    std::string got;
    std::atomic<bool> enough{false};
    // Puts a fourth message while the stream is normally already waiting, so both stored and newly
    // arriving messages are covered. Should the request be slower than the pause, the message is
    // simply there already and the checks still hold.
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        intake.Put(Line("<img src=x onerror=alert(1)>"));
    });
    // The stream has no end of its own here: returning false from the callback breaks it off. The
    // client reports that as a cancelled request, so r is not checked. Pieces are gathered in got
    // because a message may be split between two calls.
    auto r = client_->Get("/api/events?after=2&token=" + token_, [&](const char *data, size_t n) {
        got.append(data, n);
        enough = got.find("onerror") != std::string::npos;
        return !enough.load();
    });
    // The thread uses intake by reference, so it must end before the test's variables go.
    late.join();
    EXPECT_TRUE(enough) << got;
    EXPECT_EQ(got.find("before 0"), std::string::npos) << "only after the id asked for";
    EXPECT_NE(got.find("data: {\"skipped\":0,\"messages\":[{\"view\":1,"), std::string::npos) << got;
    EXPECT_NE(got.find("\"text\":\"before 2\",\"id\":3,"), std::string::npos) << got;
    // The angle brackets travel unchanged in the JSON; keeping them from becoming markup is left
    // to the page.
    EXPECT_NE(got.find("\"text\":\"<img src=x onerror=alert(1)>\",\"id\":4,"), std::string::npos) << got;
}

TEST(LiveStoreTest, AReaderThatFellBehindIsToldHowManyWentBy) {
    // Room for four messages only: after ten, the ring holds 7 to 10.
    LiveStore live(4);
    ProgramNames programs;
    WebIntake intake(&live, nullptr, 1, programs);
    for (int i = 1; i <= 10; ++i) intake.Put(Line("n" + std::to_string(i)));
    std::string out;
    uint64_t last = 0, skipped = 0;
    // The reader has seen 1, so nine messages are due, 2 to 10. Four are still held and the other
    // five are counted as skipped; last moves to 10, from where the next call goes on.
    EXPECT_EQ(live.Collect(1, 100, 0, out, last, skipped), 4u);
    EXPECT_EQ(skipped, 5u) << "2 to 6 left the ring";
    EXPECT_EQ(last, 10u);
    EXPECT_EQ(out.find("\"n6\""), std::string::npos);
    EXPECT_NE(out.find("\"n7\""), std::string::npos);
    out.clear();
    EXPECT_EQ(live.Collect(10, 100, 0, out, last, skipped), 0u) << "nothing new: waits, then nothing";
}

// As an output of velt-view: a batch from the message buffer, velt-view's
// reports among the messages, reaches the page and the recording alike,
// each with its number and its sender's name.
TEST(WebIntakeTest, ABatchWithVeltViewsReportsReachesThePageAndTheRecording) {
    std::string dir = fs::temp_directory_path() / ("velt-intake-test-" + std::to_string(getpid()));
    // A directory left by an earlier run with the same process id could hold a recording with the
    // numbers 1 to 3 already taken, and the inserts would fail.
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::string path = dir + "/r.db";
    RecordDb writer;
    std::string error;
    ASSERT_TRUE(writer.OpenForRecord(path, error)) << error;
    // Declared after writer and so destroyed before it, since the recorder works on that database.
    Recorder recorder(writer);
    recorder.Start();
    LiveStore live;
    ProgramNames programs;
    WebIntake intake(&live, &recorder, 1, programs);
    std::vector<HeldMessage> batch;
    batch.push_back(std::make_unique<DecodedMessage>(Line("before the loss")));
    // View 2 and a count of 17, checked again in the second row below.
    batch.push_back(MessageBuffer::LostReport(2, 17));
    auto relinked = std::make_unique<DecodedMessage>();
    relinked->report = Report::Relinked;
    relinked->view = 1;
    batch.push_back(std::move(relinked));
    EXPECT_TRUE(intake.PutAll(batch));
    // The recorder writes in batches, so the rows are certain to be in the file only after Finish.
    // The reader is a second connection to the same file, opened while the writer is still open.
    ASSERT_TRUE(recorder.Finish());
    // Reports take numbers like messages do: one text and two reports make 3.
    EXPECT_EQ(live.Newest(), 3u);
    std::vector<RecordedMessage> rows;
    RecordDb reader;
    ASSERT_TRUE(reader.OpenForRead(path, error)) << error;
    ASSERT_TRUE(reader.ReadFrom(0, 10, rows, error)) << error;
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].id, 1u);
    EXPECT_EQ(rows[0].m.text, "before the loss");
    // The name of this test's own executable, looked up from the pid that Line() sets. Renaming
    // the test program means changing it here.
    EXPECT_EQ(rows[0].process, "velt_view_web_test");
    EXPECT_EQ(rows[1].report, "lost");
    EXPECT_EQ(rows[1].m.view, 2u);
    EXPECT_EQ(rows[1].reportCount, 17u);
    EXPECT_EQ(rows[2].report, "relinked");
    EXPECT_EQ(rows[2].m.view, 1u);
    fs::remove_all(dir);
}

TEST_F(ServerTest, HistoryComesFromTheRingAndThenFromTheRecording) {
    std::string dir = fs::temp_directory_path() / ("velt-server-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    std::string path = dir + "/h.db";
    {
        RecordDb writer;
        std::string error;
        ASSERT_TRUE(writer.OpenForRecord(path, error)) << error;
        Recorder recorder(writer);
        recorder.Start();
        // With room for five, the ring keeps 16 to 20 of the twenty messages below, while the
        // recording gets them all.
        LiveStore &live = Live(5);
        ProgramNames programs;
        WebIntake intake(&live, &recorder, 1, programs);
        for (int i = 1; i <= 20; ++i) intake.Put(Line("m" + std::to_string(i), static_cast<uint32_t>(i)));
        // Must come before the requests, or older messages might not yet be in the recording the
        // server reads.
        ASSERT_TRUE(recorder.Finish());
        RecordDb reader;
        ASSERT_TRUE(reader.OpenForRead(path, error)) << error;
        Start(&live, &reader);
        // before is exclusive, so six messages back from 18 are 17 to 12, more than the ring can
        // give by itself.
        auto r = Get("/api/history?before=18&limit=6");
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200);
        // 17 and 16 from the ring (16 to 20), 15 to 12 from the recording.
        size_t at = 0;
        // Each search starts at the previous hit, so the messages must also stand in the answer
        // newest first.
        for (int id = 17; id >= 12; --id) {
            size_t next = r->body.find("\"text\":\"m" + std::to_string(id) + "\",\"id\":" + std::to_string(id), at);
            ASSERT_NE(next, std::string::npos) << id << " " << r->body;
            at = next;
        }
        // Number 11 would be the seventh, one beyond the limit.
        EXPECT_EQ(r->body.find("\"m11\""), std::string::npos);
        // The text "m1" also fits m10 to m19; the levels, equal to the numbers here, narrow that
        // to 12 and 13 with both bounds included.
        auto s = Get("/api/search?q=m1&lo=12&hi=13");
        ASSERT_TRUE(s);
        EXPECT_NE(s->body.find("\"m13\""), std::string::npos) << s->body;
        EXPECT_NE(s->body.find("\"m12\""), std::string::npos) << s->body;
        EXPECT_EQ(s->body.find("\"m14\""), std::string::npos) << s->body;
        // %28 is an opening bracket. The error shows it decoded, and a bad pattern is answered
        // with 400 instead of an empty result.
        auto bad = Get("/api/search?q=%28x&regex=1");
        ASSERT_TRUE(bad);
        EXPECT_EQ(bad->status, 400);
        EXPECT_EQ(bad->body, "{\"error\":\"not a regular expression: (x\"}");
        // The server holds a pointer to reader, which ends with this block, so it has to stop
        // first.
        server_->Stop();
    }
    fs::remove_all(dir);
}

TEST(LogFileTest, TheNewestLogOfTheBlocksProcessThreadAndFunction) {
    std::string dir = fs::temp_directory_path() / ("velt-log-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // Writes a log with the lines the search depends on, then sets its time back by age seconds.
    auto entry = [&](int n, const std::string &program, const std::string &function, int age) {
        char name[16];
        std::snprintf(name, sizeof name, "VELT_%03d.LOG", n);
        std::string path = dir + "/" + name;
        FILE *f = std::fopen(path.c_str(), "w");
        std::fprintf(f, "C:\\%s\n\rAn internal Program Error has occurred\n\r\n\rProgram (Pid,Tid): %s\n\r"
                        "Function Name    : %s\n\r", name, program.c_str(), function.c_str());
        std::fclose(f);
        // Set after the file is closed, since writing would renew the time. Without it the logs
        // would be nearly the same age and "newest" would depend on chance.
        auto when = fs::file_time_type::clock::now() - std::chrono::seconds(age);
        fs::last_write_time(path, when);
    };
    // Logs 3 and 7 both fit process 42, thread 1 and WriteLedger, and 7 is newer. The next three
    // are newer still but differ in one point each: the thread, the pid 421 that merely begins
    // with 42, and the function. A loose comparison would pick one of them.
    entry(3, "/bin/ledger (42,1)", "WriteLedger", 30);
    entry(7, "/bin/ledger (42,1)", "WriteLedger", 10);
    entry(8, "/bin/ledger (42,2)", "WriteLedger", 0);
    entry(9, "/bin/ledger (421,1)", "WriteLedger", 0);
    entry(10, "/bin/ledger (42,1)", "ReadLedger", 0);
    EXPECT_EQ(FindLogFile(dir, 42, 1, "WriteLedger"), "C:\\VELT_007.LOG");
    EXPECT_EQ(FindLogFile(dir, 42, 2, "WriteLedger"), "C:\\VELT_008.LOG");
    EXPECT_EQ(FindLogFile(dir, 42, 1, "ReadLedger"), "C:\\VELT_010.LOG");
    // No fitting log and a missing directory both give an empty string.
    EXPECT_EQ(FindLogFile(dir, 43, 1, "WriteLedger"), "");
    EXPECT_EQ(FindLogFile(dir + "/absent", 42, 1, "WriteLedger"), "");
    fs::remove_all(dir);
}

} // namespace
} // namespace veltview
