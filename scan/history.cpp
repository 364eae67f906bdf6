#include "scan/history.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <thread>
#include <unordered_set>

namespace fs = std::filesystem;

namespace dunmere {

namespace {

// A descriptor closed when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_;
};

bool isHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "scan-" 16 hex "-" 8 hex, then `suffix`.
bool hasScanStem(std::string_view name, std::string_view suffix) {
    constexpr std::size_t stem = 5 + 16 + 1 + 8;
    return name.size() == stem + suffix.size() && name.substr(0, 5) == "scan-" && isHex(name.substr(5, 16)) &&
           name[21] == '-' && isHex(name.substr(22, 8)) && name.substr(stem) == suffix;
}

constexpr std::string_view ScanSuffix = ".json.zst";
constexpr std::string_view TempSuffix = ".tmp";

// A file the store was writing when it was interrupted: "." then a scan
// file's name, or ".index-" 16 hex, then ".tmp".
bool isTempName(std::string_view name) {
    if (name.size() < 2 || name[0] != '.' || name.size() < TempSuffix.size() ||
        name.substr(name.size() - TempSuffix.size()) != TempSuffix)
        return false;
    const std::string_view inner = name.substr(1, name.size() - 1 - TempSuffix.size());
    if (isHistoryFileName(inner)) return true;
    return inner.size() == 6 + 16 && inner.substr(0, 6) == "index-" && isHex(inner.substr(6));
}

// A folder given by the environment, used only when absolute (the XDG rule).
fs::path absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return {};
    return fs::path(value);
}

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Opens the history folder itself without following a link and without
// waiting on a FIFO put in its place; with `create`, makes it and missing
// parents (0700, as the XDG rules ask of the state folder). -1 with `error`
// set (HistoryUnusable), and `missing` when it does not exist and was not to
// be made.
int openFolder(const fs::path& folder, bool create, Failure& error, bool& missing) {
    missing = false;
    const auto refuse = [&error](HistoryProblem why, const fs::path& at, int code = 0) {
        error = Failure(FailureKind::HistoryUnusable, why, code);
        error.path = at.native();
        return -1;
    };
    const fs::path name = folder.filename();
    if (name.empty() || name == "." || name == "..") return refuse(HistoryProblem::NotAFolderName, folder);
    fs::path parent = folder.parent_path();
    if (parent.empty()) parent = ".";
    if (create) {
        fs::path at;
        for (const fs::path& part : parent) {
            at /= part;
            if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) break;  // the open below says why
        }
    }
    Fd up(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up.valid()) {
        const int code = errno;
        missing = code == ENOENT && !create;
        return refuse(HistoryProblem::FolderUnopenable, parent, code);
    }
    if (create && ::mkdirat(up.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
        return refuse(HistoryProblem::FolderNotMade, folder, errno);
    const int fd = ::openat(up.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        missing = code == ENOENT && !create;
        if (code == ELOOP || code == ENOTDIR) return refuse(HistoryProblem::LinkInPlace, folder);
        return refuse(HistoryProblem::FolderUnopenable, folder, code);
    }
    Fd held(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return refuse(HistoryProblem::NotAFolder, folder);
    if (st.st_uid != ::geteuid()) return refuse(HistoryProblem::OtherUsersFolder, folder);
    // Scans list every folder name the user has: no one else may read them.
    if ((st.st_mode & 0777) != 0700) ::fchmod(fd, 0700);
    return held.release();
}

// Takes the folder's lock, waiting a few seconds at most: a program that
// holds it longer is stuck, and history is not worth freezing for.
bool lockFolder(int fd) {
    for (int attempt = 0; attempt < 50; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

// ---- the index ------------------------------------------------------------
// A text file: a header line, a line per kept scan, and an end line with the
// count, so that a file cut short is seen as damaged:
//   dunmere-history 1
//   FILE TAB TIME TAB DISK TAB APPARENT TAB ENTRIES TAB FILEBYTES TAB ROOT
//   end TAB COUNT
// ROOT is the path's bytes with control bytes, DEL and '%' written as %XX.

constexpr std::string_view IndexHeader = "dunmere-history 1";
constexpr std::size_t MaxIndexBytes = std::size_t(64) << 20;

std::string escapeRoot(std::string_view root) {
    static const char* const digits = "0123456789ABCDEF";
    std::string out;
    out.reserve(root.size());
    for (const char ch : root) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x20 || c == 0x7F || c == '%') {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += ch;
        }
    }
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool unescapeRoot(std::string_view text, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7F) return false;
        if (c != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return false;
        const int high = hexValue(text[i + 1]), low = hexValue(text[i + 2]);
        if (high < 0 || low < 0) return false;
        out += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return !out.empty() && out[0] == '/' && out.find('\0') == std::string::npos;
}

bool parseUnsigned(std::string_view text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool parseTime(std::string_view text, std::int64_t& value) {
    const bool negative = !text.empty() && text[0] == '-';
    std::uint64_t magnitude = 0;
    if (!parseUnsigned(negative ? text.substr(1) : text, magnitude)) return false;
    if (magnitude > static_cast<std::uint64_t>(INT64_MAX)) return false;
    value = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

std::vector<std::string_view> splitTabs(std::string_view line) {
    std::vector<std::string_view> fields;
    for (std::size_t from = 0;;) {
        const std::size_t tab = line.find('\t', from);
        fields.push_back(line.substr(from, tab == std::string_view::npos ? std::string_view::npos : tab - from));
        if (tab == std::string_view::npos) break;
        from = tab + 1;
    }
    return fields;
}

// The index's entries; false when it is missing (`missing`) or damaged, with
// `problem` saying which (HistoryRepaired).
bool readIndex(int dirFd, std::vector<HistoryEntry>& entries, bool& missing, Failure& problem) {
    entries.clear();
    missing = false;
    // `line`: the line to blame, 0 for the file as a whole.
    const auto damaged = [&problem](HistoryProblem why, std::size_t line = 0, int code = 0) {
        problem = Failure(FailureKind::HistoryRepaired, why, code);
        problem.figure = line;
        return false;
    };
    Fd fd(::openat(dirFd, HistoryIndexName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        const int code = errno;
        missing = code == ENOENT;
        return missing ? damaged(HistoryProblem::IndexMissing) : damaged(HistoryProblem::IndexUnopenable, 0, code);
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return damaged(HistoryProblem::IndexNotRegular);
    if (static_cast<std::uint64_t>(st.st_size) > MaxIndexBytes) return damaged(HistoryProblem::IndexTooLarge);
    // Read in place at its size: a large index copied again and again as it
    // grew cost more than the reading.
    std::string text;
    text.reserve(static_cast<std::size_t>(st.st_size) + 1);
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return damaged(HistoryProblem::IndexUnreadable, 0, errno);
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > MaxIndexBytes) return damaged(HistoryProblem::IndexTooLarge);
    }
    std::size_t lineNo = 0;
    bool ended = false;
    // The names seen, as views into `text`: no second copy of every name.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    entries.reserve(lines);
    std::unordered_set<std::string_view> names;
    names.reserve(lines);
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t newline = text.find('\n', from);
        if (newline == std::string::npos) return damaged(HistoryProblem::IndexUnendedLine);
        const std::string_view line(text.data() + from, newline - from);
        from = newline + 1;
        ++lineNo;
        if (ended) return damaged(HistoryProblem::IndexTextAfterEnd, lineNo);
        if (lineNo == 1) {
            if (line != IndexHeader) return damaged(HistoryProblem::IndexUnknownHeader);
            continue;
        }
        const auto fields = splitTabs(line);
        if (fields.size() == 2 && fields[0] == "end") {
            std::uint64_t count = 0;
            if (!parseUnsigned(fields[1], count) || count != entries.size())
                return damaged(HistoryProblem::IndexCountMismatch, lineNo);
            ended = true;
            continue;
        }
        HistoryEntry entry;
        if (fields.size() != 7 || !isHistoryFileName(fields[0]) || !parseTime(fields[1], entry.time) ||
            !parseUnsigned(fields[2], entry.disk) || !parseUnsigned(fields[3], entry.apparent) ||
            !parseUnsigned(fields[4], entry.entries) || !parseUnsigned(fields[5], entry.fileBytes) ||
            !unescapeRoot(fields[6], entry.root))
            return damaged(HistoryProblem::IndexBadEntry, lineNo);
        if (!names.insert(fields[0]).second) return damaged(HistoryProblem::IndexFileTwice, lineNo);
        entry.file = std::string(fields[0]);
        entries.push_back(std::move(entry));
    }
    if (!ended) return damaged(lineNo == 0 ? HistoryProblem::IndexEmpty : HistoryProblem::IndexCutShort);
    return true;
}

std::string indexText(const std::vector<HistoryEntry>& entries) {
    std::string text(IndexHeader);
    text += '\n';
    for (const HistoryEntry& e : entries) {
        text += e.file + '\t' + std::to_string(e.time) + '\t' + std::to_string(e.disk) + '\t' +
                std::to_string(e.apparent) + '\t' + std::to_string(e.entries) + '\t' + std::to_string(e.fileBytes) +
                '\t' + escapeRoot(e.root) + '\n';
    }
    text += "end\t" + std::to_string(entries.size()) + '\n';
    return text;
}

std::string hex(std::uint64_t value, int digits) {
    std::string out(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = "0123456789abcdef"[value & 15];
    return out;
}

std::uint64_t uniqueBits() {
    static std::atomic<std::uint64_t> serial{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    std::uint64_t x = now ^ (static_cast<std::uint64_t>(::getpid()) << 32) ^ (serial.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    return x ^ (x >> 29);
}

// Writes the index `text` to a new file in the folder, syncs it and renames
// it into place: a reader sees the old index or the whole new one.
bool replaceIndex(int dirFd, std::string_view text, Failure& error) {
    const std::string temp = ".index-" + hex(uniqueBits(), 16) + std::string(TempSuffix);
    Fd fd(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        error = Failure(FailureKind::HistoryRepaired, HistoryProblem::IndexUnwritable, errno);
        return false;
    }
    bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    if (!ok) error = Failure(FailureKind::HistoryRepaired, HistoryProblem::IndexUnwritable, errno);
    if (::close(fd.release()) != 0 && ok) {
        error = Failure(FailureKind::HistoryRepaired, HistoryProblem::IndexUnwritable, errno);
        ok = false;
    }
    if (ok && ::renameat(dirFd, temp.c_str(), dirFd, HistoryIndexName) != 0) {
        error = Failure(FailureKind::HistoryRepaired, HistoryProblem::IndexNotReplaced, errno);
        ok = false;
    }
    if (!ok) ::unlinkat(dirFd, temp.c_str(), 0);
    else ::fsync(dirFd);
    return ok;
}

// The store's scan files in the folder (regular files with its names), with
// their sizes; stale temporary files of an interrupted save are removed.
std::map<std::string, std::uint64_t> listScanFiles(int dirFd) {
    std::map<std::string, std::uint64_t> files;
    const int copy = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0) return files;
    DIR* dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return files;
    }
    const auto now = std::time(nullptr);
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        const bool scan = isHistoryFileName(name);
        if (!scan && !isTempName(name)) continue;
        struct stat st;
        if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (scan) {
            files.emplace(std::string(name), static_cast<std::uint64_t>(st.st_size));
        } else if (now - st.st_mtime > 24 * 3600) {
            // A save takes minutes at most: one this old was cut short.
            ::unlinkat(dirFd, e->d_name, 0);
        }
    }
    ::closedir(dir);
    return files;
}

// Opens a kept scan for reading: its own name only, never a link, never
// waiting on a FIFO, and only a regular file. -1 with `error` set (path: the
// name).
int openScanFile(int dirFd, std::string_view name, Failure& error) {
    const std::string text(name);
    if (!isHistoryFileName(name)) {
        error = Failure(FailureKind::HistoryUnusable, HistoryProblem::NotAKeptScan);
        error.path = text;
        return -1;
    }
    Fd fd(::openat(dirFd, text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        error = Failure(FailureKind::ScanFileUnreadable, text, errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = Failure(FailureKind::ScanFileUnreadable, FileProblem::NotRegular);
        error.path = text;
        return -1;
    }
    return fd.release();
}

// A kept scan that does not read, as a listing notes it: the reader's reason
// under the scan's name.
Failure skippedScan(const std::string& name, const Failure& why) {
    Failure note = why;
    note.kind = FailureKind::HistoryRepaired;
    note.path = name;
    note.history = why.is(FailureKind::ScanFileDamaged) ? HistoryProblem::ScanDamaged : HistoryProblem::ScanUnreadable;
    // The reader's own kinds that have no file problem say it in one.
    if (why.is(FailureKind::OutOfMemory)) note.systemError = ENOMEM;
    if (why.is(FailureKind::TooManyEntries)) note.problem = FileProblem::TooManyEntries;
    return note;
}

// An index entry made from a kept scan's content (a full read); false with
// `error` set to why it does not read.
bool entryFromFile(int dirFd, const std::string& name, HistoryEntry& entry, Failure& error) {
    Fd fd(openScanFile(dirFd, name, error));
    if (!fd.valid()) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        error = Failure(FailureKind::ScanFileUnreadable, name, errno);
        return false;
    }
    ScanFileResult read = readScanFd(fd.get(), SizeMode::Disk);
    if (!read.ok) {
        error = std::move(read.error);
        return false;
    }
    if (read.tree.root.native().empty() || read.tree.root.native()[0] != '/') {
        error = Failure(FailureKind::ScanFileUnreadable, FileProblem::NoAbsoluteRoot);
        return false;
    }
    entry.file = name;
    entry.root = read.tree.root.native();
    entry.time = read.timestamp;
    entry.disk = diskSize(read.tree, 0);
    entry.apparent = apparentSize(read.tree, 0);
    entry.entries = nodeCount(read.tree);
    entry.fileBytes = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// What a listing notes, up to a bound: a damaged folder of a million kept
// scans would otherwise hold a note per scan, which nobody reads past the
// first few.
constexpr std::size_t MaxProblems = 100;
void note(std::vector<Failure>& problems, Failure problem) {
    if (problems.size() < MaxProblems) problems.push_back(std::move(problem));
}

// By time alone, and sorted stably: among scans of the same second the
// index's own order (the order they were saved in) stands, and scans read
// afresh come in name order, names beginning with the clock.
bool olderFirst(const HistoryEntry& a, const HistoryEntry& b) { return a.time < b.time; }

// Scans stamped later than now were kept while the clock was ahead (a wrong
// real-time clock, a virtual machine's clock, a correction): they count as
// made now, so they neither pass for newer than the scan being saved nor
// outlive it.
void clampFutureTimes(std::vector<HistoryEntry>& entries, std::int64_t now) {
    for (HistoryEntry& e : entries) e.time = std::min(e.time, now);
}

// The entries of the folder as they stand: the index's where they agree with
// the files, and the files it lacks read afresh. Rewrites the index when
// anything differed and `writable`.
std::vector<HistoryEntry> loadEntries(int dirFd, bool writable, std::vector<Failure>& problems, bool& rebuilt) {
    std::vector<HistoryEntry> listed;
    bool missing = false;
    Failure problem;
    const bool indexOk = readIndex(dirFd, listed, missing, problem);
    std::map<std::string, std::uint64_t> files = listScanFiles(dirFd);
    if (!indexOk && !(missing && files.empty())) {
        note(problems, std::move(problem));
        rebuilt = true;
    }
    bool changed = !indexOk && !(missing && files.empty());
    std::vector<HistoryEntry> entries;
    for (HistoryEntry& e : listed) {
        const auto it = files.find(e.file);
        if (it == files.end()) {
            Failure gone(FailureKind::HistoryRepaired, HistoryProblem::ScanGone);
            gone.path = e.file;
            note(problems, std::move(gone));
            changed = true;
            continue;
        }
        if (it->second != e.fileBytes) continue;  // replaced since: read below
        entries.push_back(std::move(e));
        files.erase(it);
    }
    for (const auto& [name, bytes] : files) {
        HistoryEntry entry;
        Failure error;
        if (entryFromFile(dirFd, name, entry, error)) {
            entries.push_back(std::move(entry));
            changed = true;
        } else {
            note(problems, skippedScan(name, error));
        }
    }
    std::stable_sort(entries.begin(), entries.end(), olderFirst);
    if (changed && writable) {
        Failure error;
        if (!replaceIndex(dirFd, indexText(entries), error)) note(problems, std::move(error));
    }
    return entries;
}

// Removes a kept scan: only a name of the store's own, only a regular file,
// through the folder's descriptor (unlinkat never follows a link).
bool removeScanFile(int dirFd, const std::string& name) {
    if (!isHistoryFileName(name)) return false;
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return false;
    return ::unlinkat(dirFd, name.c_str(), 0) == 0;
}

}  // namespace

bool isHistoryFileName(std::string_view name) { return hasScanStem(name, ScanSuffix); }

fs::path defaultHistoryFolder() {
    fs::path base = absoluteEnv("XDG_STATE_HOME");
    if (base.empty()) {
        fs::path home = absoluteEnv("HOME");
        if (home.empty()) {
            const struct passwd* account = ::getpwuid(::geteuid());
            if (!account || !account->pw_dir || account->pw_dir[0] != '/') return {};
            home = fs::path(account->pw_dir);
        }
        base = home / ".local" / "state";
    }
    return base / "dunmere" / "history";
}

HistoryListing listHistory(const fs::path& folder) {
    HistoryListing listing;
    bool missing = false;
    Fd dir(openFolder(folder, false, listing.error, missing));
    if (!dir.valid()) {
        listing.ok = missing;
        if (missing) listing.error.clear();
        return listing;
    }
    // Without the lock (another program is saving) the listing is still
    // right; only the repaired index is not written.
    const bool locked = lockFolder(dir.get());
    std::vector<HistoryEntry> entries = loadEntries(dir.get(), locked, listing.problems, listing.rebuilt);
    std::reverse(entries.begin(), entries.end());
    listing.entries = std::move(entries);
    listing.ok = true;
    return listing;
}

std::vector<HistoryEntry> historyOf(const HistoryListing& listing, std::string_view root, std::size_t limit) {
    std::vector<HistoryEntry> out;
    for (const HistoryEntry& e : listing.entries) {
        if (out.size() >= limit) break;
        if (e.root == root) out.push_back(e);
    }
    return out;
}

HistorySaveResult saveToHistory(const fs::path& folder, const Tree& tree, const HistoryLimits& limits,
                                const HistorySaveOptions& options) {
    HistorySaveResult result;
    const auto refuse = [&result](HistoryProblem why, int code = 0) {
        result.error = Failure(FailureKind::HistoryNotKept, why, code);
        return result;
    };
    if (tree.cancelled || tree.error || nodeCount(tree) == 0) return refuse(HistoryProblem::Unfinished);
    if (tree.root.native().empty() || tree.root.native()[0] != '/') return refuse(HistoryProblem::NoAbsoluteRoot);
    bool missing = false;
    Fd dir(openFolder(folder, true, result.error, missing));
    if (!dir.valid()) return result;
    if (!lockFolder(dir.get())) return refuse(HistoryProblem::Busy);
    bool rebuilt = false;
    std::vector<HistoryEntry> entries = loadEntries(dir.get(), true, result.problems, rebuilt);

    // The new scan file, under a name no kept scan has.
    HistoryEntry entry;
    entry.time = options.timestamp >= 0 ? options.timestamp : static_cast<std::int64_t>(std::time(nullptr));
    const auto wall = static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    for (int attempt = 0; attempt < 100; ++attempt) {
        entry.file = "scan-" + hex(wall + static_cast<std::uint64_t>(attempt), 16) + "-" + hex(uniqueBits(), 8) +
                     std::string(ScanSuffix);
        struct stat st;
        if (::fstatat(dir.get(), entry.file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) break;
        entry.file.clear();
    }
    if (entry.file.empty()) return refuse(HistoryProblem::NoFreeName);
    const std::string temp = "." + entry.file + std::string(TempSuffix);
    Fd out(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) return refuse(HistoryProblem::WriteFailed, errno);
    ScanFileWriteOptions writeOptions;
    writeOptions.timestamp = entry.time;
    writeOptions.extras = options.extras;
    // The first step to fail says why; the file is removed then.
    HistoryProblem why = HistoryProblem::NoProblem;
    int code = 0;
    const auto failed = [&why, &code](HistoryProblem problem, int error) {
        why = problem;
        code = error;
    };
    if (::fchmod(out.get(), 0600) != 0) failed(HistoryProblem::WriteFailed, errno);
    Failure failure;
    if (why == HistoryProblem::NoProblem && !writeScanFd(tree, out.get(), true, failure, writeOptions))
        failed(HistoryProblem::WriteFailed, failure.systemError);
    if (why == HistoryProblem::NoProblem && ::fsync(out.get()) != 0) failed(HistoryProblem::WriteFailed, errno);
    struct stat written {};
    if (why == HistoryProblem::NoProblem && ::fstat(out.get(), &written) != 0)
        failed(HistoryProblem::WriteFailed, errno);
    if (::close(out.release()) != 0 && why == HistoryProblem::NoProblem) failed(HistoryProblem::WriteFailed, errno);
    if (why == HistoryProblem::NoProblem && static_cast<std::uint64_t>(written.st_size) > limits.totalBytes)
        failed(HistoryProblem::TooLarge, 0);
    if (why == HistoryProblem::NoProblem && ::renameat(dir.get(), temp.c_str(), dir.get(), entry.file.c_str()) != 0)
        failed(HistoryProblem::NotNamed, errno);
    if (why != HistoryProblem::NoProblem) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return refuse(why, code);
    }
    entry.root = tree.root.native();
    entry.disk = diskSize(tree, 0);
    entry.apparent = apparentSize(tree, 0);
    entry.entries = nodeCount(tree);
    entry.fileBytes = static_cast<std::uint64_t>(written.st_size);
    // The new scan is the newest whatever the stamps say: it goes last, after
    // the kept ones in their order, and the prune below never reaches it.
    clampFutureTimes(entries, std::max<std::int64_t>(entry.time, std::time(nullptr)));
    std::stable_sort(entries.begin(), entries.end(), olderFirst);
    entries.push_back(entry);
    const std::size_t newest = entries.size() - 1;

    // The oldest go first: beyond the count of their folder, then beyond the
    // total size. The new scan fits the size on its own (checked above).
    const std::uint32_t perFolder = std::max<std::uint32_t>(limits.perFolder, 1);
    std::vector<bool> drop(entries.size(), false);
    std::map<std::string_view, std::uint32_t> newer;
    for (std::size_t i = entries.size(); i-- > 0;)
        if (++newer[entries[i].root] > perFolder) drop[i] = true;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!drop[i]) total = addSaturated(total, entries[i].fileBytes);
    for (std::size_t i = 0; i < newest && total > limits.totalBytes; ++i) {
        if (drop[i]) continue;
        drop[i] = true;
        total -= entries[i].fileBytes;
    }
    std::vector<HistoryEntry> kept;
    std::vector<std::string> gone;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (drop[i]) gone.push_back(entries[i].file);
        else kept.push_back(std::move(entries[i]));
    }
    // The index first: a crash after it leaves files it does not list, which
    // the next save reads back and prunes again.
    Failure error;
    if (!replaceIndex(dir.get(), indexText(kept), error)) result.problems.push_back(std::move(error));
    for (const std::string& name : gone)
        if (removeScanFile(dir.get(), name)) result.pruned.push_back(name);
    ::fsync(dir.get());
    result.entry = std::move(entry);
    result.ok = true;
    return result;
}

ScanFileResult readHistoryScan(const fs::path& folder, std::string_view file, SizeMode mode, ScanProgress* progress) {
    ScanFileResult result;
    const std::string path = (folder / std::string(file)).native();
    bool missing = false;
    Fd dir(openFolder(folder, false, result.error, missing));
    if (!dir.valid()) {
        // A kept scan that is gone with its folder: the scan's path says enough.
        if (missing) result.error = Failure(FailureKind::ScanFileUnreadable, path, ENOENT);
        return result;
    }
    Fd fd(openScanFile(dir.get(), file, result.error));
    if (!fd.valid()) {
        result.error.path = path;
        return result;
    }
    result = readScanFd(fd.get(), mode, progress);
    if (result.error) result.error.path = path;
    return result;
}

}  // namespace dunmere
