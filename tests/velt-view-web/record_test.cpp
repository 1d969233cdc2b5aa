// The recording: every kind kept as it came, the files it refuses left as
// they were, the searches, the batches of the recorder and the replay.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sqlite3.h>
#include <sstream>
#include <unistd.h>

#include "output/format.h"
#include "record/record_db.h"
#include "record/recorder.h"
#include "record/replay.h"

namespace veltview {
namespace {

namespace fs = std::filesystem;

// Fixture for the recording tests. A test works in a directory of its own, and the RecordDb
// objects in a test body are gone before TearDown runs, so remove_all also takes side files that
// SQLite may have left beside a database.
class RecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps two runs at the same time apart, the test name keeps the tests of
        // one run apart.
        dir_ = fs::temp_directory_path() / ("velt-record-test-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string Path(const std::string &name) const { return (dir_ / name).string(); }

    fs::path dir_;
};

// Reads in binary so that contents can be compared byte for byte. A file that cannot be opened
// gives an empty string, not an error.
std::string Slurp(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a text message with most values derived from the arguments, so a mixed-up row shows: id 3
// gives atMs 1700000000003 and seq 30, pid 10 gives the process "prog10". Other kinds start from
// this and then change kind and payload.
RecordedMessage Text(uint64_t id, uint32_t pid, uint32_t level, const std::string &text) {
    RecordedMessage r;
    r.id = id;
    r.atMs = 1700000000000 + static_cast<int64_t>(id);
    r.process = "prog" + std::to_string(pid);
    r.m.view = 1;
    r.m.pid = pid;
    r.m.tid = 2;
    r.m.seq = static_cast<uint32_t>(id * 10);
    r.m.level = level;
    r.m.hours = 23;
    r.m.minutes = 59;
    r.m.seconds = 58;
    r.m.hundredths = 99;
    r.m.kind = MessageKind::Text;
    r.m.text = text;
    return r;
}

// The order and the ids 1 to 7 are relied on elsewhere: tests take [0] as the text, [5] as "lost"
// and [6] as "relinked", and Searches goes on numbering at 8. Append new kinds at the end and
// adjust those places.
std::vector<RecordedMessage> EveryKind() {
    std::vector<RecordedMessage> v;
    // The space after \xfe matters: a hex digit there would be read as part of the escape.
    v.push_back(Text(1, 10, 5, std::string("bytes \xff\xfe that are no UTF-8, and <b>markup</b>\n")));
    RecordedMessage hex = Text(2, 10, 6, "");
    hex.m.kind = MessageKind::Hex;
    // Begins with a zero byte, so storage that treated the bytes as a C string would lose them.
    hex.m.bytes = {0, 1, 0x41, 0xff};
    v.push_back(hex);
    RecordedMessage check = Text(3, 11, 7, "OpenLedger (ledger.c[41]) - check");
    check.m.kind = MessageKind::Check;
    check.m.serial = 77;
    v.push_back(check);
    RecordedMessage info = Text(4, 11, 0, "");
    info.m.kind = MessageKind::ErrorInfo;
    // Filled by position, so the order must follow the struct. Other tests look for these values:
    // "WriteLedger", -5 and the last 11 as szFunction, lRc and ulPid, and "kernel" as a search
    // text.
    info.m.errorInfo = {"WriteLedger", "ledger.c", 77, "DosWrite(hf)", -5, -1, 5, "pm", "kernel", "crt", 3, 11};
    v.push_back(info);
    RecordedMessage bad = Text(5, 12, 0, "");
    bad.m.kind = MessageKind::Undecodable;
    bad.m.rawType = 9;
    bad.m.payloadLength = 4000;
    bad.m.problem = "unknown type 9";
    v.push_back(bad);
    // Reports start from an empty record instead of Text(), so only id, view, report and, for
    // "lost", the count are set.
    RecordedMessage lost;
    lost.id = 6;
    lost.m.view = 2;
    lost.report = "lost";
    lost.reportCount = 123;
    v.push_back(lost);
    RecordedMessage relinked;
    relinked.id = 7;
    relinked.m.view = 2;
    relinked.report = "relinked";
    v.push_back(relinked);
    return v;
}

// AppendPlainJson adds to the string it is given; starting from an empty one here gives a single
// message's line, newline included.
std::string PlainJson(const RecordedMessage &r) {
    std::string s;
    AppendPlainJson(r, s);
    return s;
}

TEST_F(RecordTest, EveryKindComesBackAsItWent) {
    std::vector<RecordedMessage> sent = EveryKind();
    std::string error;
    {
        // The writer lives only in this block, so the file is closed before it is opened again and
        // the rows compared below come from it.
        RecordDb db;
        ASSERT_TRUE(db.OpenForRecord(Path("a.db"), error)) << error;
        ASSERT_TRUE(db.Insert(sent, error)) << error;
        EXPECT_EQ(db.LastId(), 7u);
    }
    RecordDb db;
    ASSERT_TRUE(db.OpenForRead(Path("a.db"), error)) << error;
    std::vector<RecordedMessage> got;
    ASSERT_TRUE(db.ReadFrom(0, 100, got, error)) << error;
    ASSERT_EQ(got.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
        // For a traced message this JSON is made from m alone, so id, atMs and process would not
        // show up in it and are compared separately.
        EXPECT_EQ(PlainJson(got[i]), PlainJson(sent[i])) << i;
        EXPECT_EQ(got[i].id, sent[i].id);
        EXPECT_EQ(got[i].atMs, sent[i].atMs);
        EXPECT_EQ(got[i].process, sent[i].process);
    }
    // Compared directly as well, since two different byte strings could in principle be formatted
    // to the same JSON.
    EXPECT_EQ(got[0].m.text, sent[0].m.text) << "the bytes of a text as sent";
    EXPECT_EQ(PlainJson(got[5]), "{\"view\":2,\"type\":\"lost\",\"count\":123}\n");
    EXPECT_EQ(PlainJson(got[6]), "{\"view\":2,\"type\":\"relinked\"}\n");
    // The error info fields are columns of their own.
    sqlite3 *raw = nullptr;
    // Goes past RecordDb to SQLite itself, so the column names are checked as they stand in the
    // file.
    ASSERT_EQ(sqlite3_open_v2(Path("a.db").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt *s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT szFunction, lRc, ulPid FROM messages WHERE type = 'errorinfo'", -1, &s,
                                 nullptr),
              SQLITE_OK);
    // One step is enough: message 4 is the only error info in the set.
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(s, 0)), "WriteLedger");
    EXPECT_EQ(sqlite3_column_int(s, 1), -5);
    EXPECT_EQ(sqlite3_column_int(s, 2), 11);
    // Finalized only after the comparisons, because the text pointer is valid no longer than the
    // statement's row, and before the close, which sqlite3_close refuses while a statement is
    // open.
    sqlite3_finalize(s);
    sqlite3_close(raw);
}

// A database made by hand: the application id and format given.
void MakeDb(const std::string &path, int32_t app, int format) {
    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    std::string sql = "CREATE TABLE messages (id INTEGER PRIMARY KEY, text TEXT); INSERT INTO messages VALUES (1, 'x');"
                      "PRAGMA application_id = " +
                      std::to_string(app) + "; PRAGMA user_version = " + std::to_string(format) + ";";
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

TEST_F(RecordTest, OtherFilesAreRefusedAndLeftAsTheyWere) {
    // Formats 0 and 2 lie on either side of the accepted 1. The foreign file has format 1 but
    // another application id, so a matching format alone must not be enough.
    MakeDb(Path("older.db"), kRecordApplicationId, 0);
    MakeDb(Path("newer.db"), kRecordApplicationId, 2);
    MakeDb(Path("foreign.db"), 0, 1);
    {
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before the file is opened below.
        std::ofstream(Path("notes.txt")) << "not a database at all, some text that is long enough to look at\n";
    }
    struct Case {
        const char *file;
        const char *message;
    } cases[] = {
        {"older.db", "a recording of an older velt-view (format 0); this one reads format 1 only, and leaves it as it is"},
        {"newer.db", "a recording of a newer velt-view (format 2); this one reads format 1 only, and leaves it as it is"},
        {"foreign.db", "not a velt-view recording (an SQLite database of another program); it is left as it is"},
        {"notes.txt", "not a velt-view recording (file is not a database)"},
    };
    for (const Case &c : cases) {
        std::string path = Path(c.file);
        std::string before = Slurp(path);
        // Both ways of opening must refuse with the same message. The contents are compared after
        // both, once the RecordDb objects are destroyed.
        for (bool record : {true, false}) {
            RecordDb db;
            std::string error;
            EXPECT_FALSE(record ? db.OpenForRecord(path, error) : db.OpenForRead(path, error)) << c.file;
            EXPECT_EQ(error, path + ": " + c.message);
        }
        EXPECT_EQ(Slurp(path), before) << c.file << " was changed";
        // A file with one of these endings would show that SQLite had begun a write or changed the
        // journal mode.
        EXPECT_FALSE(fs::exists(path + "-wal")) << c.file;
        EXPECT_FALSE(fs::exists(path + "-journal")) << c.file;
    }
    RecordDb db;
    std::string error;
    EXPECT_FALSE(db.OpenForRead(Path("absent.db"), error));
    EXPECT_FALSE(fs::exists(Path("absent.db"))) << "reading makes no file";
}

TEST_F(RecordTest, ARecordingGrowsOnWithItsNumbers) {
    std::string error;
    {
        RecordDb db;
        ASSERT_TRUE(db.OpenForRecord(Path("a.db"), error)) << error;
        ASSERT_TRUE(db.Insert({Text(1, 1, 1, "one"), Text(2, 1, 1, "two")}, error)) << error;
    }
    RecordDb db;
    ASSERT_TRUE(db.OpenForRecord(Path("a.db"), error)) << error;
    // The last number is found again from the file after reopening, so a new run can go on with 3.
    EXPECT_EQ(db.LastId(), 2u);
    ASSERT_TRUE(db.Insert({Text(3, 1, 1, "three")}, error)) << error;
    // A number already taken makes Insert fail rather than replace the row: the third text below
    // is still "three".
    EXPECT_FALSE(db.Insert({Text(3, 1, 1, "again")}, error)) << "a number twice";
    std::vector<RecordedMessage> got;
    ASSERT_TRUE(db.ReadFrom(0, 10, got, error));
    ASSERT_EQ(got.size(), 3u) << "the failed batch left nothing";
    EXPECT_EQ(got[2].m.text, "three");
}

TEST_F(RecordTest, Searches) {
    std::string error;
    RecordDb db;
    ASSERT_TRUE(db.OpenForRecord(Path("a.db"), error)) << error;
    std::vector<RecordedMessage> batch = EveryKind();
    // Level equals id and pid is 20 + id % 3, so expected hits can be worked out: id 19 has pid 21
    // and level 19.
    for (uint64_t id = 8; id <= 40; ++id) {
        batch.push_back(Text(id, static_cast<uint32_t>(20 + id % 3), static_cast<uint32_t>(id),
                             "line " + std::to_string(id)));
    }
    ASSERT_TRUE(db.Insert(batch, error)) << error;
    // Returns the ids in the order Find gave them. It expects Find to succeed, so the bad pattern
    // at the end calls Find directly.
    auto ids = [&](RecordQuery q) {
        std::vector<RecordedMessage> out;
        std::string e;
        EXPECT_TRUE(db.Find(q, out, e)) << e;
        std::vector<uint64_t> v;
        for (auto &r : out) v.push_back(r.id);
        return v;
    };
    RecordQuery q;
    q.text = "LINE 3";
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{39, 38, 37, 36, 35, 34, 33, 32, 31, 30})) << "newest first, any case";
    q.limit = 3;
    // The text is kept from above. beforeId is exclusive: 38 itself is left out and the next three
    // older hits follow.
    q.beforeId = 38;
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{37, 36, 35}));
    // Reset between searches, or the limit and beforeId would narrow the next one too.
    q = {};
    q.text = "^line [12]0$";
    q.regex = true;
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{20, 10}));
    q = {};
    q.text = "kernel";
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{4})) << "the error info texts are searched";
    q = {};
    // Pid 21 belongs to ids with id % 3 == 1. Within levels 10 to 20 that is 10, 13, 16 and 19, so
    // the lower bound is included.
    q.pid = 21;
    q.lowest = 10;
    q.highest = 20;
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{19, 16, 13, 10}));
    q = {};
    q.view = 2;
    EXPECT_EQ(ids(q), (std::vector<uint64_t>{7, 6}));
    q = {};
    q.text = "(unclosed";
    q.regex = true;
    std::vector<RecordedMessage> out;
    EXPECT_FALSE(db.Find(q, out, error));
    EXPECT_EQ(error, "not a regular expression: (unclosed");
}

TEST_F(RecordTest, TheRecorderWritesEveryMessageInBatches) {
    std::string error;
    RecordDb db;
    ASSERT_TRUE(db.OpenForRecord(Path("a.db"), error)) << error;
    Recorder recorder(db);
    recorder.Start();
    for (uint64_t id = 1; id <= 20000; ++id) recorder.Add(Text(id, 1, 1, "n" + std::to_string(id)));
    // Finish comes before the counts and the database are looked at, because messages still
    // waiting would be missing from both.
    EXPECT_TRUE(recorder.Finish());
    EXPECT_EQ(recorder.Written(), 20000u);
    EXPECT_EQ(recorder.Dropped(), 0u);
    EXPECT_EQ(db.LastId(), 20000u);
    uint64_t expect = 1;
    bool inOrder = true;
    // The lambda both stores and returns the comparison. inOrder would stay true if no row came at
    // all, so expect must also end at 20001, one past the last id.
    db.ForEach([&](const RecordedMessage &r) { return inOrder = r.id == expect++ && r.m.text == "n" + std::to_string(r.id); },
               error);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(expect, 20001u);
}

TEST_F(RecordTest, AFailedWriteIsCountedAndSaid) {
    std::string error;
    RecordDb db;
    ASSERT_TRUE(db.OpenForRecord(Path("a.db"), error)) << error;
    // Takes number 5 beforehand so that the recorder's batch runs into it.
    ASSERT_TRUE(db.Insert({Text(5, 1, 1, "taken")}, error));
    Recorder recorder(db);
    recorder.Start();
    recorder.Add(Text(5, 1, 1, "the same number"));
    // Number 6 is free, but it shares the batch with the failing 5 and is lost with it: 0 written,
    // 2 dropped.
    recorder.Add(Text(6, 1, 1, "in the same batch"));
    EXPECT_FALSE(recorder.Finish());
    EXPECT_EQ(recorder.Written(), 0u);
    EXPECT_EQ(recorder.Dropped(), 2u);
    EXPECT_NE(recorder.Error().find("UNIQUE"), std::string::npos) << recorder.Error();
}

TEST_F(RecordTest, ThePrintedReplayIsWhatVeltViewPrinted) {
    std::string error;
    std::vector<RecordedMessage> sent = EveryKind();
    {
        RecordDb db;
        ASSERT_TRUE(db.OpenForRecord(Path("a.db"), error)) << error;
        ASSERT_TRUE(db.Insert(sent, error)) << error;
    }
    for (bool json : {true, false}) {
        std::string expect;
        // The expected output is made from the messages before they were stored, so the comparison
        // covers storing, reading and printing together.
        for (const RecordedMessage &r : sent) json ? AppendPlainJson(r, expect) : AppendReadable(r, expect);
        RecordDb db;
        ASSERT_TRUE(db.OpenForRead(Path("a.db"), error)) << error;
        std::string out = Path(json ? "out.json" : "out.txt");
        FILE *f = std::fopen(out.c_str(), "w");
        // Output goes to the descriptor, past the FILE's own buffer. The file is closed before it
        // is read back.
        ASSERT_TRUE(PrintRecording(db, fileno(f), json, error)) << error;
        std::fclose(f);
        EXPECT_EQ(Slurp(out), expect);
    }
    std::string text;
    AppendReadable(sent[5], text);
    EXPECT_EQ(text, "view 2: 123 messages lost\n");
    std::string line;
    FormatJson(sent[0].m, line);
    EXPECT_EQ(PlainJson(sent[0]), line) << "a traced message is velt-view's own JSON line";
}

} // namespace
} // namespace veltview
