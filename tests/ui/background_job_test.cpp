// The window's background job, driven without a window.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <stdexcept>
#include <thread>

#include "app/background_job.h"
#include "app/failure_text.h"
#include "scan/tree_build.h"

namespace dunmere {
namespace {

namespace fs = std::filesystem;

class Job : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp rewrites the trailing XXXXXX in place, so the pattern must be a writable array.
        // A null return means no folder was made, and the test stops here.
        char pattern[] = "/tmp/dunmere-job-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fs::create_directories(root / "a" / "deep");
        std::ofstream(root / "a" / "a1") << std::string(100, 'x');
        std::ofstream(root / "a" / "deep" / "d1") << std::string(10, 'x');
        std::ofstream(root / "top.txt") << "hello";
        // The scan options point at the fixture's own empty volume list, which lives as long as
        // the fixture.
        options.volumes = &none;
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        fs::remove_all(root, ec);
    }
    // Starts the work on the fixture's job with root as the job's path, blocks until it ends and
    // takes the result. If no result comes, a default JobResult is returned, so the caller's own
    // checks fail instead of dereferencing nothing.
    JobResult run(JobKind kind, BackgroundJob::Work work) {
        EXPECT_TRUE(job.start(kind, root.string(), std::move(work)));
        job.waitUntilFinished();
        std::optional<JobResult> result = job.takeFinished();
        EXPECT_TRUE(result.has_value());
        EXPECT_FALSE(job.running());
        return result ? std::move(*result) : JobResult{};
    }

    fs::path root;
    const std::vector<VolumeInfo> none;
    ScanOptions options;
    // Declared last, so it is destroyed before root, none and options, which the tests' work
    // captures by reference.
    BackgroundJob job;
};

TEST_F(Job, OneJobAtATimeAndItsResultIsTakenOnce) {
    std::atomic<bool> release{false};
    // The work spins until release is set, so the checks below run while the job is certainly
    // still busy and has no result.
    ASSERT_TRUE(job.start(JobKind::Scan, root.string(), [&](ScanProgress& p) {
        while (!release.load()) std::this_thread::yield();
        return scanWork(root, options, p);
    }));
    EXPECT_TRUE(job.running());
    EXPECT_EQ(job.kind(), JobKind::Scan);
    // A second start while one runs is refused, and the kind reported stays Scan.
    EXPECT_FALSE(job.start(JobKind::ReadFile, "x", [](ScanProgress&) { return JobResult{}; }));
    EXPECT_FALSE(job.takeFinished().has_value());  // the work cannot have returned yet
    release = true;
    job.waitUntilFinished();
    std::optional<JobResult> result = job.takeFinished();
    ASSERT_TRUE(result.has_value());
    ASSERT_TRUE(result->tree);
    // Three files: a1, deep/d1 and top.txt.
    EXPECT_EQ(nodeFiles(*result->tree, 0), 3u);
    EXPECT_FALSE(result->stopped);
    // The result is handed over once; a second take finds nothing.
    EXPECT_FALSE(job.takeFinished().has_value());
}

TEST_F(Job, FailuresAreValuesWordedInEitherLanguage) {
    // A walk that cannot start, and work that throws: the sentence is chosen
    // when it is drawn, in the language of that moment.
    JobResult missing = run(JobKind::Scan, [&](ScanProgress& p) { return scanWork(root / "nope", options, p); });
    // A std::bad_alloc thrown by the work comes back as a failure value, and run still receives a
    // finished result.
    EXPECT_FALSE(missing.tree);
    EXPECT_EQ(missing.failure.kind, FailureKind::OpenFolder);
    EXPECT_EQ(failureText(missing.failure, 0), "Не удалось открыть папку: " + (root / "nope").string());
    EXPECT_EQ(failureText(missing.failure, 1), "Could not open folder: " + (root / "nope").string());

    // A bad_alloc is worded the same way in both languages, with no path attached.
    JobResult memory = run(JobKind::Scan, [](ScanProgress&) -> JobResult { throw std::bad_alloc(); });
    EXPECT_EQ(failureText(memory.failure, 0), "Ошибка сканирования: недостаточно памяти");
    EXPECT_EQ(failureText(memory.failure, 1), "Scan error: not enough memory");
    // For other standard exceptions the text is the path given to start (root here) followed by
    // what(), so "boom" reads as root + ": boom".
    JobResult file = run(JobKind::ReadFile, [](ScanProgress&) -> JobResult { throw std::runtime_error("boom"); });
    EXPECT_EQ(file.kind, JobKind::ReadFile);
    EXPECT_EQ(failureText(file.failure, 1), root.string() + ": boom");
    // A thrown value that is not a standard exception still ends the job with a result, but one
    // that carries neither a failure nor a tree.
    JobResult odd = run(JobKind::Scan, [](ScanProgress&) -> JobResult { throw 42; });
    EXPECT_FALSE(odd.failure);
    EXPECT_FALSE(odd.tree);

    // Memory running out on a walker thread, with walkers beside it: the walk
    // stops, every walker is joined, and the job says so; nothing ends the process.
    for (const unsigned workers : {1u, 4u}) {
        ScanHooks hooks;
        // The hook throws when the walk reaches the deep folder, once with a single walker and
        // once with four.
        hooks.beforeFolder = [](const fs::path& folder) {
            if (folder.filename() == "deep") throw std::bad_alloc();
        };
        ScanOptions starved = options;
        starved.workers = workers;
        starved.hooks = &hooks;
        JobResult walk = run(JobKind::Scan, [&](ScanProgress& p) { return scanWork(root, starved, p); });
        EXPECT_FALSE(walk.tree);
        EXPECT_EQ(walk.failure.kind, FailureKind::OutOfMemory) << walk.failure;
        EXPECT_EQ(failureText(walk.failure, 1), "Scan error: not enough memory");
    }

    const fs::path bad = root / "bad.json";
    // The seven bytes here stop inside an open array, so the reader reports the position just past
    // them, byte 7, as the early end.
    std::ofstream(bad) << "[1,2,{}";
    JobResult read = run(JobKind::ReadFile, [&](ScanProgress& p) { return readFileWork(bad, p); });
    EXPECT_FALSE(read.tree);
    EXPECT_EQ(read.failure.kind, FailureKind::ScanFileDamaged) << read.failure;
    EXPECT_EQ(failureText(read.failure, 1), bad.string() + ": byte 7: the file ends early");
    EXPECT_EQ(failureText(read.failure, 0), bad.string() + ": байт 7: файл обрывается");
}

TEST_F(Job, RescanPutsTheFolderBackOrWalksTheFolderAboveOneThatChanged) {
    JobResult first = run(JobKind::Scan, [&](ScanProgress& p) { return scanWork(root, options, p); });
    ASSERT_TRUE(first.tree);
    const Tree& old = *first.tree;
    // Finds the ids of a and a/deep in the first tree by name, so the test does not depend on
    // where the walk placed them.
    NodeId a = NoNode, deep = NoNode;
    for (NodeId c : nodeChildren(old, 0))
        if (nodeName(old, c) == "a") a = c;
    ASSERT_NE(a, NoNode);
    for (NodeId c : nodeChildren(old, a))
        if (nodeName(old, c) == "deep") deep = c;
    ASSERT_NE(deep, NoNode);

    std::ofstream(root / "a" / "deep" / "d2") << "more";
    // Writing d2 (4 bytes) into deep means the rescan of deep alone, spliced back, counts four
    // files: a1, d1, d2 and top.txt.
    JobResult same = run(JobKind::Rescan, [&](ScanProgress& p) { return rescanWork(old, deep, options, p); });
    ASSERT_TRUE(same.splice);
    EXPECT_EQ(nodePath(same.splice->tree, same.splice->at), root / "a" / "deep");
    EXPECT_EQ(nodeFiles(same.splice->tree, 0), 4u);
    EXPECT_FALSE(same.note);

    // Moving deep away and putting a symlink in its place means the path no longer holds the
    // folder that was scanned. The rescan therefore goes up to a (oldAt) and notes FolderChanged
    // with deep's path.
    fs::rename(root / "a" / "deep", root / "a" / "deep.moved");
    fs::create_directory_symlink("/usr", root / "a" / "deep");
    JobResult above = run(JobKind::Rescan, [&](ScanProgress& p) { return rescanWork(old, deep, options, p); });
    ASSERT_TRUE(above.splice);
    EXPECT_EQ(above.splice->oldAt, a);
    EXPECT_EQ(above.note.kind, FailureKind::FolderChanged);
    EXPECT_EQ(above.note.path, (root / "a" / "deep").native());
    EXPECT_EQ(nodeFiles(above.splice->tree, 0), 4u);  // /usr is not counted

    // A stop asked while the work runs: nothing is put back.
    BackgroundJob stopped;
    // A separate job keeps the fixture's job idle. The stop flag is raised before rescanWork runs,
    // so the walk ends at once with stopped set and no splice.
    stopped.start(JobKind::Rescan, "", [&](ScanProgress& p) {
        p.stopRequested = true;
        return rescanWork(old, a, options, p);
    });
    stopped.waitUntilFinished();
    std::optional<JobResult> result = stopped.takeFinished();
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->stopped);
    EXPECT_FALSE(result->splice);
}

TEST_F(Job, SwitchSortsTheOtherOrderWithoutACopyAndSaveReportsTheFileAndNeverStops) {
    JobResult first = run(JobKind::Scan, [&](ScanProgress& p) { return scanWork(root, options, p); });
    ASSERT_TRUE(first.tree);
    const Tree& shown = *first.tree;
    // A fresh scan orders by disk size; the switch below goes to apparent size.
    ASSERT_EQ(shown.sizeMode, SizeMode::Disk);

    // The worker only reads the tree on display: it hands back the order the
    // other measure gives, and no second tree.
    JobResult switched = run(JobKind::SwitchMeasure, [&](ScanProgress&) {
        return switchMeasureWork(shown, SizeMode::Apparent);
    });
    EXPECT_FALSE(switched.tree);
    ASSERT_TRUE(switched.switchOrder.has_value());
    EXPECT_EQ(switched.switchTo, SizeMode::Apparent);
    EXPECT_FALSE(switched.types) << "the sums hold both measures: none are made again";
    EXPECT_EQ(shown.sizeMode, SizeMode::Disk);

    // Switched in place with that order, the tree is the one a full switch makes.
    Tree inPlace = shown, sorted = shown;
    switchSizeMode(inPlace, SizeMode::Apparent, std::move(*switched.switchOrder));
    setSizeMode(sorted, SizeMode::Apparent);
    EXPECT_EQ(inPlace.sizeMode, SizeMode::Apparent);
    // The in-place switch keeps the tree's serial.
    EXPECT_EQ(inPlace.serial, shown.serial);
    ASSERT_EQ(nodeCount(inPlace), nodeCount(shown));
    for (NodeId id = 0; id < nodeCount(shown); ++id) {
        EXPECT_EQ(nodeName(inPlace, id), nodeName(shown, id));
        EXPECT_EQ(nodeSize(inPlace, id), apparentSize(shown, id));
        const ChildRange a = nodeChildren(inPlace, id), b = nodeChildren(sorted, id);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << nodeName(shown, id);
    }
    // The top file (5 bytes) is the smallest apparent child of the root, the top folder "a" the largest.
    ASSERT_EQ(nodeChildren(inPlace, 0).size(), 2u);
    // Children run largest first, so index 1 of two is the smaller: top.txt at 5 bytes against a
    // at 110 apparent bytes.
    EXPECT_EQ(nodeName(inPlace, nodeChildren(inPlace, 0)[1]), "top.txt");
    // And back, to the order the walk made.
    std::vector<NodeId> walked;
    // siblingOrderFor fills walked with the order the disk measure gives. Switching with it
    // restores the sizes and child order of the original walk.
    ASSERT_TRUE(siblingOrderFor(inPlace, SizeMode::Disk, walked, 2));
    switchSizeMode(inPlace, SizeMode::Disk, std::move(walked));
    for (NodeId id = 0; id < nodeCount(shown); ++id) {
        EXPECT_EQ(nodeSize(inPlace, id), nodeSize(shown, id));
        const ChildRange a = nodeChildren(inPlace, id), b = nodeChildren(shown, id);
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << nodeName(shown, id);
    }

    const fs::path file = root / "saved.json";
    JobResult saved = run(JobKind::SaveScan, [&](ScanProgress& p) {
        p.stopRequested = true;  // a save ends on its own; it cannot be half done
        return saveScanWork(shown, file, {}, true);
    });
    EXPECT_FALSE(saved.failure) << saved.failure;
    EXPECT_FALSE(saved.stopped);
    EXPECT_FALSE(saved.tree);
    // Reading the saved file back gives a tree with the same three files.
    ScanFileResult back = readScanFile(file);
    ASSERT_TRUE(back.ok) << back.error;
    EXPECT_EQ(nodeFiles(back.tree, 0), 3u);

    // The folder none does not exist, so the save cannot create its file and reports the system's
    // reason after the path.
    const fs::path nowhere = root / "none" / "x.json";
    JobResult failed = run(JobKind::SaveScan, [&](ScanProgress&) { return saveScanWork(shown, nowhere, {}, false); });
    EXPECT_EQ(failed.failure.kind, FailureKind::ScanFileUnwritable) << failed.failure;
    EXPECT_EQ(failureText(failed.failure, 1),
              nowhere.string() + ": cannot create a file beside it: No such file or directory");
    // A bad_alloc in a save is worded with the job's path, root here, in front of the memory
    // words.
    JobResult thrown = run(JobKind::SaveScan, [](ScanProgress&) -> JobResult { throw std::bad_alloc(); });
    EXPECT_EQ(failureText(thrown.failure, 0), root.string() + ": недостаточно памяти");
}

}  // namespace
}  // namespace dunmere
