#pragma once
// Why something failed, as a value. Code below the window (platform/, scan/,
// the readers of scan files and indexes) reports failures with this and never
// as a sentence: the window draws the sentence in the interface language
// (app/failure_text.h), and command-line tools print the English one.
#include <cstdint>
#include <iosfwd>
#include <string>
#include <utility>

#include "scan/gufi_reason.h"

namespace dunmere {

enum class FailureKind : std::uint8_t {
    Ok = 0,  // no failure (not "None": X11 defines that as a macro)
    OpenFolder,            // the folder to walk could not be opened (path, systemError)
    AccessDenied,          // the folder to walk may not be read (path)
    FolderChanged,         // a folder of an earlier walk is gone or replaced (path)
    FolderNotFound,        // the folder asked for does not exist (path)
    NotAFolder,            // the path asked for is not a folder (path)
    DeviceUnknown,         // the folder's device could not be asked
    MountTableUnreadable,  // a caveat: file-system boundaries come from device numbers alone
    TooManyEntries,        // more entries than a tree holds (MaxNodes)
    OutOfMemory,           // path: the file being read or written, if any
    Stopped,               // the user asked the work to stop
    JobFailed,             // the work ended with nothing to show and no reason
    ScanError,             // an exception of the walk or the reader: `detail` is its text
    ScanFileUnreadable,    // path; `problem` (and systemError) say why
    ScanFileDamaged,       // path; at byte `offset`, `problem` (with `part`, `figure`, `detail`)
    ScanFileUnwritable,    // path; `problem` (and systemError) say why
    NotAnIndex,            // path: not a GUFI index; `index` (or `detail`) says what is wrong with it
    IndexUnreadable,       // path; `index` (or `detail`) says what went wrong
    HistoryUnusable,       // path: the history folder (or a file in it) that cannot be used; `history`, systemError
    HistoryNotKept,        // a scan was not kept in the history: `history` (and systemError) say why
    HistoryRepaired,       // something in the history was skipped or made again: `history` says what (path: a kept scan)
    // A folder read again with administrator rights: path the folder.
    NotReadAsAdministrator,  // figure: the ElevatedOutcome; systemError: the tool's exit status;
                             // detail: the command to run in a terminal instead, when there is one
    ReadAsAdministrator,     // said beside the tree: the folder at path was read with those rights
    Internal,              // a fault of the program: `detail` says where
};

// What exactly went wrong with a scan file (or its zstd data).
enum class FileProblem : std::uint8_t {
    NoProblem = 0,
    // reading
    Empty,             // the file is empty
    NotRegular,        // not a regular file (a FIFO, a device, a folder)
    ReadFailed,        // systemError
    EndsEarly,         // the text ends in the middle of a value
    ZstdTruncated,     // the compressed data ends inside a frame
    ZstdCorrupt,       // detail: zstd's error name
    ZstdBomb,          // expands past `figure` times its size plus `allowance` bytes (`offset` so far)
    Expected,          // `part` was expected here
    TooLong,           // `part` is longer than `figure` bytes
    NulByte,           // a NUL byte in `part`
    BadHexEscape,      // \u escape with a non-hexadecimal digit
    LowSurrogate,      // \u escape: an unpaired low surrogate
    HighSurrogate,     // \u escape: an unpaired high surrogate
    BadEscape,         // an escape JSON does not know
    Negative,          // a negative number
    NotWhole,          // a number with a fraction or an exponent
    Beyond64Bits,      // a number beyond 64 bits
    TooDeep,           // a value nested deeper than `figure` levels
    Unbalanced,        // unbalanced brackets
    NoName,            // an entry without a name
    EmptyName,         // an empty name
    InvalidName,       // "/", "." or ".."
    InExcluded,        // contents in an excluded folder
    TooManyLinkPaths,  // too many hard-linked names in deep folders
    TooManyMountPaths, // too many excluded mount points in deep folders
    NameTwice,         // a name appears twice in one folder
    TooManyEntries,    // more entries than a tree holds (MaxNodes)
    NotScanFile,       // the text does not start with '['
    Version,           // an unsupported major version: figure
    NoAbsoluteRoot,    // the scan names no absolute folder
    // writing
    NotAFileName,      // the path names no file
    CreateBeside,      // no new file could be made beside it (systemError)
    Permissions,       // the new file's permissions could not be set (systemError)
    WriteFailed,       // systemError
    CompressFailed,    // detail: zstd's error name
    Replace,           // the rename over the old file failed (systemError)
    NothingToWrite,    // the tree holds no folder
    TargetNotRegular,  // the file to replace is not a regular file; left alone
    TargetOtherUser,   // the file to replace belongs to another user; left alone
};

// What went wrong with the history of kept scans (scan/history.h).
enum class HistoryProblem : std::uint8_t {
    NoProblem = 0,
    // HistoryUnusable: the folder, or the name of a kept scan
    NotAFolderName,      // the folder's path ends in no name
    FolderUnopenable,    // path: the folder or the one above it (systemError)
    FolderNotMade,       // systemError
    LinkInPlace,         // a link or a file stands where the folder should be; left alone
    NotAFolder,
    OtherUsersFolder,    // the folder belongs to another user; left alone
    NotAKeptScan,        // path: a name the store never gives a kept scan
    // HistoryNotKept
    Unfinished,          // a stopped or failed scan, or one without nodes
    NoAbsoluteRoot,      // the scan names no absolute folder
    Busy,                // another program held the folder's lock too long
    NoFreeName,          // no unused name for the scan file
    WriteFailed,         // systemError (0: the writer gave none)
    TooLarge,            // the scan file is larger than the history's size limit on its own
    NotNamed,            // the written file could not be renamed into place (systemError)
    // HistoryRepaired: the index, made again from the kept scans (`figure`:
    // the line to blame, 0 for the whole file)
    IndexMissing,
    IndexUnopenable,     // systemError
    IndexNotRegular,
    IndexTooLarge,
    IndexUnreadable,     // systemError
    IndexUnendedLine,    // the last line has no newline
    IndexTextAfterEnd,
    IndexUnknownHeader,
    IndexCountMismatch,  // the end line's count is not the number of entries
    IndexBadEntry,
    IndexFileTwice,
    IndexEmpty,
    IndexCutShort,       // no end line
    // HistoryRepaired: the index could not be written (systemError); the kept scans are whole
    IndexUnwritable,
    IndexNotReplaced,
    // HistoryRepaired: a kept scan (path: its name in the folder)
    ScanGone,            // the index listed it, the folder has it no more
    ScanDamaged,         // skipped: damaged at byte `offset` (`problem`, `part`, `figure`, `detail` as the reader says)
    ScanUnreadable,      // skipped: `problem` and systemError as the reader says
};

// The piece of a scan file a FileProblem names (Expected, TooLong, NulByte).
enum class FilePart : std::uint8_t {
    NoPart = 0,
    Key,
    Colon,
    Comma,
    CommaOrBrace,
    CommaOrBracket,
    BracketOrBrace,
    Metadata,
    RootArray,
    RootInfo,
    FolderInfo,
    Value,
    Number,
    TrueOrFalse,
    NameString,  // the name is not a string
    ProgramName,
    ProgramVersion,
    Name,
    Exclusion,
    String,
};

struct Failure {
    FailureKind kind = FailureKind::Ok;
    std::string path;          // bytes, as the file system has them; may be empty
    int systemError = 0;       // errno; 0: none
    std::uint64_t offset = 0;  // ScanFileDamaged: the byte of the text where it was found
    FileProblem problem = FileProblem::NoProblem;
    FilePart part = FilePart::NoPart;
    std::uint64_t figure = 0;  // a limit or a number the problem names
    std::uint64_t allowance = 0;  // ZstdBomb: bytes allowed beyond the ratio
    std::string detail;        // words of a library or an exception, shown as they come
    IndexFault index;          // NotAnIndex, IndexUnreadable: the reason, as a folder of an index has one
    HistoryProblem history = HistoryProblem::NoProblem;  // the History kinds: what exactly

    Failure() = default;
    explicit Failure(FailureKind k, std::string p = {}, int error = 0)
        : kind(k), path(std::move(p)), systemError(error) {}
    Failure(FailureKind k, FileProblem why, int error = 0) : kind(k), systemError(error), problem(why) {}
    Failure(FailureKind k, HistoryProblem why, int error = 0) : kind(k), systemError(error), history(why) {}

    explicit operator bool() const { return kind != FailureKind::Ok; }
    bool is(FailureKind k) const { return kind == k; }
    void clear() { *this = Failure(); }
};

// A failure whose reason is another program's or library's words (SQLite,
// an exception), kept as they come in `detail`.
inline Failure failureWith(FailureKind kind, std::string path, std::string detail) {
    Failure failure(kind, std::move(path));
    failure.detail = std::move(detail);
    return failure;
}

// The last kind, for tables and tests that go through all of them.
inline constexpr FailureKind LastFailureKind = FailureKind::Internal;
inline constexpr FileProblem LastFileProblem = FileProblem::TargetOtherUser;
inline constexpr FilePart LastFilePart = FilePart::String;
inline constexpr HistoryProblem LastHistoryProblem = HistoryProblem::ScanUnreadable;

// For test failures and logs: the fields, not a sentence (e.g.
// "ScanFileDamaged path=/a/b offset=12 problem=8 part=2"); nothing for Ok.
std::ostream& operator<<(std::ostream& out, const Failure& failure);
const char* failureKindName(FailureKind kind);

}  // namespace dunmere
