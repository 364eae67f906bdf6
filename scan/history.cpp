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
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace dunmere {

namespace {

std::string errnoText(int code) { return std::strerror(code); }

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
// parents (0700, as the XDG rules ask of the state folder). -1 with `missing`
// set when it does not exist and was not to be made.
int openFolder(const fs::path& folder, bool create, std::string& error, bool& missing) {
    missing = false;
    const fs::path name = folder.filename();
    if (name.empty() || name == "." || name == "..") {
        error = "not a folder name";
        return -1;
    }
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
        missing = errno == ENOENT && !create;
        error = "cannot open " + parent.string() + ": " + errnoText(errno);
        return -1;
    }
    if (create && ::mkdirat(up.get(), name.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make the folder: " + errnoText(errno);
        return -1;
    }
    const int fd = ::openat(up.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int code = errno;
        missing = code == ENOENT && !create;
        error = code == ELOOP || code == ENOTDIR ? "a link or a file stands where the folder should be; it was left alone"
                                                 : "cannot open the folder: " + errnoText(code);
        return -1;
    }
    Fd held(fd);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = "not a folder";
        return -1;
    }
    if (st.st_uid != ::geteuid()) {
        error = "the folder belongs to another user; it was left alone";
        return -1;
    }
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

// The index's entries; false when it is missing (`missing`) or damaged.
bool readIndex(int dirFd, std::vector<HistoryEntry>& entries, bool& missing, std::string& problem) {
    entries.clear();
    missing = false;
    Fd fd(::openat(dirFd, HistoryIndexName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        missing = errno == ENOENT;
        problem = missing ? "the index is missing" : "the index cannot be opened: " + errnoText(errno);
        return false;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = "the index is not a regular file";
        return false;
    }
    if (static_cast<std::uint64_t>(st.st_size) > MaxIndexBytes) {
        problem = "the index is too large";
        return false;
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            problem = "the index cannot be read: " + errnoText(errno);
            return false;
        }
        if (n == 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > MaxIndexBytes) {
            problem = "the index is too large";
            return false;
        }
    }
    std::size_t lineNo = 0;
    bool ended = false;
    std::set<std::string, std::less<>> names;
    for (std::size_t from = 0; from < text.size();) {
        const std::size_t newline = text.find('\n', from);
        if (newline == std::string::npos) {
            problem = "the index ends in the middle of a line";
            return false;
        }
        const std::string_view line(text.data() + from, newline - from);
        from = newline + 1;
        ++lineNo;
        const std::string where = "index line " + std::to_string(lineNo) + ": ";
        if (ended) {
            problem = where + "text after the end";
            return false;
        }
        if (lineNo == 1) {
            if (line != IndexHeader) {
                problem = "the index has an unknown header";
                return false;
            }
            continue;
        }
        const auto fields = splitTabs(line);
        if (fields.size() == 2 && fields[0] == "end") {
            std::uint64_t count = 0;
            if (!parseUnsigned(fields[1], count) || count != entries.size()) {
                problem = where + "the count does not match the entries";
                return false;
            }
            ended = true;
            continue;
        }
        HistoryEntry entry;
        if (fields.size() != 7 || !isHistoryFileName(fields[0]) || !parseTime(fields[1], entry.time) ||
            !parseUnsigned(fields[2], entry.disk) || !parseUnsigned(fields[3], entry.apparent) ||
            !parseUnsigned(fields[4], entry.entries) || !parseUnsigned(fields[5], entry.fileBytes) ||
            !unescapeRoot(fields[6], entry.root)) {
            problem = where + "not a valid entry";
            return false;
        }
        entry.file = std::string(fields[0]);
        if (!names.insert(entry.file).second) {
            problem = where + "a file listed twice";
            return false;
        }
        entries.push_back(std::move(entry));
    }
    if (!ended) {
        problem = lineNo == 0 ? "the index is empty" : "the index is cut short";
        return false;
    }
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

// Writes `text` to a new file in the folder, syncs it and renames it to
// `name`: a reader sees the old file or the whole new one.
bool replaceFile(int dirFd, const char* name, std::string_view text, std::string& error) {
    const std::string temp = ".index-" + hex(uniqueBits(), 16) + std::string(TempSuffix);
    Fd fd(::openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd.valid()) {
        error = "cannot write the index: " + errnoText(errno);
        return false;
    }
    bool ok = ::fchmod(fd.get(), 0600) == 0 && writeAll(fd.get(), text) && ::fsync(fd.get()) == 0;
    if (!ok) error = "cannot write the index: " + errnoText(errno);
    if (::close(fd.release()) != 0 && ok) {
        error = "cannot write the index: " + errnoText(errno);
        ok = false;
    }
    if (ok && ::renameat(dirFd, temp.c_str(), dirFd, name) != 0) {
        error = "cannot replace the index: " + errnoText(errno);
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
// waiting on a FIFO, and only a regular file.
int openScanFile(int dirFd, std::string_view name, std::string& error) {
    if (!isHistoryFileName(name)) {
        error = "not a name of a kept scan";
        return -1;
    }
    const std::string text(name);
    Fd fd(::openat(dirFd, text.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        error = errnoText(errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        error = "not a regular file";
        return -1;
    }
    return fd.release();
}

// An index entry made from a kept scan's content (a full read).
bool entryFromFile(int dirFd, const std::string& name, HistoryEntry& entry, std::string& error) {
    Fd fd(openScanFile(dirFd, name, error));
    if (!fd.valid()) return false;
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        error = errnoText(errno);
        return false;
    }
    ScanFileResult read = readScanFd(fd.get(), SizeMode::Disk);
    if (!read.ok) {
        error = read.error.is(FailureKind::ScanFileDamaged) ? "damaged at byte " + std::to_string(read.error.offset)
                : read.error.systemError != 0                ? errnoText(read.error.systemError)
                                                             : std::string("unreadable");
        return false;
    }
    if (read.tree.root.native().empty() || read.tree.root.native()[0] != '/') {
        error = "the scan names no absolute folder";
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

bool olderFirst(const HistoryEntry& a, const HistoryEntry& b) {
    if (a.time != b.time) return a.time < b.time;
    return a.file < b.file;  // names begin with the clock: later saves sort later
}

// The entries of the folder as they stand: the index's where they agree with
// the files, and the files it lacks read afresh. Rewrites the index when
// anything differed and `writable`.
std::vector<HistoryEntry> loadEntries(int dirFd, bool writable, std::vector<std::string>& messages, bool& rebuilt) {
    std::vector<HistoryEntry> listed;
    bool missing = false;
    std::string problem;
    const bool indexOk = readIndex(dirFd, listed, missing, problem);
    std::map<std::string, std::uint64_t> files = listScanFiles(dirFd);
    if (!indexOk && !(missing && files.empty())) {
        messages.push_back(problem + "; it is made again from the kept scans");
        rebuilt = true;
    }
    bool changed = !indexOk && !(missing && files.empty());
    std::vector<HistoryEntry> entries;
    for (HistoryEntry& e : listed) {
        const auto it = files.find(e.file);
        if (it == files.end()) {
            messages.push_back(e.file + ": the kept scan is gone");
            changed = true;
            continue;
        }
        if (it->second != e.fileBytes) continue;  // replaced since: read below
        entries.push_back(std::move(e));
        files.erase(it);
    }
    for (const auto& [name, bytes] : files) {
        HistoryEntry entry;
        std::string error;
        if (entryFromFile(dirFd, name, entry, error)) {
            entries.push_back(std::move(entry));
            changed = true;
        } else {
            messages.push_back(name + ": skipped, " + error);
        }
    }
    std::sort(entries.begin(), entries.end(), olderFirst);
    if (changed && writable) {
        std::string error;
        if (!replaceFile(dirFd, HistoryIndexName, indexText(entries), error)) messages.push_back(error);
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
    std::vector<HistoryEntry> entries = loadEntries(dir.get(), locked, listing.messages, listing.rebuilt);
    std::reverse(entries.begin(), entries.end());
    listing.entries = std::move(entries);
    listing.ok = true;
    return listing;
}

std::vector<HistoryEntry> historyOf(const HistoryListing& listing, std::string_view root) {
    std::vector<HistoryEntry> out;
    for (const HistoryEntry& e : listing.entries)
        if (e.root == root) out.push_back(e);
    return out;
}

HistorySaveResult saveToHistory(const fs::path& folder, const Tree& tree, const HistoryLimits& limits,
                                const HistorySaveOptions& options) {
    HistorySaveResult result;
    if (tree.cancelled || tree.error || nodeCount(tree) == 0) {
        result.error = "only a finished scan is kept";
        return result;
    }
    if (tree.root.native().empty() || tree.root.native()[0] != '/') {
        result.error = "the scan names no absolute folder";
        return result;
    }
    bool missing = false;
    Fd dir(openFolder(folder, true, result.error, missing));
    if (!dir.valid()) return result;
    if (!lockFolder(dir.get())) {
        result.error = "the history folder is busy";
        return result;
    }
    bool rebuilt = false;
    std::vector<HistoryEntry> entries = loadEntries(dir.get(), true, result.messages, rebuilt);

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
    if (entry.file.empty()) {
        result.error = "no free name for the scan";
        return result;
    }
    const std::string temp = "." + entry.file + std::string(TempSuffix);
    Fd out(::openat(dir.get(), temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.valid()) {
        result.error = "cannot write the scan: " + errnoText(errno);
        return result;
    }
    ScanFileWriteOptions writeOptions;
    writeOptions.timestamp = entry.time;
    writeOptions.extras = options.extras;
    std::string error;
    bool ok = ::fchmod(out.get(), 0600) == 0;
    if (!ok) error = errnoText(errno);
    Failure failure;
    if (ok && !writeScanFd(tree, out.get(), true, failure, writeOptions)) {
        error = "write failed";
        if (failure.systemError != 0) error += ": " + errnoText(failure.systemError);
        ok = false;
    }
    if (ok && ::fsync(out.get()) != 0) {
        error = "write failed: " + errnoText(errno);
        ok = false;
    }
    struct stat written;
    if (ok && ::fstat(out.get(), &written) != 0) {
        error = errnoText(errno);
        ok = false;
    }
    if (::close(out.release()) != 0 && ok) {
        error = "write failed: " + errnoText(errno);
        ok = false;
    }
    if (ok && static_cast<std::uint64_t>(written.st_size) > limits.totalBytes) {
        error = "the scan is larger than the history's size limit";
        ok = false;
    }
    if (ok && ::renameat(dir.get(), temp.c_str(), dir.get(), entry.file.c_str()) != 0) {
        error = "cannot name the scan: " + errnoText(errno);
        ok = false;
    }
    if (!ok) {
        ::unlinkat(dir.get(), temp.c_str(), 0);
        result.error = "the scan was not kept: " + error;
        return result;
    }
    entry.root = tree.root.native();
    entry.disk = diskSize(tree, 0);
    entry.apparent = apparentSize(tree, 0);
    entry.entries = nodeCount(tree);
    entry.fileBytes = static_cast<std::uint64_t>(written.st_size);
    entries.push_back(entry);
    std::sort(entries.begin(), entries.end(), olderFirst);

    // The oldest go first: beyond the count of their folder, then beyond the
    // total size. The new scan fits the size on its own (checked above), so
    // it is never the one to go.
    const std::uint32_t perFolder = std::max<std::uint32_t>(limits.perFolder, 1);
    std::vector<bool> drop(entries.size(), false);
    std::map<std::string_view, std::uint32_t> newer;
    for (std::size_t i = entries.size(); i-- > 0;)
        if (++newer[entries[i].root] > perFolder) drop[i] = true;
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (!drop[i]) total = addSaturated(total, entries[i].fileBytes);
    for (std::size_t i = 0; i < entries.size() && total > limits.totalBytes; ++i) {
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
    if (!replaceFile(dir.get(), HistoryIndexName, indexText(kept), error)) result.messages.push_back(error);
    for (const std::string& name : gone)
        if (removeScanFile(dir.get(), name)) result.pruned.push_back(name);
    ::fsync(dir.get());
    result.entry = std::move(entry);
    result.ok = true;
    return result;
}

ScanFileResult readHistoryScan(const fs::path& folder, std::string_view file, SizeMode mode, ScanProgress* progress) {
    ScanFileResult result;
    bool missing = false;
    std::string why;
    Fd dir(openFolder(folder, false, why, missing));
    const int code = errno;
    Fd fd(dir.valid() ? openScanFile(dir.get(), file, why) : -1);
    if (!fd.valid()) {
        // The history's own words go along as the detail: a kept scan that
        // is gone is the usual case, and its folder's path says enough.
        result.error = Failure(FailureKind::ScanFileUnreadable, (folder / std::string(file)).native(),
                               missing ? ENOENT : why.empty() ? code : 0);
        result.error.detail = missing ? std::string() : why;
        return result;
    }
    result = readScanFd(fd.get(), mode, progress);
    if (result.error) result.error.path = (folder / std::string(file)).native();
    return result;
}

}  // namespace dunmere
