/*
 * Reads and writes scan files: a JSON array holding a format version, a metadata object and nested
 * folder arrays of entry objects, either as plain text or zstd-compressed. On the read side, Input
 * hands out bytes from a descriptor or from memory, decompressing when the first bytes match
 * ZstdMagic and refusing output that grows past a ratio of the input. Parser consumes those bytes
 * in one streaming pass, turning each entry into a node and keeping open folders on an explicit
 * stack; resolveHardLinks and finalizeTree then complete the Tree. On the write side, TreeWriter
 * walks a finished tree depth first into ScanFileStream, which emits the header and entries
 * through Output, a buffered sink that can compress. writeScanFileWith writes into a temporary
 * file beside the target, copies the old file's permissions, syncs it and renames it over the
 * target.
 */
#include "scan/scan_file.h"
#include "scan/node_store.h"
#include "scan/tree_build.h"
#include "scan/tree_storage.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>
#include <new>

#include "build_config.h"

namespace dunmere {

namespace fs = std::filesystem;

namespace {

// 256 KiB serves as the size of the raw read buffer, the widest window of plain text the parser
// sees between refills, the decompression output for a descriptor, and the writer's flush
// threshold.
constexpr std::size_t ChunkSize = std::size_t(256) << 10;
// A Linux name has at most 255 bytes; other systems and converters write
// longer ones, so the reader allows far more but never an unbounded amount.
constexpr std::size_t MaxName = 65536;
// Resolving hard links builds the full path of every linked name, and each
// mount point of another volume keeps its path; a file that nests such names
// very deep could make that quadratic, so their total length is bounded.
constexpr std::uint64_t LinkPathBudget = std::uint64_t(1) << 30;
// 1 GiB of linked-name path text against 64 MiB of mount-point path text; addEntry fails with
// TooManyLinkPaths or TooManyMountPaths once a running sum passes its budget.
constexpr std::uint64_t MountPathBudget = std::uint64_t(64) << 20;
// Compared against the first four bytes of input in Input::start and in looksLikeScanFile; a match
// selects zstd decompression.
constexpr unsigned char ZstdMagic[4] = {0x28, 0xB5, 0x2F, 0xFD};
// The shortest entry: {"name":"x"} and a comma.
constexpr std::uint64_t MinEntryBytes = 13;
// Values of keys the reader does not know are skipped, nested as deep as this.
// Writers put numbers and strings there; without a bound a run of '[' would
// take a byte of memory per level, for as long as the text goes on.
constexpr std::size_t MaxSkipDepth = 1024;

// Splits the number with the system's major/minor macros, so makedev(8, 1) gives "8:1";
// parseDevice reverses it, which lets a device survive a write and read as text in VolumeInfo.
std::string deviceText(std::uint64_t dev) {
    return std::to_string(major(static_cast<dev_t>(dev))) + ":" + std::to_string(minor(static_cast<dev_t>(dev)));
}

// "MAJ:MIN" back to a device number; false for anything else.
bool parseDevice(const std::string& text, std::uint64_t& dev) {
    const std::size_t colon = text.find(':');
    // A missing colon, a colon first, or nothing after it fails: "8:" and ":1" are refused, "8:1"
    // passes.
    if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
    std::uint64_t parts[2] = {0, 0};
    std::size_t at = 0;
    // Two digit runs, the first up to the colon and the second to the end; `at` jumps past the
    // colon after the first run.
    for (int p = 0; p < 2; ++p) {
        const std::size_t end = p == 0 ? colon : text.size();
        if (at >= end) return false;
        for (; at < end; ++at) {
            const char c = text[at];
            // The bound is checked before each multiplication, so a part never gets near 64-bit
            // overflow; a second colon is a non-digit, so "8:1:2" fails.
            if (c < '0' || c > '9' || parts[p] > 0xFFFFFFFFu) return false;
            parts[p] = parts[p] * 10 + static_cast<unsigned>(c - '0');
        }
        at = colon + 1;
    }
    // The loop checks before adding the last digit, so a value can end just past 32 bits:
    // "4294967296:0" is refused only here.
    if (parts[0] > 0xFFFFFFFFu || parts[1] > 0xFFFFFFFFu) return false;
    dev = makedev(static_cast<unsigned>(parts[0]), static_cast<unsigned>(parts[1]));
    return true;
}

// ---------------------------------------------------------------------------
// Input: bytes of the JSON text, from a descriptor or memory, decompressed
// on the fly when they are zstd data.

class Input {
public:
    // Descriptor input: the descriptor stays open and owned by the caller.
    Input(int fd, const ScanFileReadOptions& options) : fd_(fd), options_(options) {}
    // Memory input: `bytes` is read in place and must outlive the Input.
    Input(std::string_view bytes, const ScanFileReadOptions& options)
        : memory_(bytes), fromMemory_(true), options_(options) {}
    Input(const Input&) = delete;
    Input& operator=(const Input&) = delete;
    // The decompression stream exists only when start() found zstd data.
    ~Input() {
        if (stream_) ZSTD_freeDStream(stream_);
    }

    // Every refill looks at `stop` first and ends the input with the error
    // "stopped" when it is set. Refills come at least every ChunkSize bytes of
    // text, so a stop is honoured inside a run of blanks or a skipped value as
    // well as between entries.
    void watch(const std::atomic<bool>* stop) { stop_ = stop; }

    // Reads the first bytes and decides between JSON and zstd. False with
    // error() set when the source cannot be read or is empty.
    bool start() {
        // Memory is already one complete raw buffer, so it counts as at its end and no copy is
        // made.
        if (fromMemory_) {
            rawPos_ = memory_.data();
            rawEnd_ = rawPos_ + memory_.size();
            rawEof_ = true;
        } else {
            // A descriptor gets one ChunkSize raw buffer, refilled in place as its bytes are
            // consumed.
            raw_.reset(new char[ChunkSize]);
            rawPos_ = rawEnd_ = raw_.get();
            // A pipe may hand over fewer bytes than the magic number at first.
            while (!rawEof_ && rawEnd_ - rawPos_ < 4)
                if (!fetchRaw(true)) return false;
        }
        // A source with zero bytes fails as Empty before any parsing.
        if (rawEnd_ == rawPos_) {
            error_ = Failure(FailureKind::ScanFileUnreadable, FileProblem::Empty);
            return false;
        }
        // A source shorter than four bytes cannot hold the magic and is read as plain text.
        if (rawEnd_ - rawPos_ >= 4 && std::memcmp(rawPos_, ZstdMagic, 4) == 0) {
            compressed_ = true;
            stream_ = ZSTD_createDStream();
            if (!stream_) throw std::bad_alloc();
            ZSTD_initDStream(stream_);
            // The output buffer is sized to the input for a small one in memory: at
            // 64 times its size the text is already past what most files hold.
            outSize_ = fromMemory_ ? std::clamp<std::size_t>(memory_.size() * 64, 4096, ChunkSize) : ChunkSize;
            // For 100 bytes in memory the clamp gives 6400; sources below 64 bytes get 4096, and
            // those of 4 KiB or more are capped at ChunkSize.
            out_.reset(new char[outSize_]);
            begin_ = pos_ = end_ = out_.get();
        } else {
            // Plain text gets its first window at once, so get() serves bytes without an immediate
            // refill.
            takeWindow();
        }
        return true;
    }

    // Returns a byte as 0..255, or -1 both at the end of the text and on any failure; callers tell
    // the two apart through error().
    int get() {
        if (pos_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(*pos_++);
    }
    // Like get() but leaves the byte unread, so number parsers can stop on the first byte that is
    // not theirs.
    int peek() {
        if (pos_ == end_ && !refill()) return -1;
        return static_cast<unsigned char>(*pos_);
    }
    // Bytes available at once without a refill, for the fast paths.
    const char* cursor() const { return pos_; }
    // The end of the current window; cursor() to limit() can be scanned directly without a refill.
    const char* limit() const { return end_; }
    // The caller must keep `n` within limit() minus cursor(); advance never refills.
    void advance(std::size_t n) { pos_ += n; }
    // An offset into the text as parsed (decompressed when compressed), not into the file;
    // failures report it.
    std::uint64_t offset() const { return base_ + static_cast<std::uint64_t>(pos_ - begin_); }
    const Failure& error() const { return error_; }
    bool compressed() const { return compressed_; }
    // Size of the whole source when it is known (memory, a regular file), else 0.
    std::uint64_t sourceSize() const {
        // A pipe or a device gives 0, which expansionLimit then replaces with the bytes read so
        // far.
        if (fromMemory_) return memory_.size();
        struct stat st;
        return ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
    }

private:
    // Appends to (or, when `keep` is false, replaces) the raw buffer.
    bool fetchRaw(bool keep) {
        // Nothing more can come from memory or past the end; success is reported and callers see
        // rawEof_.
        if (fromMemory_ || rawEof_) {
            rawEof_ = true;
            return true;
        }
        // With `keep` false the consumed buffer is reused from its start; only start() keeps
        // bytes, to gather the four bytes of the magic.
        if (!keep) rawPos_ = rawEnd_ = raw_.get();
        char* const limit = raw_.get() + ChunkSize;
        for (;;) {
            // Recomputed from raw_ so the write target is a non-const pointer, since rawEnd_ is
            // read-only.
            char* const at = raw_.get() + (rawEnd_ - raw_.get());
            // One read per call; a short read is fine because every caller loops until it has
            // enough.
            const ssize_t got = ::read(fd_, at, static_cast<std::size_t>(limit - at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                error_ = Failure(FailureKind::ScanFileUnreadable, FileProblem::ReadFailed, errno);
                return false;
            }
            // A read of zero bytes marks the end but still counts as success, with nothing added.
            if (got == 0) rawEof_ = true;
            rawEnd_ += got;
            rawRead_ += static_cast<std::uint64_t>(got);
            return true;
        }
    }

    // Plain text: the next at most ChunkSize bytes of the raw buffer (all of it
    // in memory) become the window the parser reads.
    void takeWindow() {
        // The window is capped at ChunkSize even for memory input, so refill, and with it the stop
        // check, runs at least once per ChunkSize bytes.
        begin_ = pos_ = rawPos_;
        end_ = rawPos_ + std::min<std::size_t>(ChunkSize, static_cast<std::size_t>(rawEnd_ - rawPos_));
        rawPos_ = end_;
    }

    // Sets Stopped as the input's error, so refill returns false and Parser::failEnd reports the
    // stop rather than an early end.
    bool stopped() {
        if (!stop_ || !stop_->load(std::memory_order_relaxed)) return false;
        error_ = Failure(FailureKind::Stopped);
        return true;
    }

    // The most text the compressed bytes seen so far may expand to.
    std::uint64_t expansionLimit() {
        // sourceSize costs an fstat, so it is asked once and cached.
        if (!sourceKnown_) {
            source_ = sourceSize();
            sourceKnown_ = true;
        }
        // The larger of the known size and the bytes read so far: for a pipe source_ is 0 and the
        // limit rises as compressed bytes arrive.
        const std::uint64_t packed = std::max(source_, fromMemory_ ? memory_.size() : rawRead_);
        // Example: a 1 MiB file with maxRatio 100 may expand to 100 MiB plus ratioAllowance;
        // saturation keeps a huge product from wrapping to a small limit.
        return addSaturated(mulSaturated(packed, options_.maxRatio), options_.ratioAllowance);
    }

    // On overflow the result is the largest value, never a wrapped one.
    static std::uint64_t mulSaturated(std::uint64_t a, std::uint64_t b) {
        std::uint64_t product = 0;
        return __builtin_mul_overflow(a, b, &product) ? std::numeric_limits<std::uint64_t>::max() : product;
    }

    bool refill() {
        // A failed or stopped input stays ended: every later get() and peek() returns -1.
        if (error_ || stopped()) return false;
        // The window just used is added to base_, so offset() keeps counting across windows.
        base_ += static_cast<std::uint64_t>(end_ - begin_);
        if (!compressed_) {
            // A new raw chunk is fetched only when the current one is used up; memory or a reached
            // end means the text is over.
            if (rawPos_ == rawEnd_ && (fromMemory_ || rawEof_ || !fetchRaw(false))) {
                // An empty window at the end keeps cursor() equal to limit() for the fast paths.
                begin_ = pos_ = end_;
                return false;
            }
            takeWindow();
            // False when the fetch hit the end with zero new bytes.
            return pos_ != end_;
        }
        // Compressed output always lands at the start of out_, replacing the previous window.
        begin_ = pos_ = end_ = out_.get();
        for (;;) {
            if (stopped()) return false;
            // With no input left and no output pending: at the end of the raw data a still-open
            // frame means the file was cut short, otherwise the text ends cleanly.
            if (rawPos_ == rawEnd_ && !flushPending_) {
                if (rawEof_) {
                    if (frameOpen_) error_ = Failure(FailureKind::ScanFileDamaged, FileProblem::ZstdTruncated);
                    return false;
                }
                if (!fetchRaw(false)) return false;
                continue;
            }
            // The decoder takes what it can; in.pos says how much, and the rest stays for the next
            // call.
            ZSTD_inBuffer in{rawPos_, static_cast<std::size_t>(rawEnd_ - rawPos_), 0};
            ZSTD_outBuffer out{out_.get(), outSize_, 0};
            const std::size_t result = ZSTD_decompressStream(stream_, &out, &in);
            rawPos_ += in.pos;
            if (ZSTD_isError(result)) {
                error_ = Failure(FailureKind::ScanFileDamaged, FileProblem::ZstdCorrupt);
                error_.detail = ZSTD_getErrorName(result);
                return false;
            }
            // A nonzero result means the decoder is still inside a frame.
            frameOpen_ = result != 0;
            // A filled output buffer may leave more output inside the decoder, so the next refill
            // must call it again before waiting for raw bytes.
            flushPending_ = out.pos == out.size;
            // A call may produce no output, for instance while consuming a frame header; looping
            // instead of returning an empty window keeps get() from reading that as the end.
            if (out.pos > 0) {
                produced_ += out.pos;
                // Checked on each produced chunk against the running total; maxRatio 0 turns the
                // check off.
                if (options_.maxRatio != 0 && produced_ > expansionLimit()) {
                    // Refused as a likely decompression bomb.
                    error_ = Failure(FailureKind::ScanFileDamaged, FileProblem::ZstdBomb);
                    error_.figure = options_.maxRatio;
                    error_.allowance = options_.ratioAllowance;
                    error_.offset = produced_;
                    return false;
                }
                end_ = out_.get() + out.pos;
                return true;
            }
        }
    }

    int fd_ = -1;
    std::string_view memory_;
    bool fromMemory_ = false;
    const ScanFileReadOptions options_;
    const std::atomic<bool>* stop_ = nullptr;
    // Holds the raw buffer for descriptor input only; memory input reads straight from memory_.
    std::unique_ptr<char[]> raw_;
    // rawPos_ to rawEnd_ are the raw bytes not yet consumed: compressed data for zstd, or plain
    // text not yet made into a window.
    const char* rawPos_ = nullptr;
    const char* rawEnd_ = nullptr;
    bool rawEof_ = false;
    std::uint64_t rawRead_ = 0;  // compressed bytes read from the descriptor
    // The cached sourceSize; filled on the first expansion check.
    std::uint64_t source_ = 0;
    bool sourceKnown_ = false;
    bool compressed_ = false;
    ZSTD_DStream* stream_ = nullptr;
    std::unique_ptr<char[]> out_;
    std::size_t outSize_ = 0;
    std::uint64_t produced_ = 0;  // text decompressed so far
    // The last decompress result was nonzero; meeting the end of the raw data in this state gives
    // ZstdTruncated.
    bool frameOpen_ = false;
    // The output buffer came back full, so the decoder is called again even without new input.
    bool flushPending_ = false;
    // begin_ to end_ is the window the parser reads, pos_ the next byte; base_ is begin_'s offset
    // in the whole text, so offset() = base_ + (pos_ - begin_).
    const char* begin_ = nullptr;
    const char* pos_ = nullptr;
    const char* end_ = nullptr;
    std::uint64_t base_ = 0;
    Failure error_;
};


// ---------------------------------------------------------------------------
// The streaming parser. No document tree: entries become nodes as they are
// read, and open folders live on an explicit stack, so nesting depth costs
// no call stack.

enum class Exclusion { None, OtherVolume, Skipped };

// One entry's parsed fields; the parser reuses a single Item for every entry, so its name keeps
// its capacity.
struct Item {
    std::string name;
    bool hasName = false;
    // The has* flags tell an absent key from a written zero: a missing dev falls back to the
    // parent's, a missing nlink to a count of 2.
    std::uint64_t asize = 0, dsize = 0, dev = 0, ino = 0, nlink = 0;
    std::int64_t mtime = 0;
    bool hasDsize = false, hasDev = false, hasIno = false, hasNlink = false;
    bool hlnkc = false, readError = false, notreg = false;
    Exclusion excluded = Exclusion::None;
    // Subvolume kind bits from cow_subvolume; addEntry keeps only known, nonzero ones.
    std::uint64_t subvolume = 0;
    // cow_referenced, cow_once, cow_freed, cow_compressed, cow_shared; a bit each in `extentKeys`
    std::uint64_t extents[5] = {};
    // Bit k is set once extents[k] has been read; takeExtents uses the figures only when all five
    // bits are set.
    unsigned extentKeys = 0;
    // Values of cow_exact and cow_ondisk; hasExact is set when either key appears.
    bool exact = false, onDisk = false, hasExact = false;

    // Resets every field, including the has* flags; name.clear() keeps the allocation.
    void clear() {
        subvolume = 0;
        extentKeys = 0;
        exact = onDisk = hasExact = false;
        name.clear();
        hasName = hasDsize = hasDev = hasIno = hasNlink = false;
        asize = dsize = dev = ino = nlink = 0;
        mtime = 0;
        hlnkc = readError = notreg = false;
        excluded = Exclusion::None;
    }
};

// The extent keys an entry may carry, in the order of Item::extents; -1 for another key.
int extentKey(const std::string& key) {
    // The index found is also the entry's bit in extentKeys: "cow_freed" gives 2, bit value 4.
    static constexpr const char* Keys[] = {"cow_referenced", "cow_once", "cow_freed", "cow_compressed", "cow_shared"};
    for (int k = 0; k < 5; ++k)
        if (key == Keys[k]) return k;
    return -1;
}

// One open folder of the streaming parse; closeFrame pops it when its ']' arrives.
struct Frame {
    // NoNode for an excluded folder, which makes no node.
    NodeId id;
    std::size_t childStart;   // first of its children in the shared child list
    std::size_t pathLength;   // length of the path text with this folder
    // The length path_ is cut back to when this folder closes.
    std::size_t parentPathLength;
    // The device inherited by children that carry no dev key.
    std::uint64_t dev;
    // An excluded folder or a mount point: an entry inside it fails with InExcluded, and path_ is
    // not cut on close since it never grew.
    bool excluded;
};

class Parser {
public:
    // The NodeStore writes into the tree's own node storage, reserved to `estimate` entries.
    Parser(Input& in, SizeMode mode, ScanFileResult& result, ScanProgress* progress, std::size_t estimate)
        : in_(in), mode_(mode), result_(result), progress_(progress), nodes_(treeNodes(result.tree), estimate, /*sharedReads=*/false) {}

    bool run();
    const Failure& error() const { return error_; }

private:
    // The first failure wins; later calls keep it, so the reported offset is where parsing first
    // went wrong. TooManyEntries gets its own kind, every other problem reads as damage.
    bool fail(FileProblem problem, std::uint64_t at, FilePart part = FilePart::NoPart, std::uint64_t figure = 0) {
        if (!error_) {
            error_ = Failure(problem == FileProblem::TooManyEntries ? FailureKind::TooManyEntries
                                                                    : FailureKind::ScanFileDamaged,
                             problem);
            error_.offset = at;
            error_.part = part;
            error_.figure = figure;
        }
        return false;
    }
    bool stop(std::uint64_t at) {
        if (!error_) {
            error_ = Failure(FailureKind::Stopped);
            error_.offset = at;
        }
        return false;
    }
    // The byte just read was wrong.
    bool failHere(FileProblem problem, FilePart part = FilePart::NoPart, std::uint64_t figure = 0) {
        // offset() - 1 is the byte just consumed; a failure at offset 0 reports 0 instead of
        // wrapping.
        return fail(problem, in_.offset() == 0 ? 0 : in_.offset() - 1, part, figure);
    }
    // The text ended, or the input failed (a read, the zstd data, a stop).
    bool failEnd() {
        // Without an input error the text simply ran out; otherwise the input's own failure, such
        // as a read error or a stop, is passed on.
        if (!in_.error()) return fail(FileProblem::EndsEarly, in_.offset());
        if (!error_) {
            error_ = in_.error();
            // A bomb already carries its offset in the decompressed text from Input, so only other
            // failures take the current offset.
            if (error_.problem != FileProblem::ZstdBomb) error_.offset = in_.offset();
        }
        return false;
    }
    // A negative byte means the end or an input failure, not a wrong character.
    bool unexpected(int c, FilePart expected) {
        if (c < 0) return failEnd();
        return failHere(FileProblem::Expected, expected);
    }

    // Skips JSON whitespace and returns the first other byte, or -1.
    int next() {
        for (;;) {
            const int c = in_.get();
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') return c;
        }
    }

    bool parseString(std::string& out, FilePart what);
    bool skipString();
    bool parseUnsigned(int first, std::uint64_t& value);
    bool parseTime(int first, std::int64_t& value);
    bool parseSigned(int first, std::int64_t& value);
    bool parseBool(int first, bool& value, bool& present);
    bool skipValue(int first);
    bool parseMetadata();
    bool parseItem(Item& item);
    bool addEntry(Item& item, bool isDir);
    void takeExtents(const Item& item, NodeId id, bool root);
    bool closeFrame();

    bool report();

    Input& in_;
    SizeMode mode_;
    ScanFileResult& result_;
    ScanProgress* progress_;
    // Counts not yet added to progress_, which is touched once per batch.
    std::uint64_t pendingFiles_ = 0, pendingBytes_ = 0, pendingFolders_ = 0;
    Failure error_;

    // The file's size bounds the number of entries (each takes at least
    // MinEntryBytes), so the store is reserved to that bound; a compressed
    // file, whose text may be larger than guessed, spills into its blocks.
    NodeStore nodes_;
    std::vector<Frame> stack_;
    std::vector<NodeId> children_;   // children of the open folders, innermost last
    std::string path_;               // path of the innermost open folder
    std::string key_;
    std::vector<char> skipStack_;
    std::vector<std::string_view> names_;  // one folder's names, to find a repeated one
    std::uint64_t linkPathBytes_ = 0;
    std::uint64_t mountPathBytes_ = 0;
};

// Called after the opening quote; reads up to the closing one, decoding escapes into UTF-8,
// refusing NUL raw or escaped, and capping the result at MaxName bytes.
bool Parser::parseString(std::string& out, FilePart what) {
    out.clear();
    for (;;) {
        // Fast path: copy the run of plain bytes that is already buffered.
        const char* p = in_.cursor();
        const char* const end = in_.limit();
        const char* q = p;
        while (q != end && *q != '"' && *q != '\\' && *q != '\0') ++q;
        // Every byte but a quote, backslash or NUL is copied as it stands, including control bytes
        // and bytes that are not UTF-8.
        if (q != p) {
            // Checked before the append, so a string with no end never grows past MaxName.
            if (out.size() + static_cast<std::size_t>(q - p) > MaxName)
                return failHere(FileProblem::TooLong, what, MaxName);
            out.append(p, q);
            in_.advance(static_cast<std::size_t>(q - p));
        }
        // May refill; what comes next is a quote, backslash or NUL, or the first byte of a new
        // window.
        const int c = in_.get();
        if (c < 0) return failEnd();
        if (c == '"') return true;
        if (c == 0) return failHere(FileProblem::NulByte, what);
        // Reached only when the fast run stopped at a window end and the refill brought a plain
        // byte.
        if (c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            const int e = in_.get();
            std::uint32_t code = 0;
            switch (e) {
            case '"': case '\\': case '/': out.push_back(static_cast<char>(e)); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                // Four hex digits in either case: "00e9" gives 0xE9.
                auto hex4 = [this](std::uint32_t& v) {
                    v = 0;
                    for (int i = 0; i < 4; ++i) {
                        const int h = in_.get();
                        if (h < 0) return failEnd();
                        int d;
                        if (h >= '0' && h <= '9') d = h - '0';
                        else if (h >= 'a' && h <= 'f') d = h - 'a' + 10;
                        else if (h >= 'A' && h <= 'F') d = h - 'A' + 10;
                        else return failHere(FileProblem::BadHexEscape);
                        v = v * 16 + static_cast<std::uint32_t>(d);
                    }
                    return true;
                };
                if (!hex4(code)) return false;
                // A low surrogate may only follow a high one.
                if (code >= 0xDC00 && code <= 0xDFFF) return failHere(FileProblem::LowSurrogate);
                if (code >= 0xD800 && code <= 0xDBFF) {
                    if (in_.get() != '\\' || in_.get() != 'u')
                        return failHere(FileProblem::HighSurrogate);
                    std::uint32_t low = 0;
                    if (!hex4(low)) return false;
                    if (low < 0xDC00 || low > 0xDFFF) return failHere(FileProblem::HighSurrogate);
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                // An escaped zero is a NUL as well and is refused the same way.
                if (code == 0) return failHere(FileProblem::NulByte, what);
                // UTF-8 by range: 0xE9 becomes C3 A9, since 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 |
                // (0xE9 & 0x3F) = 0xA9.
                if (code < 0x80) {
                    out.push_back(static_cast<char>(code));
                } else if (code < 0x800) {
                    out.push_back(static_cast<char>(0xC0 | (code >> 6)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else if (code < 0x10000) {
                    out.push_back(static_cast<char>(0xE0 | (code >> 12)));
                    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                } else {
                    out.push_back(static_cast<char>(0xF0 | (code >> 18)));
                    out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
                    out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
                }
                break;
            }
            default:
                // A negative byte means the text ended right after the backslash.
                if (e < 0) return failEnd();
                return failHere(FileProblem::BadEscape);
            }
        }
        // An escape adds up to four bytes after the fast path's check, so the length is checked
        // again.
        if (out.size() > MaxName)
            return failHere(FileProblem::TooLong, what, MaxName);
    }
}

// Nothing is decoded or kept; the byte after a backslash is skipped whole, so an escaped quote
// does not end the string.
bool Parser::skipString() {
    for (;;) {
        const char* p = in_.cursor();
        const char* const end = in_.limit();
        const char* q = p;
        while (q != end && *q != '"' && *q != '\\') ++q;
        in_.advance(static_cast<std::size_t>(q - p));
        const int c = in_.get();
        if (c < 0) return failEnd();
        if (c == '"') return true;
        if (c == '\\' && in_.get() < 0) return failEnd();
    }
}

// `first` is the digit already read; later digits are peeked, so the byte after the number stays
// for the caller.
bool Parser::parseUnsigned(int first, std::uint64_t& value) {
    if (first == '-') return failHere(FileProblem::Negative);
    if (first < '0' || first > '9') return first < 0 ? failEnd() : failHere(FileProblem::Expected, FilePart::Number);
    value = static_cast<std::uint64_t>(first - '0');
    for (;;) {
        const int c = in_.peek();
        if (c < '0' || c > '9') {
            // A fraction or an exponent is refused instead of being cut to a whole number.
            if (c == '.' || c == 'e' || c == 'E') return failHere(FileProblem::NotWhole);
            return true;
        }
        in_.get();
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // value * 10 + digit fits exactly when value <= (max - digit) / 10: 18446744073709551615
        // is read, 18446744073709551616 fails.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10)
            return failHere(FileProblem::Beyond64Bits);
        value = value * 10 + digit;
    }
}

// A negative magnitude may reach 2^63, so the smallest int64 value parses; 0 - magnitude in
// unsigned arithmetic gives its two's-complement, so "-5" yields -5.
bool Parser::parseSigned(int first, std::int64_t& value) {
    const bool negative = first == '-';
    if (negative) first = in_.get();
    std::uint64_t magnitude = 0;
    if (!parseUnsigned(first, magnitude)) return false;
    const std::uint64_t limit = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    if (magnitude > limit) return failHere(FileProblem::Beyond64Bits);
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

// ncdu writes a time as a whole unsigned number, but any JSON number is a
// valid value: a fraction or an exponent is read for what it says, a value
// beyond what 64 bits hold is held there, and keptModified does the rest.
bool Parser::parseTime(int first, std::int64_t& value) {
    // Gathers every number-like byte into text and lets strtod read it, so a fraction or an
    // exponent is accepted.
    std::string text(1, static_cast<char>(first));
    for (int c = in_.peek(); (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
         c = in_.peek()) {
        in_.get();
        // Bytes past the first 64 are consumed but not kept; the size check below then refuses the
        // number.
        if (text.size() < 64) text.push_back(static_cast<char>(c));
    }
    char* end = nullptr;
    const double number = std::strtod(text.c_str(), &end);
    // strtod must use the whole text: "1-2" leaves "-2" unread and fails.
    if (end != text.c_str() + text.size() || text.size() >= 64) return failHere(FileProblem::Expected, FilePart::Number);
    constexpr double limit = 9.2e18;  // within int64_t
    // NaN becomes 0 and values beyond about ±9.2e18 are clamped, so the conversion to int64_t
    // stays in range; "1.7e9" gives 1700000000.
    value = !(number == number) ? 0 : number >= limit ? std::int64_t(limit) : number <= -limit ? -std::int64_t(limit)
                                                                                                 : std::int64_t(number);
    return true;
}

// Also takes null, which reports `present` false and leaves `value` false.
bool Parser::parseBool(int first, bool& value, bool& present) {
    const char* word = first == 't' ? "rue" : first == 'f' ? "alse" : first == 'n' ? "ull" : nullptr;
    if (!word) return first < 0 ? failEnd() : failHere(FileProblem::Expected, FilePart::TrueOrFalse);
    for (const char* w = word; *w; ++w) {
        const int c = in_.get();
        if (c != *w) return c < 0 ? failEnd() : failHere(FileProblem::Expected, FilePart::TrueOrFalse);
    }
    present = first != 'n';
    value = first == 't';
    return true;
}

// Skips one JSON value of any kind, nested to any depth, without recursion.
bool Parser::skipValue(int first) {
    // skipStack_ holds the closer owed for each open bracket, innermost last, so depth costs heap
    // memory bounded by MaxSkipDepth instead of call stack.
    skipStack_.clear();
    int c = first;
    for (;;) {
        switch (c) {
        case -1:
            return failEnd();
        case '"':
            if (!skipString()) return false;
            break;
        case '{':
        case '[':
            if (skipStack_.size() >= MaxSkipDepth)
                return failHere(FileProblem::TooDeep, FilePart::NoPart, MaxSkipDepth);
            skipStack_.push_back(c == '{' ? '}' : ']');
            break;
        case '}':
        case ']':
            // A closer must match the innermost opener: "[}" fails.
            if (skipStack_.empty() || skipStack_.back() != c) return failHere(FileProblem::Unbalanced);
            skipStack_.pop_back();
            break;
        case ',':
        case ':':
            // Only bracket balance is checked; inside a container commas and colons are accepted
            // wherever they fall.
            if (skipStack_.empty()) return failHere(FileProblem::Expected, FilePart::Value);
            break;
        case 't':
        case 'f':
        case 'n': {
            bool value = false, present = false;
            if (!parseBool(c, value, present)) return false;
            break;
        }
        default:
            // A run of number characters is skipped without checking its form.
            if (c == '-' || (c >= '0' && c <= '9')) {
                for (int d = in_.peek(); d == '-' || d == '+' || d == '.' || d == 'e' || d == 'E' || (d >= '0' && d <= '9');
                     d = in_.peek())
                    in_.get();
                break;
            }
            return failHere(FileProblem::Expected, FilePart::Value);
        }
        // A lone scalar ends at once; a container ends when its closer empties the stack.
        if (skipStack_.empty()) return true;
        c = next();
    }
}

// Called after '{'. A known key is read only when its value has the expected type, otherwise it is
// skipped, so "timestamp":"x" is ignored rather than failing.
bool Parser::parseMetadata() {
    int c = next();
    if (c == '}') return true;
    for (;;) {
        if (c != '"') return unexpected(c, FilePart::Key);
        if (!parseString(key_, FilePart::Key)) return false;
        c = next();
        if (c != ':') return unexpected(c, FilePart::Colon);
        c = next();
        if (key_ == "progname" && c == '"') {
            if (!parseString(result_.progname, FilePart::ProgramName)) return false;
        } else if (key_ == "progver" && c == '"') {
            if (!parseString(result_.progver, FilePart::ProgramVersion)) return false;
        } else if (key_ == "timestamp" && (c == '-' || (c >= '0' && c <= '9'))) {
            if (!parseSigned(c, result_.timestamp)) return false;
        } else if (key_ == "excluded" && c >= '0' && c <= '9') {
            // The count of excluded entries goes to the tree.
            if (!parseUnsigned(c, result_.tree.excluded)) return false;
        } else if (key_ == "exclude" && c == '[') {
            // Strings are the patterns; anything else in the list is skipped.
            c = next();
            // Strings become patterns and empty ones are dropped; a comma right before the closing
            // bracket is accepted.
            while (c != ']') {
                if (c == '"') {
                    std::string pattern;
                    if (!parseString(pattern, FilePart::Exclusion)) return false;
                    if (!pattern.empty()) result_.tree.excludePatterns.push_back(std::move(pattern));
                } else if (!skipValue(c)) {
                    return false;
                }
                c = next();
                if (c == ',') c = next();
                else if (c != ']') return unexpected(c, FilePart::CommaOrBrace);
            }
        } else if (!skipValue(c)) {
            return false;
        }
        c = next();
        if (c == '}') return true;
        if (c != ',') return unexpected(c, FilePart::CommaOrBrace);
        c = next();
    }
}

// Called after the entry's '{'; `start` is that brace's offset, where a missing name is reported.
bool Parser::parseItem(Item& item) {
    item.clear();
    const std::uint64_t start = in_.offset() - 1;
    int c = next();
    if (c != '}') {
        for (;;) {
            if (c != '"') return unexpected(c, FilePart::Key);
            if (!parseString(key_, FilePart::Key)) return false;
            c = next();
            if (c != ':') return unexpected(c, FilePart::Colon);
            c = next();
            bool present = false;
            // A name must be a string; anything else fails instead of being skipped.
            if (key_ == "name") {
                if (c != '"') return c < 0 ? failEnd() : failHere(FileProblem::Expected, FilePart::NameString);
                if (!parseString(item.name, FilePart::Name)) return false;
                item.hasName = true;
            } else if (key_ == "asize" || key_ == "dsize" || key_ == "dev" || key_ == "ino" || key_ == "nlink") {
                if (c == 'n') {
                    bool ignored = false;
                    if (!parseBool(c, ignored, present)) return false;
                } else {
                    std::uint64_t value = 0;
                    if (!parseUnsigned(c, value)) return false;
                    // Told apart by letters: 'a' asize, 'd' then 's' dsize or else dev, 'i' ino,
                    // and nlink by elimination.
                    switch (key_[0]) {
                    case 'a': item.asize = value; break;
                    case 'd':
                        if (key_[1] == 's') {
                            item.dsize = value;
                            item.hasDsize = true;
                        } else {
                            item.dev = value;
                            item.hasDev = true;
                        }
                        break;
                    case 'i': item.ino = value; item.hasIno = true; break;
                    default: item.nlink = value; item.hasNlink = true; break;
                    }
                }
            } else if (key_ == "mtime" && (c == '-' || (c >= '0' && c <= '9'))) {
                if (!parseTime(c, item.mtime)) return false;
            } else if (key_ == "hlnkc") {
                if (!parseBool(c, item.hlnkc, present)) return false;
            } else if (key_ == "read_error") {
                if (!parseBool(c, item.readError, present)) return false;
            } else if (key_ == "notreg") {
                if (!parseBool(c, item.notreg, present)) return false;
            } else if (key_ == "cow_subvolume" && c != 'n') {
                if (!parseUnsigned(c, item.subvolume)) return false;
            } else if (key_.compare(0, 4, "cow_") == 0 && extentKey(key_) >= 0 && c != 'n') {
                const int k = extentKey(key_);
                if (!parseUnsigned(c, item.extents[k])) return false;
                item.extentKeys |= 1u << k;
            } else if (key_ == "cow_exact" || key_ == "cow_ondisk") {
                if (!parseBool(c, key_ == "cow_exact" ? item.exact : item.onDisk, present)) return false;
                item.hasExact = true;
            } else if (key_ == "excluded" && c == '"') {
                if (!parseString(key_, FilePart::Exclusion)) return false;
                // ncdu 1.x writes "othfs"; later versions and the format's
                // description say "otherfs". Kernel file systems (/proc, /sys)
                // are mounts of other volumes too.
                if (key_ == "otherfs" || key_ == "othfs" || key_ == "kernfs")
                    item.excluded = Exclusion::OtherVolume;
                else
                    item.excluded = Exclusion::Skipped;
            } else if (!skipValue(c)) {
                return false;
            }
            c = next();
            if (c == '}') break;
            if (c != ',') return unexpected(c, FilePart::CommaOrBrace);
            c = next();
        }
    }
    // Checked after the closing brace, so the name may come in any position among the keys.
    if (!item.hasName) return fail(FileProblem::NoName, start);
    return true;
}

// An entry's extent figures count only when all five are there.
void Parser::takeExtents(const Item& item, NodeId id, bool root) {
    ExtentFigures& f = result_.extents;
    if (root && item.hasExact) {
        f.freedExact = item.exact;
        f.compressedOnDisk = item.onDisk;
    }
    // The vectors grow to id + 1, with gaps marked unknown: first figures at id 5 give six
    // entries, ids 0 to 4 unknown.
    if (item.extentKeys != 0x1f) return;
    f.ran = true;
    const std::size_t size = std::size_t(id) + 1;
    for (auto* v : {&f.referenced, &f.once, &f.freed, &f.compressed, &f.shared}) v->resize(size, 0);
    f.unknown.resize(size, 1);
    f.referenced[id] = item.extents[0];
    f.once[id] = item.extents[1];
    f.freed[id] = item.extents[2];
    f.compressed[id] = item.extents[3];
    f.shared[id] = item.extents[4];
    f.unknown[id] = 0;
}

// Turns one parsed entry into a node, or counts it as skipped; folders push a Frame that
// closeFrame pops at their ']'.
bool Parser::addEntry(Item& item, bool isDir) {
    const bool root = stack_.empty();
    const std::uint64_t at = in_.offset() == 0 ? 0 : in_.offset() - 1;
    // An empty name fails even for the root, whose name is its path.
    if (item.name.empty()) return fail(FileProblem::EmptyName, at);
    // The root's name is a whole path; every other name must be one component.
    if (!root && (item.name.find('/') != std::string::npos || item.name == "." || item.name == ".."))
        return fail(FileProblem::InvalidName, at);

    Frame* parent = root ? nullptr : &stack_.back();
    // Nothing may sit inside an excluded folder or a mount point.
    if (parent && parent->excluded) return fail(FileProblem::InExcluded, at);
    // A skipped entry makes no node; a skipped folder written as an array still pushes a frame so
    // its ']' balances. The root ignores this flag.
    if (item.excluded == Exclusion::Skipped && !root) {
        if (isDir) {
            // An excluded folder written as an array: it stays open, empty.
            stack_.push_back(Frame{NoNode, children_.size(), path_.size(), path_.size(), parent->dev, true});
        }
        // Counted, so the tree knows how many entries were left out.
        ++result_.tree.skipped;
        return true;
    }

    if (nodes_.size() >= MaxNodes) return fail(FileProblem::TooManyEntries, at);
    // The id is the next index, and parents gets one push per node in the same order, so
    // parents[id] lines up.
    const auto id = static_cast<NodeId>(nodes_.size());
    if (progress_) {
        // Mount points are not counted as files or folders in progress; their bytes are still
        // added.
        if (root || item.excluded != Exclusion::OtherVolume) ++(isDir ? pendingFolders_ : pendingFiles_);
        pendingBytes_ = addSaturated(pendingBytes_, item.asize);
        // Every 4096th node, the root included, publishes the pending counts and looks for a stop
        // request.
        if ((id & 4095) == 0 && !report()) return stop(at);
    }
    // Without its own dev an entry takes the parent's; a root without one gets 0.
    const std::uint64_t dev = item.hasDev ? item.dev : (parent ? parent->dev : 0);
    Node& node = nodes_.append();
    node.setNameOffset(result_.tree.names->add(result_.tree.nameCursor, item.name));
    const std::string& name = item.name;
    result_.tree.parents.push_back(root ? NoNode : parent->id);
    // An other-volume entry below the root becomes a folder node even when written as a file, with
    // its sizes left at zero.
    const bool mount = !root && item.excluded == Exclusion::OtherVolume;
    const bool folder = isDir || mount;
    node.set(Node::FolderFlag, folder);
    node.set(Node::ReadErrorFlag, item.readError);
    if (item.readError) ++result_.tree.errors;
    result_.hasDiskSizes = result_.hasDiskSizes || item.hasDsize;
    // Only files keep a modification time.
    if (!folder) node.mtime = keptModified(item.mtime);
    if (!mount) {
        // The size of the tree's mode is primary: in Disk mode size is dsize and altSize asize.
        node.size = mode_ == SizeMode::Disk ? item.dsize : item.asize;
        node.altSize = mode_ == SizeMode::Disk ? item.asize : item.dsize;
    }
    // The entry's full path length: with path_ "/" and name "home" it is 5, with "/home" and
    // "user" it is 10.
    std::size_t pathLength = path_.size();
    if (!root) {
        pathLength += (path_.empty() || path_.back() != '/' ? 1 : 0) + name.size();
        // children_ holds the names closeFrame checks for repeats.
        children_.push_back(id);
    }

    // Mount points carry no extent figures.
    if (!mount) takeExtents(item, id, root);
    if (!folder) {
        if (item.notreg) result_.extras.notRegular.push_back(id);
        // A hard link needs an inode plus hlnkc or an nlink above 1; the count written is at least
        // 2.
        if (item.hasIno && (item.hlnkc || item.nlink > 1)) {
            node.set(Node::HardLinkFlag, true);
            const std::uint64_t links = std::max<std::uint64_t>(item.hasNlink ? item.nlink : 2, 2);
            result_.tree.links.push_back(LinkCount{id, saturated32(links)});
            // resolveHardLinks later groups these names by device and inode.
            result_.extras.linkNames.push_back(HardLinkName{dev, item.ino, id});
            linkPathBytes_ += pathLength;
            if (linkPathBytes_ > LinkPathBudget) return fail(FileProblem::TooManyLinkPaths, at);
        }
        return true;
    }

    // A mount point's path and device become a VolumeInfo, and a MountMark points to it by its
    // index in volumes.
    if (mount) {
        mountPathBytes_ += pathLength;
        if (mountPathBytes_ > MountPathBudget) return fail(FileProblem::TooManyMountPaths, at);
        VolumeInfo volume;
        volume.root = path_;
        if (volume.root.empty() || volume.root.back() != '/') volume.root += '/';
        volume.root += name;
        if (item.hasDev) volume.device = deviceText(item.dev);
        node.set(Node::MountFlag, true);
        result_.tree.mounts.push_back(MountMark{id, result_.tree.volumes.size()});
        result_.tree.volumes.push_back(std::move(volume));
        ++result_.tree.separateMounts;
        // Written as an array, it gets an excluded frame with path_ unchanged, so its ']' closes
        // it and nothing may sit inside.
        if (isDir) stack_.push_back(Frame{id, children_.size(), path_.size(), path_.size(), dev, true});
        return true;
    }

    // Only a nonzero subvolume whose bits are all known kinds, below the root, is recorded.
    constexpr std::uint64_t Kinds = SubvolumePlain | SubvolumeSnapshot | SubvolumeReadOnly;
    if (!root && item.subvolume != 0 && (item.subvolume & ~Kinds) == 0)
        result_.tree.subvolumes.push_back(SubvolumeMark{id, static_cast<std::uint8_t>(item.subvolume)});
    // path_ starts as the root's name, which is its full path.
    if (root) {
        path_ = name;
        result_.tree.root = fs::path(name);
        result_.tree.volume.root = name;
        if (item.hasDev) result_.tree.volume.device = deviceText(item.dev);
    } else {
        // A device different from the parent's goes into extras; TreeWriter reads it back in
        // ownDevice to write dev again.
        if (item.hasDev && item.dev != parent->dev) result_.extras.devices.emplace_back(id, item.dev);
        if (path_.empty() || path_.back() != '/') path_ += '/';
        path_ += name;
    }
    // The root's frame cuts path_ to nothing when it closes.
    const std::size_t parentLength = root ? 0 : parent->pathLength;
    stack_.push_back(Frame{id, children_.size(), path_.size(), parentLength, dev, false});
    return true;
}

// Pops the innermost folder, refuses a name listed twice in it, and trims children_ and path_ back
// to the parent's.
bool Parser::closeFrame() {
    const Frame frame = stack_.back();
    stack_.pop_back();
    const std::size_t count = children_.size() - frame.childStart;
    if (frame.id != NoNode && count > 0) {
        if (count > 1) {
            // A folder lists a name once; two entries of one name would make
            // paths and the order of siblings ambiguous.
            names_.clear();
            for (std::size_t i = frame.childStart; i < children_.size(); ++i)
                names_.push_back(result_.tree.names->at(nodes_[children_[i]].nameOffset()));
            // Sorting views of this folder's names puts equal ones side by side, so one adjacent
            // pass finds a repeat.
            std::sort(names_.begin(), names_.end());
            if (std::adjacent_find(names_.begin(), names_.end()) != names_.end())
                return failHere(FileProblem::NameTwice);
        }
        // The children themselves are laid out by finalizeTree, from their parents.
    }
    // Cut back to the parent's children, which stay innermost last.
    children_.resize(frame.childStart);
    // An excluded frame never extended path_, so it has nothing to cut.
    if (!frame.excluded) path_.resize(frame.parentPathLength);
    return true;
}

// Adds the pending counts in one batch and clears them; false when a stop was requested.
bool Parser::report() {
    progress_->files.fetch_add(pendingFiles_, std::memory_order_relaxed);
    progress_->bytes.fetch_add(pendingBytes_, std::memory_order_relaxed);
    progress_->folders.fetch_add(pendingFolders_, std::memory_order_relaxed);
    pendingFiles_ = pendingBytes_ = pendingFolders_ = 0;
    return !progress_->stopRequested.load(std::memory_order_relaxed);
}

// Reads "[1,minor,{metadata},[root ...": the version, the metadata, then folders and files until
// the root's ']' closes; whatever follows is not read.
bool Parser::run() {
    int c = next();
    if (c != '[') return c < 0 ? failEnd() : failHere(FileProblem::NotScanFile);
    std::uint64_t major = 0, minor = 0;
    c = next();
    if (!parseUnsigned(c, major)) return false;
    // Only major version 1 is read; any minor is accepted.
    if (major != 1)
        return failHere(FileProblem::Version, FilePart::NoPart, major);
    c = next();
    if (c != ',') return unexpected(c, FilePart::Comma);
    if (!parseUnsigned(next(), minor)) return false;
    c = next();
    if (c != ',') return unexpected(c, FilePart::Comma);
    c = next();
    if (c != '{') return unexpected(c, FilePart::Metadata);
    if (!parseMetadata()) return false;
    c = next();
    if (c != ',') return unexpected(c, FilePart::Comma);
    c = next();
    if (c != '[') return unexpected(c, FilePart::RootArray);
    c = next();
    if (c != '{') return unexpected(c, FilePart::RootInfo);
    Item item;
    // The root is always added as a folder.
    if (!parseItem(item) || !addEntry(item, true)) return false;

    // Each step is a ']' that closes a folder, or a comma and then '[' for a folder or '{' for a
    // file. [{"name":"/"},{"name":"a"},[{"name":"b"}]] gives root, file a, folder b, then closes b
    // and the root.
    while (!stack_.empty()) {
        c = next();
        if (c == ']') {
            if (!closeFrame()) return false;
            continue;
        }
        if (c != ',') return unexpected(c, FilePart::CommaOrBracket);
        c = next();
        if (c == '[') {
            c = next();
            if (c != '{') return unexpected(c, FilePart::FolderInfo);
            if (!parseItem(item) || !addEntry(item, true)) return false;
        } else if (c == '{') {
            if (!parseItem(item) || !addEntry(item, false)) return false;
        } else {
            return unexpected(c, FilePart::BracketOrBrace);
        }
    }
    // Whatever follows the root folder is not read.
    if (progress_ && !report()) return stop(in_.offset());

    Tree& tree = result_.tree;
    tree.sizeMode = mode_;
    // Seals the node store before the tree is read by id.
    nodes_.finish();
    ExtentFigures& figures = result_.extents;
    // Entries after the last one with figures are padded as unknown, and the serial ties the
    // figures to this tree.
    if (figures.ran) {
        // Entries without figures are not known; the rest read back as written.
        const std::size_t count = nodeCount(tree);
        for (auto* v : {&figures.referenced, &figures.once, &figures.freed, &figures.compressed, &figures.shared})
            v->resize(count, 0);
        figures.unknown.resize(count, 1);
        figures.complete = true;
        figures.treeSerial = tree.serial;
    }
    // Hard links are resolved before finalizeTree lays out the tree.
    resolveHardLinks(tree, result_.extras.linkNames);
    finalizeTree(tree);
    // Counts folders without mount points and without unreadable folders that hold nothing.
    for (NodeId id = 0; id < nodeCount(tree); ++id)
        if (isFolder(tree, id) && !isMountPoint(tree, id) && !(hasReadError(tree, id) && nodeChildren(tree, id).empty()))
            ++result_.folders;
    return true;
}


ScanFileResult readFrom(Input& in, SizeMode mode, ScanProgress* progress) {
    const auto start = std::chrono::steady_clock::now();
    ScanFileResult result;
    // The same flag stops both the input's refills and the parser's progress reports.
    if (progress) in.watch(&progress->stopRequested);
    if (!in.start()) {
        result.error = in.error();
        return result;
    }
    result.compressed = in.compressed();
    // An upper bound of the entries, to reserve for: each takes at least
    // MinEntryBytes of text. Compressed text is larger than the file by a
    // factor that is only guessed; entries past the guess still fit.
    const std::uint64_t source = in.sourceSize();
    // Plain text: size / MinEntryBytes + 1, so 1300 bytes give 101; compressed text uses half the
    // file size as a guess.
    std::uint64_t estimate = in.compressed() ? source / 2 : source / MinEntryBytes + 1;
    // Capped at what physical memory holds in nodes, so a large or unknown source does not reserve
    // past RAM.
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0)
        estimate = std::min<std::uint64_t>(estimate, static_cast<std::uint64_t>(pages) *
                                                         static_cast<std::uint64_t>(pageSize) / sizeof(Node));
    Parser parser(in, mode, result, progress, static_cast<std::size_t>(estimate));
    if (!parser.run()) {
        // Nothing half-built leaves the reader: only the failure and its place.
        ScanFileResult failed;
        failed.compressed = result.compressed;
        failed.error = parser.error();
        return failed;
    }
    result.ok = true;
    result.tree.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return result;
}

// ---------------------------------------------------------------------------
// The writer: a buffered byte sink, compressed on the way out when asked.

class Output {
public:
    // Writes go to a descriptor the caller owns.
    Output(int fd, bool compress) : fd_(fd) { begin(compress); }
    // Writes are appended to `text`, which must outlive the Output.
    Output(std::string& text, bool compress) : text_(&text) { begin(compress); }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() {
        if (stream_) ZSTD_freeCStream(stream_);
    }

    // The buffer is flushed once it reaches ChunkSize; its reserve of ChunkSize + 4096 lets a
    // short piece cross that mark without reallocation.
    void put(char c) {
        buffer_.push_back(c);
        if (buffer_.size() >= ChunkSize) flush(false);
    }
    void append(std::string_view text) {
        buffer_.append(text);
        if (buffer_.size() >= ChunkSize) flush(false);
    }
    // Digits are written from the end of a 24-byte array, room for the 20 of the largest value:
    // 305 gives "305", 0 gives "0".
    void number(std::uint64_t value) {
        char digits[24];
        char* end = digits + sizeof digits;
        char* p = end;
        do {
            *--p = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        append(std::string_view(p, static_cast<std::size_t>(end - p)));
    }
    // flush(true) ends the zstd frame; false when any write or compression failed.
    bool finish() { return flush(true) && !error_; }
    bool failed() const { return static_cast<bool>(error_); }
    const Failure& error() const { return error_; }

private:
    void begin(bool compress) {
        buffer_.reserve(ChunkSize + 4096);
        if (compress) {
            stream_ = ZSTD_createCStream();
            if (!stream_) throw std::bad_alloc();
            // The checksum lets a decoder verify the text it produces.
            ZSTD_CCtx_setParameter(stream_, ZSTD_c_compressionLevel, ZSTD_CLEVEL_DEFAULT);
            ZSTD_CCtx_setParameter(stream_, ZSTD_c_checksumFlag, 1);
            packed_.reset(new char[ZSTD_CStreamOutSize()]);
        }
    }

    // Text mode appends; descriptor mode loops over partial writes and retries EINTR, and a write
    // of zero bytes fails as EIO.
    bool sink(const char* data, std::size_t size) {
        if (error_) return false;
        if (text_) {
            text_->append(data, size);
            return true;
        }
        while (size > 0) {
            const ssize_t done = ::write(fd_, data, size);
            if (done < 0 && errno == EINTR) continue;
            if (done <= 0) {
                error_ = Failure(FailureKind::ScanFileUnwritable, FileProblem::WriteFailed, done < 0 ? errno : EIO);
                return false;
            }
            data += done;
            size -= static_cast<std::size_t>(done);
        }
        return true;
    }

    // Plain output writes the buffer as it stands; compressed output passes it through the stream.
    bool flush(bool end) {
        if (error_) return false;
        if (!stream_) {
            const bool ok = sink(buffer_.data(), buffer_.size());
            buffer_.clear();
            return ok;
        }
        ZSTD_inBuffer in{buffer_.data(), buffer_.size(), 0};
        const std::size_t outSize = ZSTD_CStreamOutSize();
        for (;;) {
            ZSTD_outBuffer out{packed_.get(), outSize, 0};
            // Continue mode stops once all input is consumed; end mode loops until `left` is 0,
            // when the frame is fully written.
            const std::size_t left = ZSTD_compressStream2(stream_, &out, &in, end ? ZSTD_e_end : ZSTD_e_continue);
            if (ZSTD_isError(left)) {
                error_ = Failure(FailureKind::ScanFileUnwritable, FileProblem::CompressFailed);
                error_.detail = ZSTD_getErrorName(left);
                return false;
            }
            if (out.pos > 0 && !sink(packed_.get(), out.pos)) return false;
            if (end ? left == 0 : in.pos == in.size) break;
        }
        buffer_.clear();
        return true;
    }

    int fd_ = -1;
    std::string* text_ = nullptr;
    std::string buffer_;
    ZSTD_CStream* stream_ = nullptr;
    std::unique_ptr<char[]> packed_;
    Failure error_;
};

void appendName(Output& out, std::string_view name) {
    static const char hex[] = "0123456789abcdef";
    out.put('"');
    std::size_t plain = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x20 && c != '"' && c != '\\' && c != 0x7F) continue;
        // The plain run before this byte goes out before its escape.
        out.append(std::string_view(name).substr(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"': out.append("\\\""); break;
        case '\\': out.append("\\\\"); break;
        case '\n': out.append("\\n"); break;
        case '\r': out.append("\\r"); break;
        case '\t': out.append("\\t"); break;
        case '\b': out.append("\\b"); break;
        case '\f': out.append("\\f"); break;
        default: {
            const char escaped[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 15]};
            out.append(std::string_view(escaped, 6));
        }
        }
    }
    // Bytes from 0x80 up go out unchanged, so a name that is not UTF-8 keeps
    // every byte, as in ncdu's own files.
    out.append(std::string_view(name).substr(plain));
    out.put('"');
}

// One entry's information object, its fields in the order ncdu writes them.
void appendInfo(Output& out, const ScanFileEntry& e) {
    // Fields with zero or false values are left out; the reader's defaults for them are zero and
    // false.
    out.append("{\"name\":");
    appendName(out, e.name);
    if (e.apparent != 0) {
        out.append(",\"asize\":");
        out.number(e.apparent);
    }
    if (e.disk != 0) {
        out.append(",\"dsize\":");
        out.number(e.disk);
    }
    if (e.devKnown) {
        out.append(",\"dev\":");
        out.number(e.dev);
    }
    // Written with hlnkc true and an nlink of at least 2, which the parser's hard-link test needs.
    if (e.linked) {
        out.append(",\"ino\":");
        out.number(e.ino);
        out.append(",\"hlnkc\":true,\"nlink\":");
        out.number(std::max<std::uint32_t>(e.links, 2));
    }
    if (e.modified != 0) {
        out.append(",\"mtime\":");
        out.number(e.modified);
    }
    if (e.readError) out.append(",\"read_error\":true");
    if (e.notRegular) out.append(",\"notreg\":true");
    // A value the parser maps to OtherVolume.
    if (e.otherVolume) out.append(",\"excluded\":\"otherfs\"");
    // Keys of this program's own; ncdu and gdu skip keys they do not know.
    if (e.subvolume != 0) {
        out.append(",\"cow_subvolume\":");
        out.number(e.subvolume);
    }
    // Only the root carries this header.
    if (e.extentsHeader) {
        out.append(e.freedExact ? ",\"cow_exact\":true" : ",\"cow_exact\":false");
        out.append(e.compressedOnDisk ? ",\"cow_ondisk\":true" : ",\"cow_ondisk\":false");
    }
    // All five figures or none, matching takeExtents' rule.
    if (e.extentsKnown) {
        const std::pair<const char*, std::uint64_t> figures[] = {{",\"cow_referenced\":", e.referenced},
                                                                 {",\"cow_once\":", e.once},
                                                                 {",\"cow_freed\":", e.freed},
                                                                 {",\"cow_compressed\":", e.compressed},
                                                                 {",\"cow_shared\":", e.shared}};
        for (const auto& [key, value] : figures) {
            out.append(key);
            out.number(value);
        }
    }
    out.put('}');
}

// One linked name to write; `group` indexes groupSizes_, shared by the names of one device and
// inode.
struct LinkOut {
    NodeId id;
    std::uint64_t dev;
    std::uint64_t ino;
    std::size_t group;
};

// Writes a whole tree, depth first, as the parser reads it back: the
// metadata the tree does not carry (linked files' inodes, devices, entries
// that are not regular files) is gathered first, then every entry goes out
// with its own sizes, device and link fields.
class TreeWriter {
public:
    // Extent figures are used only when they were computed for this very tree, by serial.
    TreeWriter(const Tree& tree, ScanFileStream& out, const ScanFileWriteOptions& options)
        : tree_(tree), out_(out), count_(nodeCount(tree)) {
        if (options.extras) takeExtras(*options.extras);
        if (options.extents && options.extents->ran && options.extents->treeSerial == tree.serial)
            extents_ = options.extents;
    }

    // The root goes out first; a loop then walks the stack of open folders, writing the next child
    // of the innermost or closing it when none are left.
    bool run(Failure& error) {
        if (count_ == 0) {
            error = Failure(FailureKind::ScanFileUnwritable, FileProblem::NothingToWrite);
            return false;
        }
        writeEntry(0);
        while (!stack_.empty()) {
            Open& top = stack_.back();
            const NodeView node(tree_, top.id);
            // All children are written, so the folder's array is closed.
            if (top.next == node.children().size()) {
                out_.leaveFolder();
                stack_.pop_back();
                continue;
            }
            const NodeId child = node.children()[top.next++];
            // Id 0 and out-of-range ids are passed over, so the root is never written again.
            if (child < count_ && child != 0) writeEntry(child);
        }
        return out_.finish(error);
    }

private:
    // `next` is the index of the next child to write; dev and devKnown are the device in force
    // inside the folder.
    struct Open {
        NodeId id;
        std::size_t next;
        std::uint64_t dev;
        bool devKnown;
    };

    // Hard links: each name is written with the sizes of its file, which the
    // tree keeps under one name only; readers count the file once again.
    void takeExtras(const ScanFileExtras& extras) {
        // Only file names inside the tree are kept; the root and folders are dropped.
        std::vector<HardLinkName> names;
        for (const HardLinkName& n : extras.linkNames)
            if (n.id < count_ && n.id != 0 && !isFolder(tree_, n.id)) names.push_back(n);
        std::sort(names.begin(), names.end(), linkNameBefore);
        for (std::size_t i = 0; i < names.size(); ++i) {
            // The same name with the same device and inode is taken once.
            if (i > 0 && names[i].id == names[i - 1].id && names[i].dev == names[i - 1].dev &&
                names[i].ino == names[i - 1].ino)
                continue;
            // Each run of consecutive names with one device and inode starts a group.
            if (i == 0 || names[i].dev != names[i - 1].dev || names[i].ino != names[i - 1].ino)
                groupSizes_.emplace_back(0, 0);
            auto& sizes = groupSizes_.back();
            // A group's sizes are the largest of its names', e.g. 4096 and 0 give 4096, which each
            // name then writes.
            sizes.first = std::max(sizes.first, diskSize(tree_, names[i].id));
            sizes.second = std::max(sizes.second, apparentSize(tree_, names[i].id));
            links_.push_back(LinkOut{names[i].id, names[i].dev, names[i].ino, groupSizes_.size() - 1});
        }
        // Sorted by id so sizesOf finds a name by binary search.
        std::sort(links_.begin(), links_.end(), [](const LinkOut& a, const LinkOut& b) { return a.id < b.id; });
        devices_ = extras.devices;
        std::sort(devices_.begin(), devices_.end());
        notRegular_ = extras.notRegular;
        std::sort(notRegular_.begin(), notRegular_.end());
    }

    // The device of an entry when it has one of its own (the root, a mount
    // point, a folder the extras name); false when it shares its folder's.
    bool ownDevice(const NodeView& node, bool mount, bool folder, std::uint64_t& own) const {
        // The root takes the tree volume's device text, back to a number.
        if (node.id() == 0) return parseDevice(tree_.volume.device, own);
        // A mount point takes its volume's device.
        if (mount)
            return node.mountVolume() < tree_.volumes.size() &&
                   parseDevice(tree_.volumes[node.mountVolume()].device, own);
        if (!folder) return false;
        // A folder takes the device recorded for it in extras; pairs are sorted, so (id, 0) finds
        // the first pair for id.
        const auto it = std::lower_bound(devices_.begin(), devices_.end(), std::make_pair(node.id(), std::uint64_t(0)));
        if (it == devices_.end() || it->first != node.id()) return false;
        own = it->second;
        return true;
    }

    // The sizes written for an entry: a folder's own (beyond its children), a
    // mount point's none, a linked file's those of its file.
    const LinkOut* sizesOf(const NodeView& node, bool mount, bool folder, std::uint64_t& disk,
                           std::uint64_t& apparent) const {
        // A folder writes only what is its own: 10000 with children of 6000 and 3000 gives 1000,
        // and less than the children gives 0.
        disk = diskSize(tree_, node.id());
        apparent = apparentSize(tree_, node.id());
        if (folder) {
            std::uint64_t childDisk = 0, childApparent = 0;
            for (NodeId c : node.children()) {
                childDisk = addSaturated(childDisk, diskSize(tree_, c));
                childApparent = addSaturated(childApparent, apparentSize(tree_, c));
            }
            disk = disk > childDisk ? disk - childDisk : 0;
            apparent = apparent > childApparent ? apparent - childApparent : 0;
            return nullptr;
        }
        // A mount point writes no sizes.
        if (mount) {
            disk = apparent = 0;
            return nullptr;
        }
        // A linked file writes its group's sizes, so every name carries the file's size.
        if (links_.empty()) return nullptr;
        const auto it = std::lower_bound(links_.begin(), links_.end(), node.id(),
                                         [](const LinkOut& l, NodeId v) { return l.id < v; });
        if (it == links_.end() || it->id != node.id()) return nullptr;
        disk = groupSizes_[it->group].first;
        apparent = groupSizes_[it->group].second;
        return &*it;
    }

    // Writes one entry's information object; opens a folder's array first.
    void writeEntry(NodeId id) {
        // Works out the device in force, the sizes and the fields of one entry, writes it, and for
        // a folder opens its array and pushes it.
        const NodeView node(tree_, id);
        const bool mount = node.mountVolume() != NoVolume;
        const bool folder = node.isDir() && !mount;
        const Open* parent = stack_.empty() ? nullptr : &stack_.back();

        // The device in force starts as the parent's.
        std::uint64_t dev = parent ? parent->dev : 0;
        bool devKnown = parent && parent->devKnown;
        std::uint64_t own = 0;
        const bool ownKnown = ownDevice(node, mount, folder, own);
        // dev is written only when it differs from the known device: parent 8:1 and own 8:1 write
        // nothing, own 0:45 writes it.
        const bool writeDev = ownKnown && (!devKnown || own != dev);
        if (ownKnown) {
            dev = own;
            devKnown = true;
        }

        ScanFileEntry entry;
        const LinkOut* link = sizesOf(node, mount, folder, entry.disk, entry.apparent);
        // The root's name is its whole path; a tree built without one still
        // has its root path, and a file with an empty name could not be read.
        entry.name = id == 0 && node.name().empty() ? std::string_view(tree_.root.native()) : node.name();
        // The root with an empty name writes its full path instead.
        if (writeDev) {
            entry.devKnown = true;
            entry.dev = own;
        }
        // A linked file on another device than the one in force writes its own, since names group
        // by device and inode.
        if (link && (!devKnown || link->dev != dev)) {
            // Names group by device and inode: a linked file on another device
            // than its folder says so.
            entry.devKnown = true;
            entry.dev = link->dev;
        }
        if (link) {
            entry.linked = true;
            entry.ino = link->ino;
            entry.links = node.links();
        }
        entry.readError = node.readError();
        // Looked up in the sorted list of non-regular ids.
        entry.notRegular = !node.isDir() && std::binary_search(notRegular_.begin(), notRegular_.end(), id);
        entry.otherVolume = mount;
        // Folders write no modification time.
        if (!folder) entry.modified = node.modified();
        entry.subvolume = id == 0 ? 0 : nodeSubvolume(tree_, id);
        // The size check keeps ids past the figures' vectors from being read.
        if (extents_ && extents_->known(id) && id < extents_->once.size()) {
            entry.extentsKnown = true;
            entry.referenced = extents_->referenced[id];
            entry.once = extents_->once[id];
            entry.freed = extents_->freed[id];
            entry.compressed = extents_->compressed[id];
            entry.shared = extents_->shared[id];
        }
        if (extents_ && id == 0) {
            entry.extentsHeader = true;
            entry.freedExact = extents_->freedExact;
            entry.compressedOnDisk = extents_->compressedOnDisk;
        }
        // A folder opens its array and pushes its Open with the device in force inside it.
        if (folder) {
            out_.enterFolder(entry);
            stack_.push_back(Open{id, 0, dev, devKnown});
        } else {
            out_.file(entry);
        }
    }

    const Tree& tree_;
    ScanFileStream& out_;
    const std::size_t count_;
    std::vector<LinkOut> links_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> groupSizes_;  // disk, apparent
    std::vector<std::pair<NodeId, std::uint64_t>> devices_;
    std::vector<NodeId> notRegular_;
    std::vector<Open> stack_;
    const ExtentFigures* extents_ = nullptr;
};

// Exclusions are set before the first folder, since ScanFileStream ignores them once the header is
// out.
bool writeTree(const Tree& tree, ScanFileStream& out, const ScanFileWriteOptions& options, Failure& error) {
    out.exclusions(tree.excludePatterns, tree.excluded);
    return TreeWriter(tree, out, options).run(error);
}

}  // namespace

// Output state of one scan file: started once the header is out, depth counts open folders, ended
// once the root has closed.
struct ScanFileStream::State {
    State(int fd, bool compress, std::int64_t stamp) : out(fd, compress), timestamp(stamp) {}
    State(std::string& text, bool compress, std::int64_t stamp) : out(text, compress), timestamp(stamp) {}
    Output out;
    std::int64_t timestamp;
    std::size_t depth = 0;
    bool started = false;  // the header and the root are out
    std::vector<std::string> excludePatterns;
    std::uint64_t excluded = 0;
    bool ended = false;    // the root folder is closed: nothing may follow
};

ScanFileStream::ScanFileStream(int fd, bool compress, std::int64_t timestamp)
    : state_(std::make_unique<State>(fd, compress, timestamp)) {}
ScanFileStream::ScanFileStream(std::string& text, bool compress, std::int64_t timestamp)
    : state_(std::make_unique<State>(text, compress, timestamp)) {}
ScanFileStream::~ScanFileStream() = default;

// Ignored after the header, which is where they are written.
void ScanFileStream::exclusions(const std::vector<std::string>& patterns, std::uint64_t excluded) {
    if (state_->started) return;
    state_->excludePatterns = patterns;
    state_->excluded = excluded;
}

// The first call writes the header and opens the root; each later call opens a folder after a
// comma. Nothing is written after the root closed or after a failure.
void ScanFileStream::enterFolder(const ScanFileEntry& folder) {
    State& s = *state_;
    if (s.ended || s.out.failed()) return;
    if (!s.started) {
        const std::int64_t timestamp =
            s.timestamp >= 0 ? s.timestamp : static_cast<std::int64_t>(std::time(nullptr));
        s.out.append("[1,2,{\"progname\":\"dunmere\",\"progver\":");
        appendName(s.out, DUNMERE_VERSION);
        s.out.append(",\"timestamp\":");
        s.out.number(static_cast<std::uint64_t>(timestamp));
        // Readers that do not know these keys skip them (ncdu does).
        if (!s.excludePatterns.empty()) {
            s.out.append(",\"exclude\":[");
            for (std::size_t i = 0; i < s.excludePatterns.size(); ++i) {
                if (i) s.out.put(',');
                appendName(s.out, s.excludePatterns[i]);
            }
            s.out.append("],\"excluded\":");
            s.out.number(s.excluded);
        }
        // Closes the metadata; the root's array follows.
        s.out.append("},\n");
        s.started = true;
    } else {
        // Every later folder follows a comma and a line break.
        s.out.append(",\n");
    }
    s.out.put('[');
    appendInfo(s.out, folder);
    ++s.depth;
}

// Adds one file entry after a comma, only while a folder is open.
void ScanFileStream::file(const ScanFileEntry& entry) {
    State& s = *state_;
    // A file before the root, or after it closed, would not be a scan file.
    if (s.depth == 0 || s.out.failed()) return;
    s.out.append(",\n");
    appendInfo(s.out, entry);
}

// Closes the innermost folder; closing the root ends the stream.
void ScanFileStream::leaveFolder() {
    State& s = *state_;
    if (s.depth == 0) return;
    s.out.put(']');
    if (--s.depth == 0) s.ended = true;
}

std::size_t ScanFileStream::depth() const { return state_->depth; }

bool ScanFileStream::failed() const { return state_->out.failed(); }

// Closes any folders still open, then the outer array, then flushes; nothing written at all is a
// failure.
bool ScanFileStream::finish(Failure& error) {
    State& s = *state_;
    if (!s.started) {
        error = Failure(FailureKind::ScanFileUnwritable, FileProblem::NothingToWrite);
        return false;
    }
    while (s.depth > 0) leaveFolder();
    s.out.append("]\n");
    if (!s.out.finish()) {
        error = s.out.error();
        return false;
    }
    return true;
}

namespace {

// Decides compression for writeScanFile: only a name ending in ".zst" is compressed.
bool endsWithZst(const fs::path& path) {
    const std::string& name = path.native();
    return name.size() >= 4 && name.compare(name.size() - 4, 4, ".zst") == 0;
}

// Opens a file for reading without ever blocking on a FIFO or a device, and
// only when it is a regular file.
int openRegular(const fs::path& path, Failure& error) {
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer; O_NOCTTY keeps a terminal from
    // becoming the controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = Failure(FailureKind::ScanFileUnreadable, path.native(), errno);
        return -1;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = Failure(FailureKind::ScanFileUnreadable, FileProblem::NotRegular);
        error.path = path.native();
        ::close(fd);
        return -1;
    }
    // Cleared once the file is known to be regular, so reads behave normally.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

}  // namespace

// The descriptor stays open; the caller closes it.
ScanFileResult readScanFd(int fd, SizeMode mode, ScanProgress* progress, const ScanFileReadOptions& options) {
    Input in(fd, options);
    return readFrom(in, mode, progress);
}

// `bytes` is read in place and must stay valid during the call.
ScanFileResult readScanBytes(std::string_view bytes, SizeMode mode, ScanProgress* progress,
                             const ScanFileReadOptions& options) {
    Input in(bytes, options);
    return readFrom(in, mode, progress);
}

ScanFileResult readScanFile(const fs::path& path, SizeMode mode, ScanProgress* progress,
                            const ScanFileReadOptions& options) {
    Failure error;
    const int fd = openRegular(path, error);
    if (fd < 0) {
        ScanFileResult result;
        result.error = std::move(error);
        return result;
    }
    ScanFileResult result = readScanFd(fd, mode, progress, options);
    ::close(fd);
    // Any failure names the file asked for.
    if (result.error) result.error.path = path.native();
    return result;
}

// Returns an empty string on failure; the error itself is dropped.
std::string scanFileBytes(const Tree& tree, bool compress, const ScanFileWriteOptions& options) {
    std::string text;
    Failure error;
    ScanFileStream out(text, compress, options.timestamp);
    if (!writeTree(tree, out, options, error)) return std::string();
    return text;
}

// Writes to a descriptor the caller owns and closes.
bool writeScanFd(const Tree& tree, int fd, bool compress, Failure& error, const ScanFileWriteOptions& options) {
    ScanFileStream out(fd, compress, options.timestamp);
    return writeTree(tree, out, options, error);
}

namespace {

// Only a regular file owned by the effective user may be replaced.
FileProblem replaceProblem(const struct stat& st) {
    if (!S_ISREG(st.st_mode)) return FileProblem::TargetNotRegular;
    // The rename would hand the other user's name to a file of ours.
    if (st.st_uid != ::geteuid()) return FileProblem::TargetOtherUser;
    return FileProblem::NoProblem;
}

}  // namespace

// lstat sees a symbolic link itself, which is not a regular file and is refused; when the path
// does not exist there is nothing to report.
Failure scanFileReplaceProblem(const fs::path& path) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return {};
    const FileProblem problem = replaceProblem(st);
    if (problem == FileProblem::NoProblem) return {};
    Failure failure(FailureKind::ScanFileUnwritable, problem);
    failure.path = path.native();
    return failure;
}

bool writeScanFile(const Tree& tree, const fs::path& path, Failure& error, const ScanFileWriteOptions& options) {
    return writeScanFileWith(path, error, [&](int fd, bool compress, Failure& why) {
        return writeScanFd(tree, fd, compress, why, options);
    });
}

// The temporary file is made in the target's folder, given the old file's permissions, filled by
// `write`, synced, closed and renamed over the target; on any failure it is removed.
bool writeScanFileWith(const fs::path& path, Failure& error,
                       const std::function<bool(int fd, bool compress, Failure& error)>& write) {
    // Every failure names the file asked for, not the one made beside it.
    auto fail = [&](FileProblem problem, int code = 0) {
        error = Failure(FailureKind::ScanFileUnwritable, problem, code);
        error.path = path.native();
        return false;
    };
    struct stat st;
    // `st` is used again below for the old permissions and group.
    const bool replacing = ::lstat(path.c_str(), &st) == 0;
    if (replacing) {
        const FileProblem problem = replaceProblem(st);
        if (problem != FileProblem::NoProblem) return fail(problem);
    }
    const fs::path name = path.filename();
    // A path with no file name, such as "dir/", fails.
    if (name.empty()) return fail(FileProblem::NotAFileName);
    // The new file is made beside the old one so that the rename is atomic:
    // a reader sees either the old scan or the whole new one.
    static std::atomic<unsigned> serial{0};
    int fd = -1;
    fs::path temp;
    // Up to 100 names, each with the process id, a counter and a clock value, like
    // ".scan.json.<pid>-<n>-<stamp>.tmp".
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        temp = path;
        temp.replace_filename("." + name.native() + "." + std::to_string(::getpid()) + "-" +
                              std::to_string(serial.fetch_add(1)) + "-" + std::to_string(stamp % 1000000) + ".tmp");
        // A file that replaces another is made private until it has that
        // one's permissions, so no one can open it in between.
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, replacing ? 0600 : 0666);
        // A name already taken is retried; any other error fails at once.
        if (fd < 0 && errno != EEXIST) return fail(FileProblem::CreateBeside, errno);
    }
    // All attempts found existing names.
    if (fd < 0) return fail(FileProblem::CreateBeside);
    bool ok = true;
    if (replacing) {
        // The replaced file's permissions and group, set before any data goes
        // in. When its group cannot be taken over, the new file's group would
        // be another one: it then gets no group permissions rather than ones
        // meant for other people. Set-id bits belong to programs, not to data.
        mode_t mode = st.st_mode & 0777;
        struct stat made;
        // The group is copied only when it differs; when fchown fails the group bits are cleared.
        if (::fstat(fd, &made) == 0 && made.st_gid != st.st_gid && ::fchown(fd, static_cast<uid_t>(-1), st.st_gid) != 0)
            mode &= ~static_cast<mode_t>(0070);
        // Only the permission bits are copied, without set-id bits.
        if (::fchmod(fd, mode) != 0) {
            ok = fail(FileProblem::Permissions, errno);
        }
    }
    // Compression follows the target's name.
    if (ok && !write(fd, endsWithZst(path), error)) {
        // A writer that fails without saying why reports a write failure.
        if (!error) error = Failure(FailureKind::ScanFileUnwritable, FileProblem::WriteFailed, EIO);
        if (error.path.empty()) error.path = path.native();
        ok = false;
    }
    // Synced before the rename, so the target name points to data that is on disk.
    if (ok && ::fsync(fd) != 0) ok = fail(FileProblem::WriteFailed, errno);
    if (::close(fd) != 0 && ok) ok = fail(FileProblem::WriteFailed, errno);
    // The rename replaces the old file in one step.
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = fail(FileProblem::Replace, errno);
    // On any failure the temporary file is removed and the target is untouched.
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

// A cheap check on up to 256 bytes: zstd data passes on its magic, text must begin with '[', '1'
// and ','; "[10,..." fails because '0' follows the '1'.
bool looksLikeScanFile(const fs::path& path) {
    Failure error;
    const int fd = openRegular(path, error);
    if (fd < 0) return false;
    char head[256];
    ssize_t got;
    do {
        got = ::read(fd, head, sizeof head);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    // Fewer than four bytes cannot hold the magic and are too short to count.
    if (got < 4) return false;
    if (std::memcmp(head, ZstdMagic, 4) == 0) return true;
    const std::string_view text(head, static_cast<std::size_t>(got));
    std::size_t at = 0;
    auto skipBlanks = [&] {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\r' || text[at] == '\t')) ++at;
    };
    skipBlanks();
    if (at >= text.size() || text[at] != '[') return false;
    ++at;
    skipBlanks();
    if (at >= text.size() || text[at] != '1') return false;
    ++at;
    skipBlanks();
    return at < text.size() && text[at] == ',';
}

// Reads each hard-linked file node's device and inode from the live file system, skipping the
// root, folders, and paths that are no longer regular files with two or more links.
ScanFileExtras statLinkNames(const Tree& tree) {
    ScanFileExtras extras;
    for (NodeId id = 1; id < nodeCount(tree); ++id) {
        const NodeView node(tree, id);
        if (!node.hardLink() || node.isDir()) continue;
        struct stat st;
        const fs::path path = nodePath(tree, id);
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink < 2) continue;
        extras.linkNames.push_back(HardLinkName{static_cast<std::uint64_t>(st.st_dev),
                                                static_cast<std::uint64_t>(st.st_ino), id});
    }
    return extras;
}

}  // namespace dunmere
