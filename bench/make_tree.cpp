// make_tree DIR [ENTRIES] [SEED]
// make_tree --deep DIR LEVELS
// make_tree --comb DIR LEVELS
// Builds a reproducible synthetic folder tree for scan benchmarks: about
// ENTRIES files and folders (default 1,100,000) below DIR, which must not exist
// yet. Fan-out, depth and name lengths are modelled on a system's /usr (about
// one entry in ten a folder, names of 19 bytes on average, four in ten longer
// than 15 bytes); file sizes are spread log-uniformly from 0 to 64 MiB. Files
// are sparse (ftruncate), so the tree takes little more than its metadata.
// --deep builds a chain of LEVELS folders instead (paths far past PATH_MAX),
// each with a few files and a side folder holding files and a folder of its
// own: a second walker takes the side folders and must find its way down the
// chain to each of them, the slowest case for stealing and for a stop.
// --comb builds a chain of LEVELS folders whose every level holds eight small
// side folders (one file each): much work to take, each piece worth little.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

std::mt19937_64 rng;

std::uint64_t below(std::uint64_t n) { return n == 0 ? 0 : rng() % n; }

std::string randomName(bool isFile) {
    static const char* const syllables[] = {"ka", "lo", "mi", "ne", "ro", "su", "ti", "va", "ze", "dat", "lib",
                                            "src", "img", "doc", "test", "core", "util", "conf", "_", "-", "0",
                                            "1", "2", "x", "Q", "Re", "Ma"};
    static const char* const extensions[] = {".txt", ".so", ".h", ".py", ".png", ".json", ".gz", ".c", ".html",
                                             ".mo", ".svg", ".js", "", ".conf", ".so.6", ".md"};
    const std::uint64_t pick = below(100);
    const std::size_t length = pick < 60 ? 3 + below(12) : pick < 90 ? 15 + below(16) : 31 + below(30);
    std::string name;
    while (name.size() < length) name += syllables[below(sizeof syllables / sizeof *syllables)];
    name.resize(length);
    if (isFile) name += extensions[below(sizeof extensions / sizeof *extensions)];
    return name;
}

std::uint64_t randomSize() {
    if (below(20) == 0) return 0;
    const double exponent = std::uniform_real_distribution<double>(0.0, 26.0)(rng);  // up to 64 MiB
    return static_cast<std::uint64_t>(std::exp2(exponent));
}

std::uint64_t madeFiles = 0, madeFolders = 0;

// Creates `name` in `parent` as a file or folder, renaming on a clash.
int create(int parent, bool isFile) {
    for (;;) {
        std::string name = randomName(isFile);
        if (isFile) {
            const int fd = ::openat(parent, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0 && errno == EEXIST) continue;
            if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(randomSize())) != 0) {
                std::perror(name.c_str());
                std::exit(1);
            }
            ::close(fd);
            ++madeFiles;
            return -1;
        }
        if (::mkdirat(parent, name.c_str(), 0755) != 0) {
            if (errno == EEXIST) continue;
            std::perror(name.c_str());
            std::exit(1);
        }
        const int fd = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            std::perror(name.c_str());
            std::exit(1);
        }
        ++madeFolders;
        return fd;
    }
}

// Fills folder `fd` with `budget` entries in its subtree.
void fill(int fd, std::uint64_t budget, int depth) {
    if (budget == 0) return;
    // Files directly here: mostly a handful, sometimes a crowd.
    std::uint64_t files = below(6) == 0 ? 20 + below(200) : 1 + below(14);
    if (files > budget || depth >= 24) files = budget;
    std::uint64_t rest = budget - files;
    std::uint64_t folders = 0;
    if (rest > 0) {
        folders = 1 + below(depth < 2 ? 12 : 5);
        if (rest / folders > 100000) folders = rest / 100000 + 1;  // keep big budgets from nesting deep
        if (folders > rest) folders = rest;
    }
    for (std::uint64_t i = 0; i < files; ++i) create(fd, true);
    rest -= folders;
    // Share the rest out unevenly, as real trees are.
    std::vector<double> weights(folders);
    double total = 0;
    for (auto& w : weights) total += (w = std::exp2(std::uniform_real_distribution<double>(0.0, 4.0)(rng)));
    std::uint64_t given = 0;
    for (std::uint64_t i = 0; i < folders; ++i) {
        std::uint64_t share = i + 1 == folders ? rest - given : static_cast<std::uint64_t>(rest * weights[i] / total);
        if (given + share > rest) share = rest - given;
        given += share;
        const int child = create(fd, false);
        fill(child, share, depth + 1);
        ::close(child);
    }
}

}  // namespace

// A chain of `levels` folders below `root`, each with files and a side branch.
void deepChain(int root, std::uint64_t levels) {
    int at = ::dup(root);
    for (std::uint64_t level = 0; level < levels; ++level) {
        for (int i = 0; i < 3; ++i) create(at, true);
        const int side = create(at, false);
        for (int i = 0; i < 20; ++i) create(side, true);
        const int inner = create(side, false);
        for (int i = 0; i < 5; ++i) create(inner, true);
        ::close(inner);
        ::close(side);
        const int next = create(at, false);
        ::close(at);
        at = next;
    }
    ::close(at);
}

// A chain of `levels` folders below `root`, each with eight one-file teeth.
void comb(int root, std::uint64_t levels) {
    int at = ::dup(root);
    for (std::uint64_t level = 0; level < levels; ++level) {
        for (int i = 0; i < 8; ++i) {
            const int tooth = create(at, false);
            create(tooth, true);
            ::close(tooth);
        }
        const int next = create(at, false);
        ::close(at);
        at = next;
    }
    ::close(at);
}

int main(int argc, char** argv) {
    const bool isComb = argc == 4 && std::strcmp(argv[1], "--comb") == 0;
    const bool deep = isComb || (argc == 4 && std::strcmp(argv[1], "--deep") == 0);
    if (!deep && (argc < 2 || argc > 4)) {
        std::fprintf(stderr,
                     "usage: make_tree DIR [ENTRIES] [SEED]\n       make_tree --deep DIR LEVELS\n"
                     "       make_tree --comb DIR LEVELS\n");
        return 2;
    }
    const char* dir = deep ? argv[2] : argv[1];
    rng.seed(!deep && argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1);
    if (::mkdir(dir, 0755) != 0) {
        std::perror(dir);
        return 1;
    }
    const int root = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) {
        std::perror(dir);
        return 1;
    }
    if (isComb)
        comb(root, std::strtoull(argv[3], nullptr, 10));
    else if (deep)
        deepChain(root, std::strtoull(argv[3], nullptr, 10));
    else
        fill(root, argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1100000, 0);
    ::close(root);
    std::printf("files=%llu folders=%llu entries=%llu\n", static_cast<unsigned long long>(madeFiles),
                static_cast<unsigned long long>(madeFolders),
                static_cast<unsigned long long>(madeFiles + madeFolders));
    return 0;
}
