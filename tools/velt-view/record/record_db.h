// The recording: an SQLite database with a table of messages, the error
// info fields in columns of their own. A file of another format, or none
// of ours, is refused before anything is written to it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "record/recorded_message.h"

struct sqlite3;
struct sqlite3_stmt;

namespace veltview {

// The format this velt-view writes and reads (PRAGMA user_version).
constexpr int kRecordFormat = 1;
// PRAGMA application_id of a velt-view recording ("VVRC").
constexpr int32_t kRecordApplicationId = 0x56565243;

// What a search or a page of history asks for.
struct RecordQuery {
    uint64_t beforeId = 0; // 0: from the newest
    uint32_t limit = 500;
    int64_t view = -1; // -1: every view
    std::string text;  // a part of the text, or a regular expression
    bool regex = false;
    int64_t pid = -1;
    int64_t tid = -1;
    int64_t lowest = -1, highest = -1; // levels
};

class RecordDb {
public:
    RecordDb() = default;
    ~RecordDb();
    RecordDb(const RecordDb &) = delete;
    RecordDb &operator=(const RecordDb &) = delete;

    // Opens FILE to record into: a new database is made, one of this format
    // grows; any other file is refused and left untouched.
    bool OpenForRecord(const std::string &path, std::string &error);
    // Opens FILE to read, never writing to it.
    bool OpenForRead(const std::string &path, std::string &error);

    // Writes the messages in one transaction.
    bool Insert(const std::vector<RecordedMessage> &batch, std::string &error);
    // The views' titles (their SPECs), by view index: those of the last run
    // that used the index.
    bool SetViews(const std::vector<std::pair<uint32_t, std::string>> &views, std::string &error);
    std::vector<std::pair<uint32_t, std::string>> Views();
    // The highest id in the recording, 0 when empty.
    uint64_t LastId();
    // Matching messages below beforeId, newest first, at most limit. False
    // with a reason (a wrong regular expression) in `error`.
    bool Find(const RecordQuery &q, std::vector<RecordedMessage> &out, std::string &error);
    // Every message in order of id, handed to `each` (which returns false to stop).
    template <class F> bool ForEach(F each, std::string &error);
    bool ReadFrom(uint64_t afterId, uint32_t limit, std::vector<RecordedMessage> &out, std::string &error);

private:
    // Opens the connection with flags, with the busy timeout and the regexp function.
    bool Connect(const std::string &path, int flags, std::string &error);
    bool Check(const std::string &path, std::string &error);
    bool Exec(const char *sql, std::string &error);
    std::string Error() const;

    sqlite3 *db_ = nullptr;
    sqlite3_stmt *insert_ = nullptr;
};

template <class F> bool RecordDb::ForEach(F each, std::string &error) {
    uint64_t after = 0;
    std::vector<RecordedMessage> page;
    for (;;) {
        page.clear();
        if (!ReadFrom(after, 4096, page, error)) return false;
        if (page.empty()) return true;
        for (const RecordedMessage &r : page) {
            if (!each(r)) return true;
        }
        after = page.back().id;
    }
}

} // namespace veltview
