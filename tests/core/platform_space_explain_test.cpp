// The used space beyond the files: deleted files held open, files under
// mount points, the reserve and the rest, on real processes and mounts.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>

#include "core/scan_test_support.h"
#include "platform/space_explain.h"
#include "platform/space_text.h"
#include "text/texts.h"
#include "scan/scanner.h"
#include "scan/tree.h"

namespace dunmere {
namespace {

using testing_support::inChild;
using testing_support::runProgram;

constexpr std::uint64_t MiB = 1024 * 1024;

// Runs a program by argument vector; its exit status, or -1.
int runStatus(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

// Writes real blocks (not a sparse file), so the size on disk is known.
bool writeData(int fd, std::uint64_t bytes) {
    const std::string chunk(1 << 16, 'x');
    for (std::uint64_t left = bytes; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
        if (::write(fd, chunk.data(), n) != static_cast<ssize_t>(n)) return false;
        left -= n;
    }
    return ::fsync(fd) == 0;
}

const DeletedOpenProcess* processOf(const DeletedOpenReport& report, pid_t pid) {
    for (const DeletedOpenProcess& p : report.processes)
        if (p.pid == pid) return &p;
    return nullptr;
}

// A child process that opens `path` (twice), tells the parent, and holds the
// file until the parent lets it go; its name has a newline and a byte that is
// not UTF-8, as any program may give itself.
class Holder {
public:
    explicit Holder(const std::string& path) {
        if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // The parent's ends: the release comes as end of file once it closes its own.
            ::close(ready_[0]);
            ::close(release_[1]);
            ::prctl(PR_SET_NAME, "hold\nme\xff", 0, 0, 0);
            const int fd = ::open(path.c_str(), O_RDONLY);
            const int again = ::dup(fd);
            char c = fd >= 0 && again >= 0 ? 'y' : 'n';
            (void)!::write(ready_[1], &c, 1);
            (void)!::read(release_[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready_[1]);
        ::close(release_[0]);
        char c = 'n';
        opened_ = ::read(ready_[0], &c, 1) == 1 && c == 'y';
    }
    ~Holder() { release(); }
    void release() {
        if (pid_ <= 0) return;
        ::close(release_[1]);
        ::close(ready_[0]);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    bool opened() const { return opened_; }

private:
    int ready_[2] = {-1, -1};
    int release_[2] = {-1, -1};
    pid_t pid_ = -1;
    bool opened_ = false;
};

class SpaceExplain : public testing_support::TempTree {};

TEST_F(SpaceExplain, DeletedFileHeldByAnotherProcessIsFoundByProcessAndGoesWithIt) {
    const std::string path = at("big.log");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::posix_fallocate(fd, 0, 100 * MiB), 0);
        ::close(fd);
    }
    // A file still named "(deleted)" that this process holds is not deleted.
    file("kept (deleted)", 4096, true);
    const int kept = ::open(at("kept (deleted)").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(kept, 0);

    Holder holder(path);
    ASSERT_TRUE(holder.opened());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    const dev_t device = deviceOf(top);
    ASSERT_NE(device, 0u);

    const DeletedOpenReport report = deletedOpenFiles("/proc", device);
    const DeletedOpenProcess* held = processOf(report, holder.pid());
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->name, "hold\nme\xff");
    ASSERT_EQ(held->files.size(), 1u) << "two descriptors, one file";
    EXPECT_EQ(held->files[0].path, path);
    EXPECT_EQ(held->bytes, 100 * MiB);
    EXPECT_GE(held->disk, 100 * MiB);
    EXPECT_GE(report.disk, held->disk);
    EXPECT_EQ(processOf(report, ::getpid()), nullptr) << "a named file is not deleted";
    for (std::size_t i = 1; i < report.processes.size(); ++i)
        EXPECT_GE(report.processes[i - 1].disk, report.processes[i].disk) << "largest first";

    // Other volumes' deleted files are not this one's.
    EXPECT_EQ(processOf(deletedOpenFiles("/proc", device + 1), holder.pid()), nullptr);

    holder.release();
    EXPECT_EQ(processOf(deletedOpenFiles("/proc", device), holder.pid()), nullptr);
    ::close(kept);
}

// A /proc with everything wrong in it: names that are no process, a process
// without descriptors, links that lead nowhere or to living files, and one
// (through the real /proc) to a deleted file under a name with a newline.
TEST_F(SpaceExplain, HostileProcTreeIsPassedOverAndNamesKeepTheirBytes) {
    const std::string path = at("victim");
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(writeData(fd, 65536));
        ::close(fd);
    }
    file("alive (deleted)", 10, true);
    Holder holder(path);
    ASSERT_TRUE(holder.opened());
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // The holder's lowest descriptors past the standard three are the file.
    std::string heldFd;
    for (int fd = 3; fd < 64 && heldFd.empty(); ++fd) {
        const std::string link = "/proc/" + std::to_string(holder.pid()) + "/fd/" + std::to_string(fd);
        char target[4096];
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target);
        if (n > 0 && std::string(target, std::size_t(n)) == path + " (deleted)") heldFd = link;
    }
    ASSERT_FALSE(heldFd.empty());

    dir("proc");
    for (const char* d : {"proc/abc", "proc/0", "proc/99999999999999999999", "proc/12", "proc/14", "proc/14/fd",
                          "proc/15", "proc/15/fd"})
        dir(d);
    file("proc/13", 0);
    ASSERT_EQ(::symlink("14", at("proc/self").c_str()), 0);
    ASSERT_EQ(::symlink((at("alive (deleted)")).c_str(), at("proc/14/fd/3").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere (deleted)", at("proc/14/fd/4").c_str()), 0);
    ASSERT_EQ(::symlink(top.c_str(), at("proc/14/fd/x").c_str()), 0);
    // The link's text is what the kernel would remember of the name, and it
    // leads (through a name the listing passes over) to the real deleted file.
    const std::string strange = "a\nname\xfe\xff";
    ASSERT_EQ(::symlink(heldFd.c_str(), at("proc/15/fd/" + strange + " (deleted)").c_str()), 0);
    ASSERT_EQ(::symlink((strange + " (deleted)").c_str(), at("proc/15/fd/7").c_str()), 0);
    // A link whose text says "deleted" and whose target is the held file:
    // readlink gives the text, stat follows the real file.
    ASSERT_EQ(::symlink(heldFd.c_str(), at("proc/15/fd/8").c_str()), 0);
    {
        const int fd = ::open(at("proc/15/comm").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_EQ(::write(fd, "x\ny\n", 4), 4);
        ::close(fd);
    }

    const DeletedOpenReport report = deletedOpenFiles(at("proc"), deviceOf(top));
    ASSERT_EQ(report.processes.size(), 1u);
    const DeletedOpenProcess& p = report.processes[0];
    EXPECT_EQ(p.pid, 15);
    EXPECT_EQ(p.name, "x\ny") << "only the kernel's closing newline goes";
    ASSERT_EQ(p.files.size(), 1u) << "fd 8's text does not end in (deleted); fd 7 is the same file";
    EXPECT_EQ(p.files[0].path, strange);
    EXPECT_EQ(p.disk, report.disk);

    SpaceExplanation e;
    e.processes = report.processes;
    // Printed for a terminal: what it would act on is escaped.
    EXPECT_NE(explainLines(e).find(" name=x\\x0ay bytes=65536 disk=65536 path=a\\x0aname\\xfe\\xff\n"),
              std::string::npos)
        << explainLines(e);

    EXPECT_TRUE(deletedOpenFiles(at("no-such-proc"), deviceOf(top)).othersMayExist);
}

TEST(SpaceExplainFigures, OverheadIsTheRestOfUsedAndNeverNegative) {
    VolumeInfo volume;
    volume.capacityKnown = true;
    volume.totalBytes = 1000;
    volume.totalFree = 400;  // used 600
    volume.freeToUser = 350;
    HiddenReport hidden;
    hidden.state = HiddenReport::State::Measured;
    hidden.disk = 50;
    DeletedOpenReport deleted;
    deleted.disk = 100;

    struct Case {
        const char* what;
        std::uint64_t files;
        bool covers;
        HiddenReport::State hiddenState;
        std::uint64_t overhead;
        const char* line;
    };
    const Case cases[] = {
        {"the rest", 400, true, HiddenReport::State::Measured, 50,
         "explain: used=600 files=400 deleted-open=100 hidden=50 reserved=50 overhead=50\n"},
        {"files beyond used (compressed or changed since)", 700, true, HiddenReport::State::Measured, 0,
         "explain: used=600 files=700 deleted-open=100 hidden=50 reserved=50 overhead=0\n"},
        {"not the whole volume", 400, false, HiddenReport::State::Measured, 0,
         "explain: used=600 files=400 deleted-open=100 hidden=50 reserved=50 overhead=unknown\n"},
        {"hidden not looked at", 400, true, HiddenReport::State::NeedsAdmin, 100,
         "explain: used=600 files=400 deleted-open=100 hidden=unknown reserved=50 overhead=100\n"},
    };
    for (const Case& c : cases) {
        hidden.state = c.hiddenState;
        const SpaceExplanation e = explainSpace(volume, c.files, c.covers, deleted, hidden);
        EXPECT_EQ(e.overhead, c.overhead) << c.what;
        EXPECT_EQ(explainLines(e), c.line) << c.what;
    }
    HiddenReport needsAdmin;
    needsAdmin.state = HiddenReport::State::NeedsAdmin;
    EXPECT_TRUE(explainSpace(volume, 1, true, deleted, needsAdmin).hiddenNeedsAdmin);

    // A capacity that could not be read explains nothing.
    const SpaceExplanation unknown = explainSpace(VolumeInfo{}, 400, true, deleted, hidden);
    EXPECT_EQ(explainLines(unknown),
              "explain: used=unknown files=400 deleted-open=100 hidden=unknown reserved=unknown overhead=unknown\n");
}

// A loop-mounted ext4 image with a 10 % reserve, a tmpfs mounted over one of
// its folders that holds files, and a deleted file held open, all in a private
// mount namespace: every figure comes out, and they add up to df's used.
TEST_F(SpaceExplain, ImageWithReserveHiddenFilesAndDeletedFileAddsUpToDf) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting an image needs root";
    const std::string image = at("fs.img"), mnt = at("mnt");
    const std::string result = inChild([&]() -> std::string {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            return "skip: no private mount namespace";
        const int img = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (img < 0 || ::ftruncate(img, 64 * MiB) != 0) return "image not made";
        ::close(img);
        if (runStatus({"mkfs.ext4", "-q", "-F", image}) != 0) return "skip: mkfs.ext4 missing or failed";
        if (runStatus({"tune2fs", "-m", "10", image}) != 0) return "skip: tune2fs missing or failed";
        if (::mkdir(mnt.c_str(), 0755) != 0) return "mount point not made";
        if (runStatus({"mount", "-o", "loop", image, mnt}) != 0) return "skip: no loop device to mount the image";

        auto make = [&](const std::string& rel, std::uint64_t bytes) {
            const int fd = ::open((mnt + "/" + rel).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
            const bool ok = fd >= 0 && writeData(fd, bytes);
            if (fd >= 0) ::close(fd);
            return ok;
        };
        if (::mkdir((mnt + "/under").c_str(), 0755) != 0 || ::mkdir((mnt + "/under/sub").c_str(), 0755) != 0 ||
            !make("under/a", 3 * MiB) || !make("under/sub/b", MiB) ||
            ::link((mnt + "/under/a").c_str(), (mnt + "/under/a2").c_str()) != 0 || !make("seen", 2 * MiB))
            return "files not made";
        if (::mount("tmpfs", (mnt + "/under").c_str(), "tmpfs", 0, "size=8m") != 0) return "skip: no tmpfs";
        if (!make("under/on-top", MiB)) return "file on the tmpfs not made";
        // Deleted while this process holds it.
        const int gone = ::open((mnt + "/gone").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (gone < 0 || !writeData(gone, 5 * MiB) || ::unlink((mnt + "/gone").c_str()) != 0) return "no deleted file";
        ::syncfs(gone);

        const std::vector<VolumeInfo> volumes = listVolumes();
        const VolumeInfo volume = volumeForPath(mnt, volumes);
        if (volume.fsType != "ext4" || volume.root != mnt) return "image volume not found: " + volume.root;
        ScanProgress progress;
        progress.reset();
        ScanOptions options;
        options.volumes = &volumes;
        const Tree tree = scan(mnt, progress, options);
        const SpaceExplanation e = explainVolume(volume, volumes, diskSize(tree, 0), true);

        std::ostringstream out;
        std::string dfUsed = runProgram({"df", "-B1", "--output=used", mnt});
        dfUsed = dfUsed.substr(dfUsed.find('\n') + 1);
        std::string tuned = runProgram({"tune2fs", "-l", image});
        const auto reserveAt = tuned.find("Reserved block count:");
        const auto bs = tuned.find("Block size:");
        struct statvfs sv {};
        ::statvfs(mnt.c_str(), &sv);
        out << "df=" << std::strtoull(dfUsed.c_str(), nullptr, 10)
            << " rblocks=" << (reserveAt == std::string::npos ? 0 : std::strtoull(tuned.c_str() + reserveAt + 21, nullptr, 10))
            << " bsize=" << (bs == std::string::npos ? 0 : std::strtoull(tuned.c_str() + bs + 11, nullptr, 10))
            << " blocks=" << sv.f_blocks << " pid=" << ::getpid() << "\n";
        out << explainLines(e);
        // Without administrator rights the hidden part is not guessed.
        if (::seteuid(65534) == 0) {
            out << "as-user=" << int(hiddenUnderMounts(volume, volumes).state) << "\n";
            if (::seteuid(0) != 0) return "could not return to root";
        }
        ::close(gone);
        return out.str();
    });
    if (result.rfind("skip: ", 0) == 0) GTEST_SKIP() << result.substr(6);

    unsigned long long df = 0, rblocks = 0, bsize = 0, blocks = 0, used = 0, files = 0, deleted = 0, hidden = 0,
                       reserved = 0, overhead = 0;
    int pid = 0, asUser = -1;
    ASSERT_EQ(std::sscanf(result.c_str(), "df=%llu rblocks=%llu bsize=%llu blocks=%llu pid=%d", &df, &rblocks, &bsize,
                          &blocks, &pid),
              5)
        << result;
    const auto line = result.find("explain: ");
    ASSERT_NE(line, std::string::npos) << result;
    ASSERT_EQ(std::sscanf(result.c_str() + line,
                          "explain: used=%llu files=%llu deleted-open=%llu hidden=%llu reserved=%llu overhead=%llu",
                          &used, &files, &deleted, &hidden, &reserved, &overhead),
              6)
        << result;
    const std::string holder = "deleted-open pid=" + std::to_string(pid) + " name=";
    const auto held = result.find(holder);
    ASSERT_NE(held, std::string::npos) << result;
    EXPECT_NE(result.find(" bytes=5242880 disk=5242880 path=" + mnt + "/gone\n", held), std::string::npos) << result;
    const auto user = result.find("as-user=");
    ASSERT_NE(user, std::string::npos) << result;
    asUser = std::atoi(result.c_str() + user + 8);

    EXPECT_EQ(used, df) << "used is df's used";
    EXPECT_EQ(deleted, 5 * MiB);
    // 3 MiB linked twice, counted once, 1 MiB, and the folders' own blocks.
    EXPECT_GE(hidden, 4 * MiB);
    EXPECT_LE(hidden, 4 * MiB + 4 * bsize);
    EXPECT_GE(files, 2 * MiB) << "the file beside the mount point";
    EXPECT_LT(files, 3 * MiB) << "the tmpfs's file is on another volume";
    // The reserve set with tune2fs, plus what ext4 keeps back for itself (at
    // most 4096 blocks).
    EXPECT_GE(reserved, rblocks * bsize);
    EXPECT_LE(reserved, rblocks * bsize + 4096 * bsize);
    EXPECT_GE(rblocks, blocks / 10 - 1);
    // What is left is the file system's own bookkeeping, not the 10 MiB above.
    EXPECT_EQ(files + deleted + hidden + overhead, used);
    EXPECT_LT(overhead, MiB);
    EXPECT_EQ(asUser, int(HiddenReport::State::NeedsAdmin));
}

SpaceExplanation sample() {
    constexpr std::uint64_t GiB = 1024ull * MiB;
    SpaceExplanation e;
    e.capacityKnown = e.coversVolume = true;
    e.used = 60 * GiB;
    e.files = 52 * GiB;
    e.deletedOpen = 5 * GiB;
    e.reserved = 5 * GiB;
    e.hiddenNeedsAdmin = true;
    e.overhead = 3 * GiB;
    e.othersMayHold = true;
    DeletedOpenProcess p;
    p.pid = 4242;
    p.name = "journal\nd";
    p.disk = p.bytes = 5 * GiB;
    e.processes.push_back(p);
    return e;
}

TEST(SpaceText, SaysWhatTheFiguresAreAndWhatToClose) {
    uiLanguage = 1;
    SpaceExplanation e = sample();
    EXPECT_EQ(notInFiles(e), 8 * 1024ull * MiB);
    EXPECT_EQ(spaceDetailsText(e),
              "Deleted but still open 5.00 GiB · Hidden under mount points needs administrator rights · "
              "Reserved 5.00 GiB · File system overhead and unexplained 3.00 GiB");
    EXPECT_EQ(deletedOpenHint(e), "closing journal d frees 5.00 GiB · other users’ programs may hold more");
    e.coversVolume = false;
    e.hiddenNeedsAdmin = false;
    e.hiddenKnown = true;
    e.hidden = 1024ull * MiB;
    EXPECT_EQ(spaceDetailsText(e),
              "Deleted but still open 5.00 GiB · Hidden under mount points 1.00 GiB · Reserved 5.00 GiB · "
              "the scan does not cover the whole volume");
    e.processes.clear();
    e.othersMayHold = false;
    EXPECT_EQ(deletedOpenHint(e), "");
}

}  // namespace
}  // namespace dunmere
