#include "scan/gufi_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <mutex>

namespace dunmere::gufi {

namespace {

constexpr const char* VfsName = "dunmere-fd";

// SQLite's own unix VFS turns a name into a full path and follows symbolic
// links while doing so, so /proc/self/fd/N/db.db would become the folder's real
// path, which it then refuses beyond 512 bytes; real indexes have longer ones.
// This VFS is the default one with that step left out: the short name goes to
// open() as it is, and the kernel finds the folder through its descriptor.
int keepPathname(sqlite3_vfs*, const char* name, int size, char* out) {
    const std::size_t length = std::strlen(name);
    if (length + 1 > static_cast<std::size_t>(size)) return SQLITE_CANTOPEN;
    std::memcpy(out, name, length + 1);
    return SQLITE_OK;
}

sqlite3_vfs fdVfs;

bool registerVfs() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] {
        // SQLite's allocation statistics take one mutex for every allocation
        // of every connection; with a database per folder read on several
        // threads that lock is most of the time. Refused (harmlessly) when
        // SQLite is already initialized.
        sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
        if (sqlite3_initialize() != SQLITE_OK) return;
        const sqlite3_vfs* base = sqlite3_vfs_find(nullptr);
        if (!base) return;
        fdVfs = *base;
        fdVfs.pNext = nullptr;
        fdVfs.zName = VfsName;
        fdVfs.xFullPathname = keepPathname;
        ok = sqlite3_vfs_register(&fdVfs, 0) == SQLITE_OK;
    });
    return ok;
}

bool stopSet(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c != prefix[i]) return false;
    }
    return true;
}

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string textAt(sqlite3_stmt* statement, int column) {
    const auto* p = static_cast<const char*>(sqlite3_column_blob(statement, column));
    const int n = sqlite3_column_bytes(statement, column);
    return p && n > 0 ? std::string(p, static_cast<std::size_t>(n)) : std::string();
}

// An inode as GUFI stores it (decimal text); false for anything else.
bool parseInode(sqlite3_stmt* statement, int column, std::uint64_t& ino) {
    if (sqlite3_column_type(statement, column) == SQLITE_INTEGER) {
        const sqlite3_int64 v = sqlite3_column_int64(statement, column);
        ino = static_cast<std::uint64_t>(v);
        return v >= 0;
    }
    const std::string text = textAt(statement, column);
    if (text.empty() || text.size() > 20) return false;
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<unsigned>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return false;
        value = value * 10 + digit;
    }
    ino = value;
    return true;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

std::atomic<AfterReadHook> afterReadHook{nullptr};

std::uint64_t countAt(sqlite3_stmt* statement, int column, std::uint64_t& bad) {
    if (sqlite3_column_type(statement, column) == SQLITE_INTEGER) {
        const sqlite3_int64 v = sqlite3_column_int64(statement, column);
        if (v >= 0) return static_cast<std::uint64_t>(v);
    }
    ++bad;
    return 0;
}

std::uint64_t blocksToBytes(std::uint64_t blocks) {
    constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    return blocks > most / 512 ? most : blocks * 512;
}

std::string undoQuotes(std::string_view stored) {
    std::string out;
    out.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        out += stored[i];
        if (stored[i] == '\'' && i + 1 < stored.size() && stored[i + 1] == '\'') ++i;
    }
    return out;
}

std::string nameAt(sqlite3_stmt* statement, int column) { return undoQuotes(textAt(statement, column)); }

bool impossibleName(std::string_view name) {
    return name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
           name.find('\0') != std::string_view::npos;
}

bool entryAt(sqlite3_stmt* statement, EntryRow& row, std::uint64_t& badValues, std::uint64_t& badEntries) {
    row.name = nameAt(statement, 0);
    const std::string type = textAt(statement, 1);
    if (impossibleName(row.name) || (type != "f" && type != "l")) {
        ++badEntries;
        return false;
    }
    row.symlink = type == "l";
    row.apparent = countAt(statement, 2, badValues);
    row.disk = blocksToBytes(countAt(statement, 3, badValues));
    row.inoKnown = parseInode(statement, 4, row.ino);
    const std::uint64_t links = countAt(statement, 5, badValues);
    row.nlink = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(std::max<std::uint64_t>(links, 1), std::numeric_limits<std::uint32_t>::max()));
    return true;
}

Database::~Database() { close(); }

void Database::close() {
    if (db_) sqlite3_close_v2(db_);
    if (fd_ >= 0) ::close(fd_);
    db_ = nullptr;
    fd_ = -1;
    dirFd_ = -1;
    fault_ = IndexFault{};
    stop_ = nullptr;
    checked_ = false;
    hasTreeSummary_ = false;
}

bool Database::confirm() const {
    if (const AfterReadHook hook = afterReadHook.load(std::memory_order_relaxed); hook && fd_ >= 0) hook(dirFd_);
    return unchanged();
}

bool Database::unchanged() const {
    if (fd_ < 0) return true;
    struct stat held, named;
    return ::fstat(fd_, &held) == 0 && sameFile(held, opened_) &&
           ::fstatat(dirFd_, "db.db", &named, AT_SYMLINK_NOFOLLOW) == 0 && sameFile(named, opened_);
}

bool Database::open(int dirFd) {
    if (!registerVfs()) {
        fault_ = IndexFault{IndexReason::DatabaseUnreadable, SQLITE_ERROR};
        return false;
    }
    // Looked at first through a descriptor of our own: O_NONBLOCK so that a
    // FIFO does not wait for a writer, O_NOFOLLOW so that no link leads out of
    // the index. SQLite opens it again with O_NOFOLLOW as well.
    fd_ = ::openat(dirFd, "db.db", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd_ < 0) {
        fault_ = errno == ELOOP ? IndexFault{IndexReason::DatabaseSymlink} : IndexFault{IndexReason::DatabaseMissing, errno};
        return false;
    }
    if (::fstat(fd_, &opened_) != 0 || !S_ISREG(opened_.st_mode)) {
        fault_ = IndexFault{IndexReason::DatabaseNotFile};
        return false;
    }
    dirFd_ = dirFd;
    // The folder's descriptor stands for its path: the name stays short
    // however deep the folder lies.
    const std::string uri = "file:/proc/self/fd/" + std::to_string(dirFd) + "/db.db?immutable=1";
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(uri.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
                                   VfsName);
    if (rc != SQLITE_OK) {
        fault_ = IndexFault{IndexReason::DatabaseUnreadable, db ? sqlite3_extended_errcode(db) : rc};
        if (db) sqlite3_close_v2(db);
        return false;
    }
    db_ = db;
    return guard();
}

bool Database::adopt(sqlite3* db) {
    db_ = db;
    return guard();
}

bool Database::guard() {
    int done = 0;
    sqlite3_extended_result_codes(db_, 1);
    const bool set = sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, &done) == SQLITE_OK && done == 1 &&
                     sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, &done) == SQLITE_OK && done == 0 &&
                     sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, &done) == SQLITE_OK && done == 0 &&
                     sqlite3_db_config(db_, SQLITE_DBCONFIG_ENABLE_VIEW, 0, &done) == SQLITE_OK && done == 0;
    if (!set) {
        fault_ = IndexFault{IndexReason::DatabaseUnreadable, SQLITE_ERROR};
        return false;
    }
    sqlite3_limit(db_, SQLITE_LIMIT_LENGTH, MaxValueBytes);
    sqlite3_limit(db_, SQLITE_LIMIT_ATTACHED, 0);
    if (sqlite3_exec(db_, "PRAGMA query_only = 1; PRAGMA cell_size_check = 1;", nullptr, nullptr, nullptr) !=
        SQLITE_OK) {
        sqliteFault(false);
        return false;
    }
    // SQLite calls this every few thousand steps of a statement: a stop ends
    // even a query over a huge (or looping, damaged) table.
    sqlite3_progress_handler(
        db_, 4096, [](void* self) -> int { return stopSet(static_cast<Database*>(self)->stop_) ? 1 : 0; }, this);
    return true;
}

void Database::sqliteFault(bool shape) {
    const int code = db_ ? sqlite3_extended_errcode(db_) : SQLITE_ERROR;
    switch (code & 0xFF) {
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_FORMAT:
    case SQLITE_RANGE:
        fault_ = IndexFault{IndexReason::NotDatabase, code};
        return;
    case SQLITE_TOOBIG:
        fault_ = IndexFault{IndexReason::ValueTooLarge, code};
        return;
    case SQLITE_ERROR:
        // A fixed statement refused: a table or column it names is not there.
        if (shape) {
            fault_ = IndexFault{IndexReason::WrongTables, code};
            return;
        }
        break;
    default:
        break;
    }
    fault_ = IndexFault{IndexReason::DatabaseUnreadable, code};
}

bool Database::step(sqlite3_stmt* statement, int& rc) const {
    rc = sqlite3_step(statement);
    return rc == SQLITE_ROW;
}

bool Database::checkTables(bool& hasTreeSummary) {
    if (checked_) {
        hasTreeSummary = hasTreeSummary_;
        return true;
    }
    {
        Statement encoding;
        int rc = SQLITE_OK;
        if (sqlite3_prepare_v2(db_, "PRAGMA encoding", -1, &encoding.s, nullptr) != SQLITE_OK ||
            !step(encoding.s, rc)) {
            sqliteFault(false);
            return false;
        }
        // Names are read as the bytes stored; a UTF-16 file would need a
        // conversion that cannot carry bytes that are not text.
        if (textAt(encoding.s, 0) != "UTF-8") {
            fault_ = IndexFault{IndexReason::NotUtf8};
            return false;
        }
    }
    Statement statement;
    if (sqlite3_prepare_v2(db_,
                           "SELECT name, type, rootpage, sql FROM main.sqlite_master "
                           "WHERE type <> 'trigger' AND name COLLATE NOCASE IN ('summary', 'entries', 'treesummary')",
                           -1, &statement.s, nullptr) != SQLITE_OK) {
        sqliteFault(false);
        return false;
    }
    bool summary = false, entries = false, tree = false;
    int rc = SQLITE_OK;
    while (step(statement.s, rc)) {
        const std::string name = lowerAscii(textAt(statement.s, 0));
        const bool table = textAt(statement.s, 1) == "table" && sqlite3_column_int64(statement.s, 2) > 0 &&
                           startsWithNoCase(textAt(statement.s, 3), "CREATE TABLE");
        if (!table) {
            fault_ = IndexFault{IndexReason::WrongTables};
            return false;
        }
        (name == "summary" ? summary : name == "entries" ? entries : tree) = true;
    }
    if (rc != SQLITE_DONE) {
        sqliteFault(false);
        return false;
    }
    if (!summary || !entries) {
        fault_ = IndexFault{IndexReason::WrongTables};
        return false;
    }
    checked_ = true;
    hasTreeSummary = hasTreeSummary_ = tree;
    return true;
}

bool Database::read(unsigned what, FolderRows& out, const std::atomic<bool>* stop) {
    stop_ = stop;
    out = FolderRows{};
    // `shape`: a fixed statement was refused, so a table is not as GUFI makes it.
    const auto failed = [&](bool shape) {
        if (stopSet(stop))
            fault_ = IndexFault{};
        else
            sqliteFault(shape);
        return false;
    };
    if (!checkTables(out.hasTreeSummary)) return false;
    if (what & unsigned(Read::Own) || what & unsigned(Read::Subtree)) {
        Statement own;
        if (sqlite3_prepare_v2(db_,
                               "SELECT name, inode, nlink, size, blocks, totfiles, totlinks, totsize, totblocks, pinode "
                               "FROM summary WHERE isroot = 1 AND rectype = 0 LIMIT 2",
                               -1, &own.s, nullptr) != SQLITE_OK)
            return failed(true);
        int rc = SQLITE_OK;
        while (step(own.s, rc)) {
            if (out.own.present) {
                out.ownRowDoubled = true;
                continue;
            }
            OwnRow& row = out.own;
            row.present = true;
            row.name = textAt(own.s, 0);
            row.inode = textAt(own.s, 1);
            row.pinode = textAt(own.s, 9);
            row.nlink = countAt(own.s, 2, out.badValues);
            row.apparent = countAt(own.s, 3, out.badValues);
            row.disk = blocksToBytes(countAt(own.s, 4, out.badValues));
            row.files = countAt(own.s, 5, out.badValues);
            row.links = countAt(own.s, 6, out.badValues);
            row.filesApparent = countAt(own.s, 7, out.badValues);
            row.filesDisk = blocksToBytes(countAt(own.s, 8, out.badValues));
        }
        if (rc != SQLITE_DONE) return failed(false);
    }
    if (what & unsigned(Read::Subtree) && out.hasTreeSummary && out.own.present) {
        Statement tree;
        if (sqlite3_prepare_v2(db_,
                               "SELECT totsubdirs, totfiles, totlinks, totsize, totblocks FROM treesummary "
                               "WHERE inode = ?1 AND rectype = 0 LIMIT 1",
                               -1, &tree.s, nullptr) != SQLITE_OK)
            return failed(true);
        // The inode is text in GUFI's tables and must be compared as text.
        sqlite3_bind_text(tree.s, 1, out.own.inode.data(), static_cast<int>(out.own.inode.size()), SQLITE_TRANSIENT);
        int rc = SQLITE_OK;
        if (step(tree.s, rc)) {
            SubtreeRow& row = out.subtree;
            row.present = true;
            const std::uint64_t below = countAt(tree.s, 0, out.badValues);
            row.folders = below == std::numeric_limits<std::uint64_t>::max() ? below : below + 1;
            row.files = countAt(tree.s, 1, out.badValues);
            row.links = countAt(tree.s, 2, out.badValues);
            row.apparent = countAt(tree.s, 3, out.badValues);
            row.disk = blocksToBytes(countAt(tree.s, 4, out.badValues));
        } else if (rc != SQLITE_DONE) {
            return failed(false);
        }
    }
    if (what & unsigned(Read::Entries)) {
        Statement entries;
        if (sqlite3_prepare_v2(db_, EntriesSql, -1, &entries.s, nullptr) != SQLITE_OK)
            return failed(true);
        int rc = SQLITE_OK;
        while (step(entries.s, rc)) {
            if (stopSet(stop)) {
                fault_ = IndexFault{};
                return false;
            }
            EntryRow row;
            if (!entryAt(entries.s, row, out.badValues, out.badEntries)) continue;
            out.entries.push_back(std::move(row));
        }
        if (rc != SQLITE_DONE) return failed(false);
    }
    return true;
}

}  // namespace dunmere::gufi
