// velt-view --serve, --record and --replay as a program, with traced
// programs in a namespace of the test's own.
// GCC 12 sees std::regex's own states as maybe uninitialised once inlined
// under the sanitizers (a known false alarm of its own header).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <fstream>
#include <httplib.h>
#include <regex>
#include <sqlite3.h>
#include <sstream>

#include "record/record_db.h"
#include "system_fixture.h"

#ifndef VELT_WEB_TRACED_PATH
#error "VELT_WEB_TRACED_PATH must name the page's traced test program"
#endif

namespace systest {
namespace {

// Drives velt-view as a separate process and judges it by its standard error, output files, HTTP
// answers and exit status. A test starts a viewer, takes port and token from what it said, lets
// traced programs send messages, asks the page over HTTP and ends the viewer with a signal. Most
// viewers serve on port 0, where the system picks a free port, so the address has to be read
// before a client can be made. The first test is one long sequence over a single recording: its
// later runs replay, extend and serve what the first run wrote.
class WebToolTest : public SystemTest {
protected:
    // The page's address that velt-view said, split into port and token.
    bool Address(Process *viewer, int &port, std::string &token) {
        std::smatch m;
        std::string err = viewer->Stderr();
        std::regex re("velt-view: page at http://127\\.0\\.0\\.1:(\\d+)/\\?token=([0-9a-f]{64})\n");
        if (!std::regex_search(err, m, re)) return false;
        port = std::stoi(m[1]);
        token = m[2];
        return true;
    }
};

TEST_F(WebToolTest, ServesRecordsAndReplaysWhatItRead) {
    // The viewer is up before the traced programs run. The range 0-1000 takes in the highest level
    // that the page's program sends, 300.
    Process *viewer = Viewer({"--serve", "0", "--record", Path("rec.db"), "--json", "--view", "0-1000,<"}, "live.json");
    int port = 0;
    std::string token;
    ASSERT_TRUE(Address(viewer, port, token)) << viewer->Stderr();
    RunTraced({"lines", "1", "2", "20"});
    RunTraced({"error-info"});
    {
        Process web({VELT_WEB_TRACED_PATH, "show"}, Ns(), Path("web.out"), Env());
        ASSERT_EQ(web.Wait(60000), 0) << web.Stderr();
    }
    // Messages reach the viewer while the programs run and after, so the test waits for the sum,
    // 55 lines, before it asks the page. Without the wait the search could come before the message
    // it looks for.
    ASSERT_TRUE(WaitForLines(Path("live.json"), 2 + 40 + 1 + 1 + 11, 20000)) << ReadFile(Path("live.json"));

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(10, 0);
    auto refused = client.Get("/api/search?q=p1");
    // This only says that an HTTP answer came; the refusal itself is the status, 401. A dropped
    // connection would fail here instead.
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto found = client.Get("/api/search?q=WriteLedger&token=" + token);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->status, 200);
    EXPECT_NE(found->body.find("\"name\":\"velt_web_traced\""), std::string::npos) << found->body;
    EXPECT_NE(found->body.find("\"type\":\"errorinfo\",\"serial\":0,\"level\":0,\"szFunction\":\"WriteLedger\""),
              std::string::npos)
        << found->body;
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0) << viewer->Stderr();
    // Counted after the viewer has ended, since it may write until then. JSON output has one line
    // a message, so the count must equal the number of messages that the viewer says it recorded.
    size_t lines = ReadLines(Path("live.json")).size();
    EXPECT_NE(viewer->Stderr().find("velt-view: record " + Path("rec.db") + ": " + std::to_string(lines) +
                                    " messages written\n"),
              std::string::npos)
        << viewer->Stderr();

    // The replay prints what the live run printed, line for line.
    Process replay({VELT_VIEW_PATH, "--replay", Path("rec.db"), "--json"}, Ns(), Path("replay.json"), Env());
    EXPECT_EQ(replay.Wait(20000), 0) << replay.Stderr();
    // Comparing whole files means that times, sequence numbers and process ids must come through
    // the recording unchanged, and in the same order.
    EXPECT_EQ(ReadFile(Path("replay.json")), ReadFile(Path("live.json")));
    Process readable({VELT_VIEW_PATH, "--replay", Path("rec.db")}, Ns(), Path("replay.txt"), Env());
    EXPECT_EQ(readable.Wait(20000), 0) << readable.Stderr();
    EXPECT_NE(ReadFile(Path("replay.txt")).find("  szFunction    \"WriteLedger\"\n"), std::string::npos);

    // A second run grows the recording, its numbers going on.
    Process *again = Viewer({"--serve", "127.0.0.1:0", "--record", Path("rec.db"), "--quiet"}, "again.out");
    RunTraced({"lines", "2", "1", "3"});
    ASSERT_TRUE(Address(again, port, token));
    httplib::Client second("127.0.0.1", port);
    std::string body;
    // Tries for about ten seconds, because the message is stored some time after the traced
    // program sent it. A request that fails leaves body as it was, and the loop goes on.
    for (int i = 0; i < 100 && body.find("p2 t0 n2") == std::string::npos; ++i) {
        auto r = second.Get("/api/history?limit=3&token=" + token);
        if (r) body = r->body;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Ids continue from the first run. If that run wrote 55 messages, the last line of this one
    // must have id 59: its three lines and one more message come after the old ones.
    EXPECT_NE(body.find("\"text\":\"p2 t0 n2\",\"id\":" + std::to_string(lines + 4)), std::string::npos) << body;
    again->Signal(SIGTERM);
    EXPECT_EQ(again->Wait(20000), 0) << again->Stderr();
    EXPECT_EQ(ReadFile(Path("again.out")), "") << "--quiet: the page alone";

    // --replay --serve serves the recording until it is ended.
    Process served({VELT_VIEW_PATH, "--replay", Path("rec.db"), "--serve", "0"}, Ns(), "", Env());
    // This viewer is made directly and not through Viewer, so the test itself waits for the ready
    // line before it reads the address.
    ASSERT_TRUE(served.WaitForLine("velt-view: ready", 20000)) << served.Stderr();
    ASSERT_TRUE(Address(&served, port, token)) << served.Stderr();
    httplib::Client third("127.0.0.1", port);
    auto info = third.Get("/api/info?token=" + token);
    ASSERT_TRUE(info);
    // rfind from position 0 can match only at the very start, so this asks whether the body begins
    // with these keys.
    EXPECT_EQ(info->body.rfind("{\"replay\":true,\"record\":true,", 0), 0u) << info->body;
    // Only id 1 lies before 2, so the answer shows that the recording's first message is still
    // there after the second run and that ids start at 1.
    auto first = third.Get("/api/history?limit=1&before=2&token=" + token);
    ASSERT_TRUE(first);
    EXPECT_NE(first->body.find("\"id\":1,"), std::string::npos) << first->body;
    served.Signal(SIGTERM);
    EXPECT_EQ(served.Wait(20000), 0);
}

TEST_F(WebToolTest, ARecordingOfAnotherFormatIsRefusedAndLeftAlone) {
    std::string path = Path("old.db");
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        // The application id marks the file as a recording, and user_version 0 gives it a format
        // other than 1. Both are needed to reach this refusal. The row is there to be lost if the
        // viewer changed the file.
        std::string sql = "CREATE TABLE messages (id INTEGER PRIMARY KEY, line TEXT);"
                          "INSERT INTO messages VALUES (1, 'kept');"
                          "PRAGMA application_id = " +
                          std::to_string(veltview::kRecordApplicationId) + "; PRAGMA user_version = 0;";
        ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_close(db);
    }
    // Read after sqlite3_close, so that these are the file's final bytes, to be compared again
    // once all three runs have refused it.
    std::string before = ReadFile(path);
    const std::string message = "velt-view: " + path +
                                ": a recording of an older velt-view (format 0); this one reads format 1 only, and "
                                "leaves it as it is\n";
    for (std::vector<std::string> args : {std::vector<std::string>{"--record", path},
                                          std::vector<std::string>{"--replay", path},
                                          std::vector<std::string>{"--replay", path, "--serve", "0"}}) {
        // args is a copy of the list's element, so the program's path can go in front; args[1] is
        // then the option that names the case in a failure.
        args.insert(args.begin(), VELT_VIEW_PATH);
        Process p(args, Ns(), "", Env());
        EXPECT_EQ(p.Wait(20000), 1) << args[1];
        EXPECT_EQ(p.Stderr(), message) << args[1];
    }
    EXPECT_EQ(ReadFile(path), before);
    EXPECT_EQ(Status(), "running 0 views 0\n") << "no view was linked";
}

TEST_F(WebToolTest, HelpAndAnAddressBeyondLoopback) {
    Process help({VELT_VIEW_PATH, "--help"}, Ns(), Path("help.out"), Env());
    EXPECT_EQ(help.Wait(20000), 0);
    std::string text = ReadFile(Path("help.out"));
    for (const char *word : {"--serve [ADDR:]PORT", "--record FILE", "--replay FILE", "token"}) {
        EXPECT_NE(text.find(word), std::string::npos) << word;
    }
    // Every address of the machine: said, and served with the token all the same.
    Process *viewer = Viewer({"--serve", "0.0.0.0:0", "--view", "1-1,<"}, "any.out");
    // Kept in a variable of its own because the matches in m point into this string and are read
    // further down, for the port and the token.
    std::string err = viewer->Stderr();
    EXPECT_NE(err.find("velt-view: the page listens on 0.0.0.0, not on loopback: whoever reaches it with the token "
                       "reads every message\n"),
              std::string::npos)
        << err;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(err, m, std::regex("page at http://0\\.0\\.0\\.0:(\\d+)/\\?token=([0-9a-f]{64})")))
        << err;
    httplib::Client client("127.0.0.1", std::stoi(m[1]));
    auto refused = client.Get("/");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 401);
    auto page = client.Get("/?token=" + std::string(m[2]));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    viewer->Signal(SIGTERM);
    EXPECT_EQ(viewer->Wait(20000), 0);
}

TEST_F(WebToolTest, APortInUseEndsItBeforeAnyViewIsLinked) {
    // This viewer serves only to find a port number that was free a moment ago; it is killed so
    // that the test can take the port itself.
    Process *first = Viewer({"--serve", "0", "--view", "1-1,<"}, "first.out");
    int port = 0;
    std::string token;
    ASSERT_TRUE(Address(first, port, token));
    first->Signal(SIGKILL);
    // Waiting for the end of the process matters: its socket is closed by then, and the bind below
    // can succeed.
    first->Wait(20000);
    httplib::Server holder;
    // The holder lives to the end of the test, so the port stays taken while the second viewer
    // tries it.
    ASSERT_TRUE(holder.bind_to_port("127.0.0.1", port)) << "the port is free again";
    Process second({VELT_VIEW_PATH, "--serve", std::to_string(port)}, Ns(), "", Env());
    EXPECT_EQ(second.Wait(20000), 1);
    // The comparison is with all of standard error, so a ready line or a page address before the
    // failure would break it.
    EXPECT_EQ(second.Stderr(), "velt-view: --serve: cannot listen on 127.0.0.1:" + std::to_string(port) +
                                   " (in use, or not an address of this machine)\n");
}

} // namespace
} // namespace systest
