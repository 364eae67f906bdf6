#include "scan/search.h"

#include <string.h>

#include <algorithm>
#include <functional>
#include <queue>
#include <utility>

namespace dunmere {

namespace {

// Folds `text` into `out` (resized to the same length); see foldCase.
void foldInto(std::string_view text, std::string& out) {
    out.resize(text.size());
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    char* o = out.data();
    const std::size_t n = text.size();
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = in[i];
        if (c >= 0x41 && c <= 0x5A) {
            o[i] = static_cast<char>(c + 0x20);
        } else if (c == 0xD0 && i + 1 < n) {
            const unsigned char d = in[i + 1];
            if (d == 0x81) {  // Ё -> ё
                o[i] = static_cast<char>(0xD1);
                o[i + 1] = static_cast<char>(0x91);
                ++i;
            } else if (d >= 0x90 && d <= 0x9F) {  // А-П -> а-п
                o[i] = static_cast<char>(0xD0);
                o[i + 1] = static_cast<char>(d + 0x20);
                ++i;
            } else if (d >= 0xA0 && d <= 0xAF) {  // Р-Я -> р-я
                o[i] = static_cast<char>(0xD1);
                o[i + 1] = static_cast<char>(d - 0x20);
                ++i;
            } else {
                o[i] = static_cast<char>(c);
            }
        } else {
            o[i] = static_cast<char>(c);
        }
    }
}

}  // namespace

std::string foldCase(std::string_view text) {
    std::string out;
    foldInto(text, out);
    return out;
}

std::vector<NodeId> largestFiles(const Tree& tree, std::size_t count) {
    std::vector<NodeId> result;
    if (count == 0 || tree.nodes.empty()) return result;
    using Pair = std::pair<std::uint64_t, NodeId>;
    std::priority_queue<Pair, std::vector<Pair>, std::greater<Pair>> heap;  // smallest on top
    for (NodeId id = 0; id < tree.nodes.size(); ++id) {
        const Node& node = tree.nodes[id];
        if (node.isDir || node.mountVolume != NoVolume) continue;
        const Pair candidate{node.size, id};
        if (heap.size() < count) {
            heap.push(candidate);
        } else if (heap.top() < candidate) {
            heap.pop();
            heap.push(candidate);
        }
    }
    result.resize(heap.size());
    for (std::size_t i = result.size(); i-- > 0;) {
        result[i] = heap.top().second;
        heap.pop();
    }
    return result;
}

std::vector<NodeId> searchNames(const Tree& tree, const std::string& query, std::size_t limit) {
    std::vector<NodeId> result;
    if (limit == 0 || query.empty()) return result;
    result.reserve(std::min<std::size_t>(limit, 64));
    const std::string needle = foldCase(query);
    std::string folded;  // reused for every name
    for (NodeId id = 0; id < tree.nodes.size(); ++id) {
        const std::string& name = tree.nodes[id].name;
        if (name.size() < needle.size()) continue;
        foldInto(name, folded);
        if (::memmem(folded.data(), folded.size(), needle.data(), needle.size()) != nullptr) {
            result.push_back(id);
            if (result.size() >= limit) break;
        }
    }
    return result;
}

}  // namespace dunmere
