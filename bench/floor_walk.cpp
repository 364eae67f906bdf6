// floor_walk [-j N] PATH
// The least a walk of PATH can cost on this machine: every folder read with
// getdents64, every entry that is not a folder examined with fstatat, totals
// kept and nothing else; N threads (default 2) share the folders through
// queues of their own, each taking its newest folder and, when it has none,
// another's oldest. No tree, no names kept, no preview. The scan's budget is
// a multiple of this figure, measured on the same tree in the same run.
// Prints: entries, bytes on disk, seconds.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

struct LinuxDirent {
    std::uint64_t ino;
    std::int64_t off;
    unsigned short reclen;
    unsigned char type;
    char name[1];
};

// A folder's descriptor, closed when the last of its subfolders has been opened.
struct Folder {
    int fd;
    explicit Folder(int f) : fd(f) {}
    ~Folder() {
        if (fd >= 0) ::close(fd);
    }
};

// A folder waiting: its parent's descriptor and its name (the root: a path).
struct Item {
    std::shared_ptr<Folder> parent;
    std::string name;
};

struct Queue {
    std::mutex mutex;
    std::deque<Item> paths;
};

std::vector<std::unique_ptr<Queue>> queues;
std::atomic<std::uint64_t> outstanding{0};
std::atomic<std::uint64_t> entries{0};
std::atomic<std::uint64_t> bytes{0};

bool take(std::size_t self, Item& out) {
    for (;;) {
        {
            Queue& own = *queues[self];
            std::lock_guard<std::mutex> lock(own.mutex);
            if (!own.paths.empty()) {
                out = std::move(own.paths.back());
                own.paths.pop_back();
                return true;
            }
        }
        for (std::size_t k = 1; k < queues.size(); ++k) {
            Queue& other = *queues[(self + k) % queues.size()];
            std::lock_guard<std::mutex> lock(other.mutex);
            if (!other.paths.empty()) {
                out = std::move(other.paths.front());
                other.paths.pop_front();
                return true;
            }
        }
        if (outstanding.load() == 0) return false;
        std::this_thread::yield();
    }
}

void walk(std::size_t self) {
    std::vector<char> buffer(256 * 1024);
    Item item;
    std::uint64_t myEntries = 0, myBytes = 0;
    while (take(self, item)) {
        const int fd = ::openat(item.parent ? item.parent->fd : AT_FDCWD, item.name.c_str(),
                                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        item = Item{};
        if (fd >= 0) {
            auto folder = std::make_shared<Folder>(fd);
            for (;;) {
                const long got = ::syscall(SYS_getdents64, fd, buffer.data(), buffer.size());
                if (got <= 0) break;
                for (long at = 0; at < got;) {
                    const auto* e = reinterpret_cast<const LinuxDirent*>(buffer.data() + at);
                    at += e->reclen;
                    if (e->name[0] == '.' && (e->name[1] == 0 || (e->name[1] == '.' && e->name[2] == 0))) continue;
                    ++myEntries;
                    if (e->type == DT_DIR) {
                        outstanding.fetch_add(1);
                        std::lock_guard<std::mutex> lock(queues[self]->mutex);
                        queues[self]->paths.push_back(Item{folder, e->name});
                        continue;
                    }
                    struct stat st;
                    if (::fstatat(fd, e->name, &st, AT_SYMLINK_NOFOLLOW) == 0) myBytes += std::uint64_t(st.st_blocks) * 512;
                }
            }
        }
        outstanding.fetch_sub(1);
    }
    entries.fetch_add(myEntries);
    bytes.fetch_add(myBytes);
}

}  // namespace

int main(int argc, char** argv) {
    unsigned threads = 2;
    const char* root = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-j") == 0 && i + 1 < argc) {
            threads = static_cast<unsigned>(std::strtoul(argv[++i], nullptr, 10));
        } else if (!root) {
            root = argv[i];
        } else {
            root = nullptr;
            break;
        }
    }
    if (!root || threads == 0 || threads > 64) {
        std::fprintf(stderr, "usage: floor_walk [-j N] PATH\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < threads; ++i) queues.push_back(std::make_unique<Queue>());
    outstanding = 1;
    queues[0]->paths.push_back(Item{nullptr, root});
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back(walk, i);
    walk(0);
    for (std::thread& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu entries\t%llu bytes\t%.3f s\n", static_cast<unsigned long long>(entries.load()),
                static_cast<unsigned long long>(bytes.load()), seconds);
    return 0;
}
