/*
 * Keeps messages as rows of an SQLite table and reads them back, in pages by id or through a
 * search. One column list, joined from the head columns and the error info fields, serves the
 * INSERT and the SELECTs of messages, so the binding in Insert and the reading in ReadRow depend
 * on its order. A database has to be opened first, and only OpenForRecord prepares the statement
 * that Insert runs. An existing file must pass Check before it is used.
 */
#include "record/record_db.h"

// GCC 12 sees std::regex's own states as maybe uninitialised once inlined
// under the sanitizers (a known false alarm of its own header).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <algorithm>
#include <regex>
#include <type_traits>
#include <vector>
#include <sqlite3.h>
#include <sys/stat.h>

namespace veltview {
namespace {

// The columns of a message: its head, what each kind carries, and the error
// info fields under their own names, last.
const char *const kHeadColumns = "id, at_ms, view, type, pid, process, tid, seq, serial, level, clock, count, text, bytes,"
                                 " raw_type, payload_length, problem";
// The number of names in kHeadColumns: id is column 0 and problem is 16, so the error info starts
// at 17. It must change together with that list, since ReadRow and Insert both count from it.
constexpr int kFirstErrorInfoColumn = 17; // from 0

std::string Columns() {
    std::string columns = kHeadColumns;
    ForEachField(
        ErrorInfoFields{}, [&columns](const char *name, const std::string &) { (columns += ", ") += name; },
        [&columns](const char *name, int64_t) { (columns += ", ") += name; });
    return columns;
}

// The column type follows from which callback ForEachField picks, text or number. The head columns
// are spelled out here and in kHeadColumns, so a change to one needs the other. Columns without
// NOT NULL stay NULL for the kinds that do not carry them.
std::string Schema() {
    std::string table = "CREATE TABLE messages ("
                        " id INTEGER PRIMARY KEY,"
                        " at_ms INTEGER NOT NULL,"
                        " view INTEGER NOT NULL,"
                        " type TEXT NOT NULL,"
                        " pid INTEGER NOT NULL,"
                        " process TEXT NOT NULL,"
                        " tid INTEGER NOT NULL,"
                        " seq INTEGER NOT NULL,"
                        " serial INTEGER NOT NULL,"
                        " level INTEGER NOT NULL,"
                        " clock INTEGER NOT NULL," // hours, minutes, seconds, hundredths: a byte each
                        " count INTEGER,"          // lost: how many
                        " text TEXT,"
                        " bytes BLOB,"
                        " raw_type INTEGER, payload_length INTEGER, problem TEXT";
    ForEachField(
        ErrorInfoFields{}, [&table](const char *name, const std::string &) { ((table += ", ") += name) += " TEXT"; },
        [&table](const char *name, int64_t) { ((table += ", ") += name) += " INTEGER"; });
    // With id as the second key, a search for one pid or view can walk its rows in id order
    // without sorting them.
    return table + ");"
                   "CREATE TABLE views (view INTEGER PRIMARY KEY, title TEXT NOT NULL);"
                   "CREATE INDEX messages_by_pid ON messages (pid, id);"
                   "CREATE INDEX messages_by_view ON messages (view, id);"
                   "CREATE INDEX messages_by_seq ON messages (seq);"
                   "CREATE INDEX messages_by_time ON messages (at_ms);";
}

const std::string kColumns = Columns();

// The type column: the kind's name, or the report's.
const char *TypeName(const RecordedMessage &r) { return r.report.empty() ? KindName(r.m.kind) : r.report.c_str(); }

// The explicit length keeps zero bytes inside a text, and SQLITE_TRANSIENT makes SQLite take a
// copy, so v need not outlive the call.
void BindText(sqlite3_stmt *s, int i, const std::string &v) {
    sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

// The text is fetched before its size, so that the size is that of the UTF-8 form. NULL and an
// empty text both come back as an empty string.
std::string ColumnText(sqlite3_stmt *s, int i) {
    const unsigned char *p = sqlite3_column_text(s, i);
    return p ? std::string(reinterpret_cast<const char *>(p), static_cast<size_t>(sqlite3_column_bytes(s, i)))
             : std::string();
}

// Goes by position, so the statement must select kColumns in its order. SQLite gives 0 for a NULL
// number, so what a kind does not carry ends up zero or empty.
RecordedMessage ReadRow(sqlite3_stmt *s) {
    RecordedMessage r;
    r.id = static_cast<uint64_t>(sqlite3_column_int64(s, 0));
    r.atMs = sqlite3_column_int64(s, 1);
    DecodedMessage &m = r.m;
    m.view = static_cast<uint32_t>(sqlite3_column_int64(s, 2));
    std::string type = ColumnText(s, 3);
    m.pid = static_cast<uint32_t>(sqlite3_column_int64(s, 4));
    r.process = ColumnText(s, 5);
    m.tid = static_cast<uint32_t>(sqlite3_column_int64(s, 6));
    m.seq = static_cast<uint32_t>(sqlite3_column_int64(s, 7));
    m.serial = static_cast<uint32_t>(sqlite3_column_int64(s, 8));
    m.level = static_cast<uint32_t>(sqlite3_column_int64(s, 9));
    // One byte each, highest first: 12:34:56.78 is stored as 0x0C22384E. Shifting by 16 gives
    // 0x0C22, and the cast to a byte leaves 0x22, which is 34.
    uint32_t clock = static_cast<uint32_t>(sqlite3_column_int64(s, 10));
    m.hours = static_cast<uint8_t>(clock >> 24);
    m.minutes = static_cast<uint8_t>(clock >> 16);
    m.seconds = static_cast<uint8_t>(clock >> 8);
    m.hundredths = static_cast<uint8_t>(clock);
    r.reportCount = static_cast<uint64_t>(sqlite3_column_int64(s, 11));
    m.text = ColumnText(s, 12);
    // SQLite returns a null pointer for NULL and for a blob of length zero alike; bytes stays
    // empty in both cases.
    if (const auto *b = static_cast<const uint8_t *>(sqlite3_column_blob(s, 13))) {
        m.bytes.assign(b, b + sqlite3_column_bytes(s, 13));
    }
    m.rawType = static_cast<uint32_t>(sqlite3_column_int64(s, 14));
    m.payloadLength = static_cast<uint32_t>(sqlite3_column_int64(s, 15));
    m.problem = ColumnText(s, 16);
    // Both callbacks advance this one counter, so the fields take columns 17, 18 and on in the
    // order they are visited, whatever their type.
    int column = kFirstErrorInfoColumn;
    ForEachField(
        m.errorInfo, [&](const char *, std::string &text) { text = ColumnText(s, column++); },
        [&](const char *, auto &number) {
            number = static_cast<std::remove_reference_t<decltype(number)>>(sqlite3_column_int64(s, column++));
        });
    // The reverse of TypeName: a name that is no kind is taken as a report. A report named like a
    // kind would therefore come back as a traced message.
    if (!KindOfName(type, m.kind)) r.report = type;
    return r;
}

// REGEXP for the searches: the pattern is compiled once per statement.
void RegexpFunction(sqlite3_context *ctx, int, sqlite3_value **argv) {
    // SQLite keeps this data between rows only while the argument is constant, as the bound
    // pattern of Find is.
    auto *re = static_cast<std::regex *>(sqlite3_get_auxdata(ctx, 0));
    if (re == nullptr) {
        const char *pattern = reinterpret_cast<const char *>(sqlite3_value_text(argv[0]));
        try {
            re = new std::regex(pattern ? pattern : "", std::regex::ECMAScript | std::regex::icase);
        } catch (const std::regex_error &) {
            sqlite3_result_error(ctx, "not a regular expression", -1);
            return;
        }
        // SQLite owns the expression from here on and may delete it at once when memory is short,
        // so the pointer is fetched again instead of being used further.
        sqlite3_set_auxdata(ctx, 0, re, [](void *p) { delete static_cast<std::regex *>(p); });
        re = static_cast<std::regex *>(sqlite3_get_auxdata(ctx, 0));
        if (re == nullptr) {
            sqlite3_result_error_nomem(ctx);
            return;
        }
    }
    const char *text = reinterpret_cast<const char *>(sqlite3_value_text(argv[1]));
    // A NULL text gives 0, so columns that a message does not fill simply do not match.
    sqlite3_result_int(ctx, text != nullptr && std::regex_search(text, *re));
}

// Finalizes the statement on every way out of a method. When preparing fails, get() is null, which
// callers test before they bind or read; finalizing null does nothing.
class Statement {
public:
    Statement(sqlite3 *db, const std::string &sql) { sqlite3_prepare_v2(db, sql.c_str(), -1, &s_, nullptr); }
    ~Statement() { sqlite3_finalize(s_); }
    sqlite3_stmt *get() const { return s_; }

private:
    sqlite3_stmt *s_ = nullptr;
};

} // namespace

// The statement goes before its connection. Both calls accept null, so an object that was never
// opened can be destroyed too.
RecordDb::~RecordDb() {
    sqlite3_finalize(insert_);
    sqlite3_close_v2(db_);
}

// After an attempt to open, a null handle means that SQLite could not allocate one, so there is no
// connection to ask for the reason.
std::string RecordDb::Error() const { return db_ ? sqlite3_errmsg(db_) : "out of memory"; }

bool RecordDb::Exec(const char *sql, std::string &error) {
    char *message = nullptr;
    if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
    error = message ? message : Error();
    sqlite3_free(message);
    return false;
}

// Whether the open database is a recording of this format; reads only.
bool RecordDb::Check(const std::string &path, std::string &error) {
    int64_t app = 0, format = 0;
    {
        // This is the first read of the file: opening alone does not look at its content, so a
        // file that is no database fails here, in the prepare or the step.
        Statement s(db_, "SELECT (SELECT application_id FROM pragma_application_id),"
                         " (SELECT user_version FROM pragma_user_version),"
                         " (SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'messages')");
        int rc = s.get() ? sqlite3_step(s.get()) : sqlite3_errcode(db_);
        if (rc != SQLITE_ROW) {
            error = path + ": not a velt-view recording (" + Error() + ")";
            return false;
        }
        app = sqlite3_column_int64(s.get(), 0);
        format = sqlite3_column_int64(s.get(), 1);
        if (app == kRecordApplicationId && format == kRecordFormat && sqlite3_column_int64(s.get(), 2) != 1) {
            format = -1;
        }
    }
    // The application id is tested first, because the user_version of another program's database
    // says nothing about this format.
    if (app != kRecordApplicationId) {
        error = path + ": not a velt-view recording (an SQLite database of another program); it is left as it is";
        return false;
    }
    if (format < kRecordFormat) {
        error = path + ": a recording of an older velt-view (format " + std::to_string(format) +
                "); this one reads format " + std::to_string(kRecordFormat) + " only, and leaves it as it is";
        return false;
    }
    if (format > kRecordFormat) {
        error = path + ": a recording of a newer velt-view (format " + std::to_string(format) +
                "); this one reads format " + std::to_string(kRecordFormat) + " only, and leaves it as it is";
        return false;
    }
    return true;
}

bool RecordDb::Connect(const std::string &path, int flags, std::string &error) {
    // SQLite usually leaves a handle even when opening fails. It stays in db_, so that Error can
    // read the reason and the destructor closes it.
    if (sqlite3_open_v2(path.c_str(), &db_, flags, nullptr) != SQLITE_OK) {
        error = path + ": " + Error();
        return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    // Functions belong to a connection, so each new one needs this before Find can use regexp in
    // its SQL.
    sqlite3_create_function(db_, "regexp", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, RegexpFunction, nullptr,
                            nullptr);
    return true;
}

// insert_ stays null on this path, so an object opened this way is for reading only.
bool RecordDb::OpenForRead(const std::string &path, std::string &error) {
    return Connect(path, SQLITE_OPEN_READONLY, error) && Check(path, error);
}

bool RecordDb::OpenForRecord(const std::string &path, std::string &error) {
    struct stat st {};
    // A missing file and an empty regular file are both set up as new. A device also has size 0,
    // but is not a regular file and so has to pass Check.
    bool fresh = stat(path.c_str(), &st) != 0 || (S_ISREG(st.st_mode) && st.st_size == 0);
    if (!fresh) {
        // Looked at through a connection that cannot write, so that a file
        // of another kind stays as it was.
        if (!OpenForRead(path, error)) return false;
        // Connect overwrites db_, so the read-only connection must be closed first or its handle
        // would be lost.
        sqlite3_close_v2(db_);
        db_ = nullptr;
    }
    // Without the create flag, an existing file that vanishes after the look above makes the open
    // fail instead of leaving a database without tables.
    if (!Connect(path, SQLITE_OPEN_READWRITE | (fresh ? SQLITE_OPEN_CREATE : 0), error)) return false;
    if (fresh) {
        // The tables and both marks are committed together, so a setup that breaks off leaves no
        // file with only some of them.
        std::string setup = std::string("BEGIN;") + Schema() +
                            "PRAGMA application_id = " + std::to_string(kRecordApplicationId) +
                            ";PRAGMA user_version = " + std::to_string(kRecordFormat) + ";COMMIT;";
        if (!Exec(setup.c_str(), error)) {
            error = path + ": cannot make the recording: " + error;
            return false;
        }
    } else if (!Check(path, error)) {
        // The file could have changed between the two connections, so the one that writes checks
        // it again.
        return false;
    }
    // Readers (the page's searches, a replay) go on while batches are written.
    std::string ignored;
    // This comes after the setup because SQLite cannot switch to WAL inside a transaction. A
    // refusal is ignored, since the inserts work in other journal modes too.
    Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;", ignored);
    std::string sql = "INSERT INTO messages (" + kColumns + ") VALUES (?";
    // One placeholder is there already and each comma adds another: three columns have two commas
    // and give "?,?,?". A new error info field needs no change here.
    for (size_t commas = std::count(kColumns.begin(), kColumns.end(), ','); commas != 0; --commas) sql += ",?";
    sql += ")";
    if (sqlite3_prepare_v2(db_, sql.c_str(), -1, &insert_, nullptr) != SQLITE_OK) {
        error = path + ": " + Error();
        return false;
    }
    return true;
}

// When a row fails, the whole batch is rolled back, so the caller can count all of it as not
// written.
bool RecordDb::Insert(const std::vector<RecordedMessage> &batch, std::string &error) {
    if (!Exec("BEGIN", error)) return false;
    for (const RecordedMessage &r : batch) {
        const DecodedMessage &m = r.m;
        sqlite3_stmt *s = insert_;
        // A statement that has been stepped must be reset before it is bound again. Resetting
        // keeps the old values, so without the clearing a Hex message could carry the text of the
        // row before it.
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
        sqlite3_bind_int64(s, 1, static_cast<int64_t>(r.id));
        sqlite3_bind_int64(s, 2, r.atMs);
        sqlite3_bind_int64(s, 3, m.view);
        sqlite3_bind_text(s, 4, TypeName(r), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(s, 5, m.pid);
        BindText(s, 6, r.process);
        sqlite3_bind_int64(s, 7, m.tid);
        sqlite3_bind_int64(s, 8, m.seq);
        sqlite3_bind_int64(s, 9, m.serial);
        sqlite3_bind_int64(s, 10, m.level);
        // Each part is widened to 32 unsigned bits before the shift; as a plain int, a large hour
        // would run into the sign bit.
        sqlite3_bind_int64(s, 11,
                           static_cast<int64_t>((uint32_t{m.hours} << 24) | (uint32_t{m.minutes} << 16) |
                                                (uint32_t{m.seconds} << 8) | m.hundredths));
        // The column stays NULL for a traced message, although ReadRow gives 0 for both NULL and a
        // count of 0.
        if (!r.report.empty()) sqlite3_bind_int64(s, 12, static_cast<int64_t>(r.reportCount));
        switch (m.kind) {
            case MessageKind::Text:
            case MessageKind::Check: BindText(s, 13, m.text); break;
            case MessageKind::Hex:
                sqlite3_bind_blob(s, 14, m.bytes.data(), static_cast<int>(m.bytes.size()), SQLITE_TRANSIENT);
                break;
            case MessageKind::Undecodable:
                sqlite3_bind_int64(s, 15, m.rawType);
                sqlite3_bind_int64(s, 16, m.payloadLength);
                BindText(s, 17, m.problem);
                break;
            case MessageKind::ErrorInfo: {
                // Parameters count from 1 and columns from 0: problem is column 16 and parameter
                // 17, so the first error info field is parameter 18.
                int parameter = kFirstErrorInfoColumn + 1; // from 1
                ForEachField(
                    m.errorInfo, [&](const char *, const std::string &text) { BindText(s, parameter++, text); },
                    [&](const char *, int64_t number) { sqlite3_bind_int64(s, parameter++, number); });
                break;
            }
        }
        if (sqlite3_step(s) != SQLITE_DONE) {
            // The reason is read before the rollback, which would replace the connection's last
            // error with its own result.
            error = Error();
            std::string ignored;
            Exec("ROLLBACK", ignored);
            return false;
        }
    }
    return Exec("COMMIT", error);
}

bool RecordDb::SetViews(const std::vector<std::pair<uint32_t, std::string>> &views, std::string &error) {
    Statement s(db_, "INSERT OR REPLACE INTO views (view, title) VALUES (?, ?)");
    if (s.get() == nullptr) {
        error = Error();
        return false;
    }
    for (const auto &[view, title] : views) {
        // The old bindings need no clearing here, since both parameters are bound again for each
        // row.
        sqlite3_reset(s.get());
        sqlite3_bind_int64(s.get(), 1, view);
        BindText(s.get(), 2, title);
        if (sqlite3_step(s.get()) != SQLITE_DONE) {
            error = Error();
            return false;
        }
    }
    return true;
}

std::vector<std::pair<uint32_t, std::string>> RecordDb::Views() {
    std::vector<std::pair<uint32_t, std::string>> out;
    Statement s(db_, "SELECT view, title FROM views ORDER BY view");
    while (s.get() && sqlite3_step(s.get()) == SQLITE_ROW) {
        out.emplace_back(static_cast<uint32_t>(sqlite3_column_int64(s.get(), 0)), ColumnText(s.get(), 1));
    }
    return out;
}

uint64_t RecordDb::LastId() {
    // max gives NULL for an empty table, which coalesce turns into 0. A failed query returns 0 as
    // well.
    Statement s(db_, "SELECT coalesce(max(id), 0) FROM messages");
    if (s.get() == nullptr || sqlite3_step(s.get()) != SQLITE_ROW) return 0;
    return static_cast<uint64_t>(sqlite3_column_int64(s.get(), 0));
}

// ForEach passes the last id of one page as afterId of the next: with ids 1 to 5000 and a limit of
// 4096, the pages are 1 to 4096 and 4097 to 5000. Rows are appended to out, which is not cleared
// here.
bool RecordDb::ReadFrom(uint64_t afterId, uint32_t limit, std::vector<RecordedMessage> &out, std::string &error) {
    Statement s(db_, std::string("SELECT ") + kColumns + " FROM messages WHERE id > ? ORDER BY id LIMIT ?");
    if (s.get() == nullptr) {
        error = Error();
        return false;
    }
    sqlite3_bind_int64(s.get(), 1, static_cast<int64_t>(afterId));
    sqlite3_bind_int64(s.get(), 2, limit);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(ReadRow(s.get()));
    // The loop ends on anything but a row, and only SQLITE_DONE means that the result is complete.
    // Rows read before an error stay in out.
    if (rc != SQLITE_DONE) {
        error = Error();
        return false;
    }
    return true;
}

bool RecordDb::Find(const RecordQuery &q, std::vector<RecordedMessage> &out, std::string &error) {
    // Trying the pattern here gives an error that names it, before any SQL runs. An empty text
    // passes and then adds no condition.
    if (q.regex) {
        try {
            std::regex check(q.text, std::regex::ECMAScript);
        } catch (const std::regex_error &) {
            error = "not a regular expression: " + q.text;
            return false;
        }
    }
    // Numbered parameters let a condition be left out without shifting the others, and let ?7
    // stand in several column tests.
    std::string sql = std::string("SELECT ") + kColumns + " FROM messages WHERE id < ?1";
    if (q.view >= 0) sql += " AND view = ?2";
    if (q.pid >= 0) sql += " AND pid = ?3";
    if (q.tid >= 0) sql += " AND tid = ?4";
    // The bounds are inclusive and independent: 2 and 4 keep levels 2, 3 and 4, while lowest alone
    // leaves the top open.
    if (q.lowest >= 0) sql += " AND level >= ?5";
    if (q.highest >= 0) sql += " AND level <= ?6";
    if (!q.text.empty()) {
        // Each text of a message on its own, so that ^ and $ mean its ends.
        std::vector<const char *> texts = {"text", "problem"};
        ForEachField(
            ErrorInfoFields{}, [&texts](const char *name, const std::string &) { texts.push_back(name); },
            [](const char *, int64_t) {});
        sql += " AND (";
        for (const char *column : texts) {
            // Compares pointers, not names: only the first entry equals texts[0], so OR goes
            // between the tests and not before the first.
            if (column != texts[0]) sql += " OR ";
            // instr takes % and _ as ordinary characters, unlike LIKE, and lower folds only ASCII
            // letters by default.
            sql += q.regex ? std::string("regexp(?7, ") + column + ")"
                           : std::string("instr(lower(") + column + "), lower(?7)) > 0";
        }
        sql += ")";
    }
    sql += " ORDER BY id DESC LIMIT ?8";
    Statement s(db_, sql);
    if (s.get() == nullptr) {
        error = Error();
        return false;
    }
    sqlite3_bind_int64(s.get(), 1, q.beforeId == 0 ? INT64_MAX : static_cast<int64_t>(q.beforeId));
    // Values are bound even when their condition was left out. ?8 is part of every query, so
    // SQLite has eight parameters and accepts the unused ones.
    sqlite3_bind_int64(s.get(), 2, q.view);
    sqlite3_bind_int64(s.get(), 3, q.pid);
    sqlite3_bind_int64(s.get(), 4, q.tid);
    sqlite3_bind_int64(s.get(), 5, q.lowest);
    sqlite3_bind_int64(s.get(), 6, q.highest);
    BindText(s.get(), 7, q.text);
    sqlite3_bind_int64(s.get(), 8, q.limit);
    int rc;
    while ((rc = sqlite3_step(s.get())) == SQLITE_ROW) out.push_back(ReadRow(s.get()));
    if (rc != SQLITE_DONE) {
        error = Error();
        return false;
    }
    return true;
}

} // namespace veltview
