// dunmere-scan [--no-preview] PATH
// Runs one scan the way the program does (live preview on unless --no-preview,
// the inventory from listVolumes passed in) and prints one summary line.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/volumes.h"
#include "scan/scanner.h"
#include "scan/tree.h"

int main(int argc, char** argv) {
    bool preview = true;
    const char* path = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-preview") == 0) {
            preview = false;
        } else if (!path) {
            path = argv[i];
        } else {
            path = nullptr;
            break;
        }
    }
    if (!path) {
        std::fprintf(stderr, "usage: dunmere-scan [--no-preview] PATH\n");
        return 2;
    }

    dunmere::ScanProgress progress;
    progress.reset();
    progress.livePreview.store(preview);
    const std::vector<dunmere::VolumeInfo> volumes = dunmere::listVolumes();
    const dunmere::Tree tree = dunmere::scan(path, progress, &volumes);
    if (!tree.error.empty()) {
        std::fprintf(stderr, "%s\n", tree.error.c_str());
        return 1;
    }
    const std::uint64_t files = tree.nodes.empty() ? 0 : tree.nodes[0].files;
    const std::uint64_t bytes = dunmere::apparentSize(tree, 0);
    const std::uint64_t disk = dunmere::diskSize(tree, 0);
    std::printf("files=%llu folders=%llu bytes=%llu disk=%llu hardlinks=%llu errors=%llu skipped=%llu mounts=%llu "
                "nodes=%llu seconds=%.3f\n",
                static_cast<unsigned long long>(files),
                static_cast<unsigned long long>(progress.folders.load()),
                static_cast<unsigned long long>(bytes), static_cast<unsigned long long>(disk),
                static_cast<unsigned long long>(tree.hardLinks), static_cast<unsigned long long>(tree.errors),
                static_cast<unsigned long long>(tree.skipped),
                static_cast<unsigned long long>(tree.separateMounts),
                static_cast<unsigned long long>(tree.nodes.size()), tree.seconds);
    return 0;
}
