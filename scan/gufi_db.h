#pragma once
// One database of a GUFI index: opening it safely and reading its rows. The
// index reader (gufi_index.cpp) and the fuzz target use these; the interface
// goes through gufi_index.h.
//
// An index comes from elsewhere and may be damaged or made to harm its reader,
// so every database is opened read-only and immutable, with the defensive
// setting on, schema-defined functions untrusted, triggers and views off, and
// only the base tables `summary`, `entries` and `treesummary` are read, after
// sqlite_master says each is an ordinary table. Every statement is fixed text
// with bound parameters.
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "scan/gufi_reason.h"

namespace dunmere::gufi {

// The largest value (name, link target) a row may hold; anything larger is
// damage, and refusing it keeps a hostile row from costing gigabytes.
inline constexpr int MaxValueBytes = 1 << 20;

// The folder's own `summary` row (isroot = 1, rectype = 0).
struct OwnRow {
    bool present = false;
    std::string name;   // as stored: apostrophes doubled
    std::string inode;  // text, as GUFI keeps it
    std::string pinode;  // the parent folder's inode, text; "0" for the folder an index was made from
    std::uint64_t nlink = 0;
    std::uint64_t apparent = 0;  // the folder's own st_size
    std::uint64_t disk = 0;      // its own blocks x 512
    // Totals over the folder's own entries, as GUFI counts them.
    std::uint64_t files = 0;
    std::uint64_t links = 0;
    std::uint64_t filesApparent = 0;
    std::uint64_t filesDisk = 0;
};

// The folder's `treesummary` row: totals over the folder and every folder below.
struct SubtreeRow {
    bool present = false;
    std::uint64_t folders = 0;  // totsubdirs + 1
    std::uint64_t files = 0;
    std::uint64_t links = 0;
    std::uint64_t apparent = 0;
    std::uint64_t disk = 0;
};

// One row of `entries`: a regular file or a symbolic link.
struct EntryRow {
    std::string name;  // apostrophes undone, bytes as stored
    bool symlink = false;
    std::uint64_t apparent = 0;
    std::uint64_t disk = 0;
    std::uint64_t ino = 0;
    bool inoKnown = false;  // the inode text was a decimal number
    std::uint32_t nlink = 1;
};

struct FolderRows {
    bool hasTreeSummary = false;  // the table exists (it is made by a separate GUFI tool)
    OwnRow own;
    SubtreeRow subtree;
    std::vector<EntryRow> entries;
    // Values out of range (negative, not numbers) read as 0, and entries left
    // out (a name no file can have, a type GUFI never writes). The folder is
    // shown with what was good, and marked.
    std::uint64_t badValues = 0;
    std::uint64_t badEntries = 0;
    bool ownRowDoubled = false;  // more than one row says it is the folder itself
};

enum class Read : unsigned { Own = 1, Subtree = 2, Entries = 4 };
inline unsigned operator|(Read a, Read b) { return unsigned(a) | unsigned(b); }
inline unsigned operator|(unsigned a, Read b) { return a | unsigned(b); }

// The database of one index folder. Closed by the destructor.
class Database {
public:
    Database() = default;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Opens `db.db` in the folder `dirFd`. The file is opened by this process
    // first (no symbolic link followed, never blocking on a FIFO, only a regular
    // file accepted), then by SQLite as /proc/self/fd/N/db.db with N the
    // folder's descriptor, through a VFS that takes that name as it is, so the
    // length of the folder's real path never matters. False when it cannot be
    // read; fault() says why.
    bool open(int dirFd);
    // Takes an open connection (an in-memory one, for tests and fuzzing) and
    // applies the same guards.
    bool adopt(sqlite3* db);
    // Closes the connection and the file, for a fresh open().
    void close();
    // Whether db.db is the very file open() met, unchanged: the same device
    // and inode, size, modification and change times, both through the
    // descriptor held and through the name in the folder. Databases are opened
    // immutable (SQLite then takes no locks and trusts its cache), so a file
    // rewritten while it is read would give rows of two states at once; a read
    // that this confirms afterwards saw one. True for an adopted connection.
    bool unchanged() const;
    // unchanged(), once a read is over (afterReadHook runs first).
    bool confirm() const;
    sqlite3* handle() const { return db_; }
    // Why the last open, read or query failed, as a value; reason NoReason
    // after a stop.
    const IndexFault& fault() const { return fault_; }
    void markChanged() { fault_ = IndexFault{IndexReason::ChangedWhileRead}; }

    // Reads what `what` (Read flags) asks for. `stop` is looked at for every row
    // and by SQLite's progress handler, so a long query ends promptly. False
    // when the tables are wrong, the file is damaged, a value is too big, or
    // `stop` was set.
    bool read(unsigned what, FolderRows& out, const std::atomic<bool>* stop);

    // Runs `sql` (a fixed statement of the reader over `entries`) with `limit`
    // bound to ?1 when it is not negative, calling `row` for each row while it
    // returns true. Checks the tables first. For the whole-index queries.
    template <typename Row>
    bool query(const char* sql, long long limit, const std::atomic<bool>* stop, Row&& row);

private:
    bool guard();
    bool checkTables(bool& hasTreeSummary);
    bool step(sqlite3_stmt* statement, int& rc) const;
    // Sets fault_ from SQLite's last error (`shape`: the statement's text was
    // refused, so the tables are not as GUFI makes them).
    void sqliteFault(bool shape);
    sqlite3* db_ = nullptr;
    IndexFault fault_;
    int fd_ = -1;
    int dirFd_ = -1;
    struct stat opened_ {};
    const std::atomic<bool>* stop_ = nullptr;
    bool checked_ = false;
    bool hasTreeSummary_ = false;
};

// Called, when set, after each read of a database and before unchanged() looks
// at it, with the folder's descriptor: lets a test change the file at exactly
// that point. Null in the program.
using AfterReadHook = void (*)(int dirFd);
extern std::atomic<AfterReadHook> afterReadHook;

// Opens the database of `dirFd` into `db` and runs `read(db)` (true: it read
// what it wanted). When the file changed meanwhile, it is opened and read
// again, once; a second change is the fault ChangedWhileRead. False with
// db.fault() set when the file cannot be read or kept changing.
template <typename ReadAll>
bool readUnchanged(Database& db, int dirFd, ReadAll&& read) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        db.close();
        if (!db.open(dirFd) || !read(db)) return false;
        if (db.confirm()) return true;
    }
    db.markChanged();
    return false;
}

// The statement that lists a folder's entries, and one of its rows read into
// `row`: false (and `badEntries` counted) for a row to leave out.
inline constexpr const char* EntriesSql = "SELECT name, type, size, blocks, inode, nlink FROM entries";
bool entryAt(sqlite3_stmt* statement, EntryRow& row, std::uint64_t& badValues, std::uint64_t& badEntries);

// Reading values of a row. Counts are non-negative integers; anything else is
// damage: it reads as 0 and adds to `bad`.
std::uint64_t countAt(sqlite3_stmt* statement, int column, std::uint64_t& bad);
// blocks x 512, held at the maximum.
std::uint64_t blocksToBytes(std::uint64_t blocks);
// A name as bytes (text or blob), with GUFI's doubled apostrophes undone.
std::string nameAt(sqlite3_stmt* statement, int column);
std::string undoQuotes(std::string_view stored);
// A name no Linux file can have: empty, ".", "..", or holding '/' or NUL.
bool impossibleName(std::string_view name);

// A statement that finalizes itself.
struct Statement {
    sqlite3_stmt* s = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(s); }
};

template <typename Row>
bool Database::query(const char* sql, long long limit, const std::atomic<bool>* stop, Row&& row) {
    stop_ = stop;
    bool hasTreeSummary = false;
    if (!checkTables(hasTreeSummary)) return false;
    Statement statement;
    if (sqlite3_prepare_v2(db_, sql, -1, &statement.s, nullptr) != SQLITE_OK) {
        sqliteFault(true);
        return false;
    }
    if (limit >= 0) sqlite3_bind_int64(statement.s, 1, limit);
    int rc = SQLITE_OK;
    while (step(statement.s, rc)) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            fault_ = IndexFault{};
            return false;
        }
        if (!row(statement.s)) return true;
    }
    if (rc != SQLITE_DONE) {
        if (stop && stop->load(std::memory_order_relaxed))
            fault_ = IndexFault{};
        else
            sqliteFault(false);
        return false;
    }
    return true;
}

}  // namespace dunmere::gufi
