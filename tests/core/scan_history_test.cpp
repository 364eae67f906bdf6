// The scan history: kept scans within their bounds, an index that is always
// whole and is made again from the scans when anything is wrong with it, and
// a folder that nothing in it or in its place can turn against the user.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "core/scan_test_support.h"
#include "platform/process_limits.h"
#include "scan/history.h"
#include "scan/tree.h"
#include "scan/tree_build.h"

namespace dunmere {
namespace {

// Builds a finished tree of one folder and `files` plain files, each child added under node 0, the
// root. Judging by the checks on the kept entry, the fifth addNode argument is the disk size and
// the sixth the apparent one: with size 2000 and three files, apparent is 3*2000+4096 = 10096,
// disk is 3*(2000+4096)+4096 = 22384, and the tree has 4 entries.
Tree smallTree(const std::string& root, std::uint64_t size, int files = 3) {
    Tree tree;
    tree.root = root;
    addNode(tree, NoNode, root, true, 4096, 4096);
    for (int i = 0; i < files; ++i) {
        std::string name = "file";
        name += std::to_string(i);
        addNode(tree, 0, name, false, size + 4096, size);
    }
    finalizeTree(tree);
    return tree;
}

std::string readText(const std::string& path) {
    std::string text;
    // O_NONBLOCK keeps the open from hanging when a test has put a FIFO where a file was; any
    // failure to open yields an empty string.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return text;
    char buffer[4096];
    // Reads until end of file or the first error, so a read failure ends in a silently short text.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, std::size_t(n));
    ::close(fd);
    return text;
}

void writeText(const std::string& path, const std::string& text) {
    // O_TRUNC lets a case replace a longer index with a shorter one; the 0600 mode applies only
    // when the file is created.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // These ASSERTs end only this helper on failure, not the calling test, though the failure is
    // still recorded.
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
}

// The names in a folder, "." and ".." left out.
std::set<std::string> namesIn(const std::string& path) {
    std::set<std::string> names;
    // directory_iterator throws if the folder cannot be opened, which fails the test.
    for (const auto& e : std::filesystem::directory_iterator(path)) names.insert(e.path().filename().string());
    return names;
}

// Every test keeps its history under `top`, so nothing reaches the user's real state; the folder
// is not created here, and the first save makes it and its parents.
class History : public testing_support::TempTree {
protected:
    void SetUp() override {
        TempTree::SetUp();
        folder = top + "/state/dunmere/history";
    }
    // Uses EXPECT rather than ASSERT, so a failed save is recorded but the test goes on with
    // whatever entry the result holds.
    HistoryEntry save(const Tree& tree, std::int64_t time, const HistoryLimits& limits = {}) {
        HistorySaveOptions options;
        options.timestamp = time;
        const HistorySaveResult result = saveToHistory(folder, tree, limits, options);
        EXPECT_TRUE(result.ok) << result.error;
        return result.entry;
    }
    // Keeps the order listHistory gives, which the tests below expect to be newest first.
    std::vector<std::string> filesListed() {
        std::vector<std::string> names;
        for (const HistoryEntry& e : listHistory(folder).entries) names.push_back(e.file);
        return names;
    }
    std::string folder;
};

TEST_F(History, KeepsFinishedScansPrivatelyAndOpensThemAgain) {
    // A missing folder is an empty history.
    const HistoryListing empty = listHistory(folder);
    EXPECT_TRUE(empty.ok);
    EXPECT_TRUE(empty.entries.empty());

    const std::string oddRoot = "/data/\xff\tname\n%41";  // bytes that are no UTF-8, a tab, a newline, '%'
    const HistoryEntry first = save(smallTree("/data/a", 1000), 1000);
    const HistoryEntry second = save(smallTree(oddRoot, 2000), 2000);
    EXPECT_TRUE(isHistoryFileName(first.file));

    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // The history folder and its parent state folder are expected to be private to the owner, as
    // are the scans and the index checked next.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((top + "/state/dunmere").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    for (const std::string& name : {first.file, second.file, std::string(HistoryIndexName)}) {
        ASSERT_EQ(::stat((folder + "/" + name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    // Exactly two scans and the index: a save leaves no temporary or extra file behind.
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{first.file, second.file, HistoryIndexName}));

    const HistoryListing listing = listHistory(folder);
    ASSERT_TRUE(listing.ok);
    // An index written by the store itself reads back without a rebuild.
    EXPECT_FALSE(listing.rebuilt);
    ASSERT_EQ(listing.entries.size(), 2u);
    const HistoryEntry& newest = listing.entries[0];
    EXPECT_EQ(newest.root, oddRoot);
    EXPECT_EQ(newest.time, 2000);
    EXPECT_EQ(newest.apparent, 6000u + 4096);
    EXPECT_EQ(newest.disk, 3 * 6096u + 4096);
    EXPECT_EQ(newest.entries, 4u);
    // historyOf picks entries by root, and only the first scan was made under /data/a.
    EXPECT_EQ(historyOf(listing, "/data/a").size(), 1u);

    const ScanFileResult back = readHistoryScan(folder, newest.file, SizeMode::Apparent);
    ASSERT_TRUE(back.ok) << back.error;
    // The odd root comes back byte for byte from the scan file, not just from the index.
    EXPECT_EQ(back.tree.root.native(), oddRoot);
    EXPECT_EQ(apparentSize(back.tree, 0), newest.apparent);
    // A name reaching outside the folder and the index's own name are both refused as not being
    // kept scans, and the error path still shows what was asked for.
    for (const std::string& other : {"../" + newest.file, std::string(HistoryIndexName)}) {
        const ScanFileResult refused = readHistoryScan(folder, other);
        EXPECT_FALSE(refused.ok);
        EXPECT_EQ(refused.error.history, HistoryProblem::NotAKeptScan) << refused.error;
        EXPECT_EQ(refused.error.path, folder + "/" + other);
    }
    // Well formed but absent, so this fails as unreadable with ENOENT and not as NotAKeptScan.
    const std::string gone = "scan-0000000000000001-00000000.json.zst";
    const ScanFileResult missing = readHistoryScan(folder, gone);
    EXPECT_TRUE(missing.error.is(FailureKind::ScanFileUnreadable)) << missing.error;
    EXPECT_EQ(missing.error.systemError, ENOENT);
    EXPECT_EQ(missing.error.path, folder + "/" + gone);

    // A stopped, failed or relative scan is not kept.
    Tree stopped = smallTree("/data/a", 1);
    stopped.cancelled = true;
    Tree failed;
    failed.error = Failure(FailureKind::OpenFolder, "/no");
    const Tree relative = smallTree("data/a", 1);
    // Each refused tree with the reason expected; a cancelled scan and one that carries an error
    // are both Unfinished.
    const struct {
        const Tree* tree;
        HistoryProblem why;
    } refusals[] = {{&stopped, HistoryProblem::Unfinished},
                    {&failed, HistoryProblem::Unfinished},
                    {&relative, HistoryProblem::NoAbsoluteRoot}};
    for (const auto& r : refusals) {
        const HistorySaveResult result = saveToHistory(folder, *r.tree, {});
        EXPECT_FALSE(result.ok);
        EXPECT_TRUE(result.error.is(FailureKind::HistoryNotKept)) << result.error;
        EXPECT_EQ(result.error.history, r.why) << result.error;
    }
    // The refused saves leave the two kept scans as they were.
    EXPECT_EQ(listHistory(folder).entries.size(), 2u);
}

TEST_F(History, TheOldestGoFirstPerFolderAndByTotalSize) {
    HistoryLimits limits;
    limits.perFolder = 2;
    std::vector<HistoryEntry> a;
    // Four scans of /a, stamped 100 to 103; with two allowed per folder, a[0] and a[1] are pruned.
    for (int i = 0; i < 4; ++i) a.push_back(save(smallTree("/a", 100), 100 + i, limits));
    const HistoryEntry b = save(smallTree("/b", 100), 50, limits);  // older than all, but alone in its folder
    // b, stamped 50, survives the per-folder limit because it is the only scan of /b, and it lists
    // last as the oldest.
    EXPECT_EQ(filesListed(), (std::vector<std::string>{a[3].file, a[2].file, b.file}));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{a[3].file, a[2].file, b.file, HistoryIndexName}));

    // The total: room for two and a half scans (of about the same size), so
    // the oldest go, whatever their folder.
    limits.perFolder = 10;
    // With room for 2.5 scans, saving c would leave c, a[3], a[2] and b; the two oldest overall, b
    // (50) and a[2] (102), go, leaving c and a[3].
    limits.totalBytes = a[3].fileBytes * 5 / 2;
    const HistoryEntry c = save(smallTree("/a", 100), 200, limits);
    EXPECT_EQ(filesListed(), (std::vector<std::string>{c.file, a[3].file}));

    // A scan larger than the whole limit is not kept, and nothing else goes for it.
    limits.totalBytes = c.fileBytes * 3;
    HistorySaveOptions options;
    options.timestamp = 300;
    // 2000 files make the scan far larger than three times c, so the save is refused before
    // anything is pruned.
    const HistorySaveResult big = saveToHistory(folder, smallTree("/a", 100, 2000), limits, options);
    EXPECT_FALSE(big.ok);
    EXPECT_EQ(big.error.history, HistoryProblem::TooLarge) << big.error;
    EXPECT_EQ(filesListed(), (std::vector<std::string>{c.file, a[3].file}));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{c.file, a[3].file, HistoryIndexName}));
}

// Scans kept while the clock was ahead must not make the new scan look the
// oldest: it would be pruned by its own save, every time, until the clock
// caught up.
TEST_F(History, ScansStampedInTheFutureNeverPushOutTheNewOne) {
    HistoryLimits limits;
    limits.perFolder = 2;
    // About ten years past the current clock.
    const std::int64_t ahead = std::int64_t(std::time(nullptr)) + 10 * 365 * 24 * 3600;
    const HistoryEntry f1 = save(smallTree("/a", 100), ahead, limits);
    const HistoryEntry f2 = save(smallTree("/a", 100), ahead + 60, limits);
    // These two saves pass -1 rather than a fixed stamp, and the test expects them to rank as
    // newer than f1 and f2 despite those scans' larger stamps.
    const HistoryEntry now1 = save(smallTree("/a", 100), -1, limits);
    const HistoryEntry now2 = save(smallTree("/a", 100), -1, limits);
    // Only the two new scans remain; both future-stamped scans of /a were pruned in their place.
    EXPECT_EQ(filesListed(), (std::vector<std::string>{now2.file, now1.file}));
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{now2.file, now1.file, HistoryIndexName}));
    (void)f1;
    (void)f2;

    // Past the size limit too, the new scan is the one that stays.
    limits.perFolder = 10;
    // Another future-stamped scan, this time of /b, so only the size limit can put it against the
    // new one.
    save(smallTree("/b", 100), ahead, limits);
    // Room for one and a half scans: only one of those present can stay, and it must be the one
    // just saved.
    limits.totalBytes = now2.fileBytes + now2.fileBytes / 2;
    const HistoryEntry last = save(smallTree("/c", 100), -1, limits);
    EXPECT_EQ(filesListed(), std::vector<std::string>{last.file});
}

// An index made by something else, listing a hundred thousand scans that
// are not there: the listing is repaired with a bounded number of notes, and
// a folder's list of scans never grows past what the store could keep.
TEST_F(History, AHugeIndexOfMissingScansIsRepairedWithBoundedNotes) {
    const HistoryEntry kept = save(smallTree("/a", 10), 10);
    // The index written by the save, cut just before its final "end" line so fake lines can be
    // added.
    std::string index = readText(folder + "/" + HistoryIndexName);
    const std::size_t end = index.rfind("end\t");
    ASSERT_NE(end, std::string::npos);
    std::string lines = index.substr(0, end);
    char name[64];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(name, sizeof name, "scan-%016x-%08x.json.zst", unsigned(i + 1), unsigned(i));
        // Each fake line names a well-formed scan file that does not exist, with root /a.
        lines += std::string(name) + "\t20\t1\t1\t1\t1\t/a\n";
    }
    // The end count of 100001 matches the one real entry plus the fakes, so only the missing files
    // are wrong.
    writeText(folder + "/" + HistoryIndexName, lines + "end\t100001\n");
    const HistoryListing listing = listHistory(folder);
    ASSERT_TRUE(listing.ok);
    EXPECT_EQ(filesListed(), std::vector<std::string>{kept.file});
    // A hundred thousand missing scans yield at most 100 problems, but at least one.
    EXPECT_LE(listing.problems.size(), 100u);
    EXPECT_FALSE(listing.problems.empty());

    HistoryListing many;
    // 5000 copies of one entry stand in for an index that lists far more scans of one folder than
    // the store keeps.
    many.entries.assign(5000, kept);
    // The list for one root is capped at MaxKeptPerFolder; a third argument caps it lower still.
    EXPECT_EQ(historyOf(many, "/a").size(), MaxKeptPerFolder);
    EXPECT_EQ(historyOf(many, "/a", 3).size(), 3u);
    EXPECT_TRUE(historyOf(many, "/b").empty());
}

TEST_F(History, ADamagedIndexIsMadeAgainFromTheScans) {
    const HistoryEntry one = save(smallTree("/a", 10), 10);
    const HistoryEntry two = save(smallTree("/b", 20), 20);
    const std::string index = folder + "/" + HistoryIndexName;
    const std::string good = readText(index);
    const std::string line = good.substr(good.find('\n') + 1, good.find("\nend") - good.find('\n'));
    using P = HistoryProblem;
    const struct {
        const char* what;
        std::string text;
        P why;
        std::uint64_t line;  // the line blamed; 0: the whole file
    } cases[] = {
        {"empty", "", P::IndexEmpty, 0},
        {"cut short", good.substr(0, good.size() - 3), P::IndexUnendedLine, 0},
        {"no end line", good.substr(0, good.find("end\t")), P::IndexCutShort, 0},
        {"text after the end", good + line, P::IndexTextAfterEnd, 5},
        {"unknown header", "dunmere-history 9\n" + line + "end\t1\n", P::IndexUnknownHeader, 0},
        {"count that disagrees", "dunmere-history 1\n" + line + "end\t5\n", P::IndexCountMismatch, 4},
        {"number past 64 bits",
         "dunmere-history 1\n" + one.file + "\t10\t99999999999999999999999\t1\t1\t1\t/a\nend\t1\n", P::IndexBadEntry, 2},
        {"slash in a file name", "dunmere-history 1\n../" + one.file + "\t10\t1\t1\t1\t1\t/a\nend\t1\n", P::IndexBadEntry, 2},
        {"a name of another file", "dunmere-history 1\n../x\t10\t1\t1\t1\t1\t/a\nend\t1\n", P::IndexBadEntry, 2},
        {"a file listed twice", "dunmere-history 1\n" + line + line + "end\t2\n", P::IndexFileTwice, 4},
        {"a relative root", "dunmere-history 1\n" + one.file + "\t10\t1\t1\t1\t1\ta\nend\t1\n", P::IndexBadEntry, 2},
        {"a bad escape", "dunmere-history 1\n" + one.file + "\t10\t1\t1\t1\t1\t/a%G\nend\t1\n", P::IndexBadEntry, 2},
        {"binary", std::string("\0\xff\n\n\t", 5), P::IndexUnknownHeader, 0},
    };
    // Each damage is repaired with exactly one problem, the listing matches the two scans, the
    // index is written back identical to the good one, and a second listing then needs no rebuild.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeText(index, c.text);
        const HistoryListing listing = listHistory(folder);
        ASSERT_TRUE(listing.ok);
        EXPECT_TRUE(listing.rebuilt);
        ASSERT_EQ(listing.problems.size(), 1u);
        EXPECT_TRUE(listing.problems[0].is(FailureKind::HistoryRepaired)) << listing.problems[0];
        EXPECT_EQ(listing.problems[0].history, c.why) << listing.problems[0];
        EXPECT_EQ(listing.problems[0].figure, c.line) << listing.problems[0];
        ASSERT_EQ(listing.entries.size(), 2u);
        EXPECT_EQ(listing.entries[0].file, two.file);
        EXPECT_EQ(listing.entries[1].root, "/a");
        EXPECT_EQ(listing.entries[1].disk, one.disk);
        EXPECT_EQ(listing.entries[1].fileBytes, one.fileBytes);
        EXPECT_EQ(readText(index), good);  // written back whole
        EXPECT_FALSE(listHistory(folder).rebuilt);
    }
    // An index that lists a scan that is gone loses the entry, with a message.
    ASSERT_EQ(::unlink((folder + "/" + one.file).c_str()), 0);
    const HistoryListing after = listHistory(folder);
    ASSERT_EQ(after.entries.size(), 1u);
    ASSERT_EQ(after.problems.size(), 1u);
    EXPECT_EQ(after.problems[0].history, HistoryProblem::ScanGone) << after.problems[0];
    EXPECT_EQ(after.problems[0].path, one.file);
    // No index at all, and a FIFO or a folder in its place: made again, nothing waits.
    const struct {
        std::string kind;
        HistoryProblem why;
    } kinds[] = {{"missing", P::IndexMissing},
                 {"fifo", P::IndexNotRegular},
                 {"folder", P::IndexNotRegular},
                 {"link", P::IndexUnopenable}};
    // Each kind is placed where the index was; removeAt clears whatever the previous case left, be
    // it file, FIFO, folder or link.
    for (const auto& k : kinds) {
        SCOPED_TRACE(k.kind);
        testing_support::removeAt(AT_FDCWD, index.c_str());
        if (k.kind == "fifo") {
            ASSERT_EQ(::mkfifo(index.c_str(), 0600), 0);
        }
        if (k.kind == "folder") {
            ASSERT_EQ(::mkdir(index.c_str(), 0700), 0);
        }
        if (k.kind == "link") {
            // A link pointing at a real scan is still reported as unopenable.
            ASSERT_EQ(::symlink((folder + "/" + two.file).c_str(), index.c_str()), 0);
        }
        const HistoryListing listing = listHistory(folder);
        // One entry, because one.file was deleted above.
        ASSERT_EQ(listing.entries.size(), 1u);
        EXPECT_TRUE(listing.rebuilt);
        ASSERT_FALSE(listing.problems.empty());
        EXPECT_EQ(listing.problems[0].history, k.why) << listing.problems[0];
    }
}

TEST_F(History, NothingInTheFolderMakesItDeleteAnythingButItsOwnScans) {
    const HistoryEntry kept = save(smallTree("/a", 10), 10);
    // Outside the folder: a file the index will name, and one a link points at.
    file("victim", 100, true);
    file("x", 100, true);
    const std::string fake = "scan-00000000000000aa-00000000.json.zst";
    // A link named like a kept scan, pointing at a file outside the folder.
    ASSERT_EQ(::symlink(at("victim").c_str(), (folder + "/" + fake).c_str()), 0);
    const std::string fakeDir = "scan-00000000000000bb-00000000.json.zst";
    ASSERT_EQ(::mkdir((folder + "/" + fakeDir).c_str(), 0700), 0);
    const std::string fakeFifo = "scan-00000000000000cc-00000000.json.zst";
    ASSERT_EQ(::mkfifo((folder + "/" + fakeFifo).c_str(), 0600), 0);
    // A damaged scan with the store's own name: skipped with a message, not opened half-built.
    const std::string junk = "scan-0000000000000001-00000000.json.zst";
    // A scan file cut off partway, with the store's name pattern.
    writeText(folder + "/" + junk, "[1,2,{\"progname\":\"x\"},[{\"name\":\"/a\"},");
    // The index names a file one level up, one two levels up and the fake link, so pruning by this
    // index alone would reach outside the folder.
    writeText(folder + "/" + HistoryIndexName,
              "dunmere-history 1\n../x\t1\t1\t1\t1\t1\t/a\n../../victim\t1\t1\t1\t1\t1\t/a\n" + fake +
                  "\t1\t1\t1\t1\t1\t/a\nend\t3\n");

    HistoryLimits limits;
    // With one scan allowed per folder, saving a second /a scan must prune something, and only
    // kept.file is a real scan of /a.
    limits.perFolder = 1;
    HistorySaveOptions options;
    options.timestamp = 20;
    const HistorySaveResult result = saveToHistory(folder, smallTree("/a", 20), limits, options);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.pruned, std::vector<std::string>{kept.file});
    // The damaged index first, then the scan that does not read, by name and byte.
    ASSERT_EQ(result.problems.size(), 2u);
    EXPECT_EQ(result.problems[0].history, HistoryProblem::IndexBadEntry) << result.problems[0];
    EXPECT_EQ(result.problems[1].history, HistoryProblem::ScanDamaged) << result.problems[1];
    EXPECT_EQ(result.problems[1].path, junk);
    // The damaged scan is located by the byte offset where reading failed, which is past the
    // start.
    EXPECT_GT(result.problems[1].offset, 0u);
    EXPECT_EQ(readText(at("victim")).size(), 100u);
    EXPECT_EQ(readText(at("x")).size(), 100u);
    // The link, folder, FIFO and junk remain untouched; only the pruned scan left the folder.
    EXPECT_EQ(namesIn(folder),
              (std::set<std::string>{result.entry.file, fake, fakeDir, fakeFifo, junk, HistoryIndexName}));
    EXPECT_EQ(filesListed(), std::vector<std::string>{result.entry.file});
}

TEST_F(History, AFolderThatIsALinkOrAFifoIsRefusedWithoutWaiting) {
    dir("real");
    // Parents are made by hand so that the last part, the history folder, is the one replaced by a
    // link or a FIFO.
    ASSERT_EQ(::mkdir((top + "/state").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((top + "/state/dunmere").c_str(), 0700), 0);
    const auto refused = [&](const Failure& error) {
        EXPECT_TRUE(error.is(FailureKind::HistoryUnusable)) << error;
        EXPECT_EQ(error.history, HistoryProblem::LinkInPlace) << error;
        EXPECT_EQ(error.path, folder);
    };
    // The history folder is a link to a real, empty folder.
    ASSERT_EQ(::symlink(at("real").c_str(), folder.c_str()), 0);
    const HistorySaveResult saved = saveToHistory(folder, smallTree("/a", 1), {});
    EXPECT_FALSE(saved.ok);
    refused(saved.error);
    const HistoryListing listed = listHistory(folder);
    EXPECT_FALSE(listed.ok);
    refused(listed.error);
    // Neither save nor list wrote anything through the link.
    EXPECT_TRUE(namesIn(at("real")).empty());
    ASSERT_EQ(::unlink(folder.c_str()), 0);

    // A FIFO in the folder's place must fail every call without blocking on an open; the read
    // reports it as LinkInPlace too.
    ASSERT_EQ(::mkfifo(folder.c_str(), 0600), 0);
    EXPECT_FALSE(saveToHistory(folder, smallTree("/a", 1), {}).ok);
    EXPECT_FALSE(listHistory(folder).ok);
    const ScanFileResult read = readHistoryScan(folder, "scan-0000000000000001-00000000.json.zst");
    EXPECT_FALSE(read.ok);
    refused(read.error);
}

TEST_F(History, AFullDiskLosesNothing) {
    const HistoryEntry kept = save(smallTree("/a", 10), 10);
    const std::string index = readText(folder + "/" + HistoryIndexName);
    // A file-size limit in a child stands in for a full disk: every write
    // past a few bytes fails as it would there. The programs ignore the
    // signal such a write raises, as here, or the limit would kill them.
    const std::string outcome = testing_support::inChild([&] {
        ignoreFileSizeSignal();
        // 16 bytes, far less than a scan of 50 files of 5000 bytes needs.
        const struct rlimit limit{16, 16};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        HistorySaveOptions options;
        options.timestamp = 20;
        const HistorySaveResult result = saveToHistory(folder, smallTree("/b", 5000, 50), {}, options);
        if (result.ok) return std::string("kept");
        // Any outcome besides WriteFailed with EFBIG is printed whole, so a mismatch shows what
        // happened.
        return result.error.history == HistoryProblem::WriteFailed && result.error.systemError == EFBIG
                   ? std::string("refused: too big to write")
                   : "refused otherwise: " + testing::PrintToString(result.error);
    });
    EXPECT_EQ(outcome, "refused: too big to write");
    // The failed save leaves the index byte for byte as it was, with no partial scan or temporary
    // file left behind.
    EXPECT_EQ(readText(folder + "/" + HistoryIndexName), index);
    EXPECT_EQ(namesIn(folder), (std::set<std::string>{kept.file, HistoryIndexName}));
    EXPECT_EQ(filesListed(), std::vector<std::string>{kept.file});
}

}  // namespace
}  // namespace dunmere
