// One step of the index reader on an index, timed, in a process of its own so
// that /usr/bin/time -v gives the step's peak memory:
//
//   gufi_steps INDEX first|hundred|largest|drop [BUDGET_MIB]
//
// first    the first map: the top two levels from the tree summaries
// hundred  the first map, then `hundred` (100 sub-folders) opened two levels
//          deep and spliced in, as the window opens a folder
// largest  the 100 largest files (by disk use) of the whole index
// drop     the first map, then every top folder opened in turn with a budget
//          of BUDGET_MIB (default 1): the tree stays within it
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "scan/gufi_index.h"

using namespace dunmere;

namespace {

double since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

IndexLoad load(const std::string& index, std::string_view below, unsigned depth) {
    IndexLoadOptions options;
    options.depth = depth;
    options.threads = 4;
    IndexLoad result = loadIndexSubtree(index, below, options);
    if (!result.ok) {
        std::fprintf(stderr, "%s: cannot load\n", index.c_str());
        std::exit(1);
    }
    return result;
}

NodeId childNamed(const Tree& tree, NodeId parent, std::string_view name) {
    for (NodeId c : nodeChildren(tree, parent))
        if (nodeName(tree, c) == name) return c;
    return NoNode;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: gufi_steps INDEX first|hundred|largest|drop [BUDGET_MIB]\n");
        return 2;
    }
    const std::string index = argv[1];
    const std::string step = argv[2];
    auto start = std::chrono::steady_clock::now();
    if (step == "largest") {
        const IndexQueryResult result = largestInIndex(index, {}, IndexQueryOptions{100, SizeMode::Disk, 4});
        std::printf("largest: %.3f s, %llu databases, %zu hits, top %llu bytes\n", since(start),
                    static_cast<unsigned long long>(result.databases), result.hits.size(),
                    static_cast<unsigned long long>(result.hits.empty() ? 0 : result.hits[0].disk));
        return result.ok ? 0 : 1;
    }
    IndexLoad first = load(index, {}, 2);
    std::printf("first map: %.3f s, %llu databases, %zu nodes, %llu tree bytes\n", since(start),
                static_cast<unsigned long long>(first.databases), nodeCount(first.tree),
                static_cast<unsigned long long>(indexTreeBytes(first.tree)));
    if (step == "hundred") {
        start = std::chrono::steady_clock::now();
        const NodeId at = childNamed(first.tree, 0, "hundred");
        IndexLoad opened = load(index, "hundred", 2);
        SplicedTree spliced;
        if (at == NoNode || !spliceIndexSubtree(first.tree, at, std::move(opened.tree), spliced)) return 1;
        std::printf("hundred opened: %.3f s, %llu databases, %zu nodes after\n", since(start),
                    static_cast<unsigned long long>(opened.databases), nodeCount(spliced.tree));
    } else if (step == "drop") {
        const std::uint64_t budget = (argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 1) << 20;
        IndexRecency recency;
        Tree tree = std::move(first.tree);
        std::vector<std::string> names;
        for (NodeId c : nodeChildren(tree, 0))
            if (isFolder(tree, c)) names.emplace_back(nodeName(tree, c));
        std::uint64_t dropped = 0, most = 0;
        start = std::chrono::steady_clock::now();
        for (const std::string& name : names) {
            recency.touch(name);
            IndexLoad opened = load(index, name, 2);
            SplicedTree spliced;
            if (!spliceIndexSubtree(tree, childNamed(tree, 0, name), std::move(opened.tree), spliced)) return 1;
            const IndexBudgetFit fit = fitIndexBudget(index, tree, spliced, spliced.at, recency, budget);
            dropped += fit.dropped;
            most = std::max(most, fit.bytesAfter);
            tree = std::move(spliced.tree);
        }
        std::printf("opened %zu folders: %.3f s, %llu dropped, largest tree after a fit %llu bytes (budget %llu)\n",
                    names.size(), since(start), static_cast<unsigned long long>(dropped),
                    static_cast<unsigned long long>(most), static_cast<unsigned long long>(budget));
    }
    return 0;
}
