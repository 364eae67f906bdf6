#pragma once
// Why a folder of a GUFI index is marked: a value the reader keeps per folder,
// put into words (in the interface language) only where it is drawn.
#include <cstdint>

namespace dunmere {

enum class IndexReason : std::uint8_t {
    NoReason,  // not "None": X11 defines that as a macro
    FolderUnreadable,  // the index folder could not be opened or listed; code: errno (EACCES: mode 000)
    SymbolicLink,      // a symbolic link stands in the index where a folder should be; not followed
    DatabaseMissing,   // db.db could not be opened; code: errno (ENOENT: the folder has none)
    DatabaseSymlink,   // db.db is a symbolic link; not followed
    DatabaseNotFile,   // db.db is a FIFO, a device, a folder: not a regular file
    NotDatabase,       // SQLite: not a database, or its pages are damaged; code: SQLite's result code
    DatabaseUnreadable,  // SQLite could not read the file (I/O, no memory, refused settings); code: SQLite's
    ValueTooLarge,     // a row holds a value larger than the reader accepts
    WrongTables,       // the tables are not GUFI's (missing, not plain tables, other columns)
    NotUtf8,           // the database's text encoding is not UTF-8
    DamagedRows,       // count: entries left out (impossible name or type); count2: values read as 0
    NoOwnRow,          // no row for the folder itself in its summary table
    OwnRowDoubled,     // more than one row says it is the folder itself
    Incomplete,        // count: sub-folders its link count promises that the index lacks
    NotIndexFolder,    // a folder asked for by path is none of the index's: "." or "..", a file or a link
    ChangedWhileRead,  // db.db changed during two reads in a row: what was read may mix two states
    DuplicateNames,    // count: rows left out because their name was taken (another row, a sub-folder)
};

struct IndexFault {
    IndexReason reason = IndexReason::NoReason;
    int code = 0;  // errno or SQLite's (extended) result code, where the reason has one
    std::uint64_t count = 0;
    std::uint64_t count2 = 0;
};

// A fixed identifier of the reason ("database-damaged"), for logs and the
// headless tool's output, which are not translated.
inline const char* indexReasonName(IndexReason reason) {
    switch (reason) {
    case IndexReason::NoReason: return "none";
    case IndexReason::FolderUnreadable: return "folder-unreadable";
    case IndexReason::SymbolicLink: return "symbolic-link";
    case IndexReason::DatabaseMissing: return "database-missing";
    case IndexReason::DatabaseSymlink: return "database-symbolic-link";
    case IndexReason::DatabaseNotFile: return "database-not-regular-file";
    case IndexReason::NotDatabase: return "database-damaged";
    case IndexReason::DatabaseUnreadable: return "database-unreadable";
    case IndexReason::ValueTooLarge: return "value-too-large";
    case IndexReason::WrongTables: return "wrong-tables";
    case IndexReason::NotUtf8: return "not-utf8";
    case IndexReason::DamagedRows: return "damaged-rows";
    case IndexReason::NoOwnRow: return "no-own-row";
    case IndexReason::OwnRowDoubled: return "own-row-doubled";
    case IndexReason::Incomplete: return "incomplete";
    case IndexReason::NotIndexFolder: return "not-an-index-folder";
    case IndexReason::ChangedWhileRead: return "changed-while-read";
    case IndexReason::DuplicateNames: return "duplicate-names";
    }
    return "unknown";
}

}  // namespace dunmere
