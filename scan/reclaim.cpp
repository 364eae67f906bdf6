/*
 * Marks parts of a scanned tree that can be reclaimed, by a rule table compiled in, and sums their
 * sizes by kind. Rules by path are expanded with the user's places and followed down from the
 * root; rules by name are matched in one pass over every folder's children. The candidates are
 * sorted by node, one per node is kept, and those above a repository, the home folder or the
 * user's folders are dropped, as are name hits under system folders and places nested in another
 * marked place. The resulting items are in node order, which reclaimItemOf's binary search and the
 * sums that build on it rely on.
 */
#include "scan/reclaim.h"

#include <pwd.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace dunmere {

namespace {

constexpr ReclaimRule rules[] = {
#include "scan/reclaim_rules.inc"
};
// Rule indices are kept as std::uint16_t in NameProbe, Candidate and the items, so the table must
// stay below that range.
constexpr std::size_t RuleCount = sizeof(rules) / sizeof(rules[0]);
static_assert(RuleCount < 0xFFFF);

// Colours apart from each other and from the neutral grey of what stays; each
// with 3:1 against its theme's background.
constexpr ReclaimKindInfo kinds[ReclaimKindCount] = {
    {"cache", "Cache", "Кеш", 0x1063af00, 0x6bacf200},
    {"build-output", "Build output", "Результаты сборки", 0xd3682900, 0xf0a04000},
    {"package-cache", "Package cache", "Кеш пакетов", 0x288a5600, 0x17af6e00},
    {"log", "Log", "Журналы", 0x8d378500, 0xc88ae000},
    {"trash", "Trash", "Корзина", 0xc0392b00, 0xf26c6100},
    {"crash-dump", "Crash dump", "Аварийные дампы", 0x85571d00, 0xe4c59700},
    {"old-download", "Old download", "Старые загрузки", 0x00869600, 0x50d4dd00},
};

// Folders whose contents packages install: a folder named like a project's
// output there (a __pycache__ under /usr/lib/python3) belongs to a package,
// not to the user. Rules by path still apply (/var/lib/systemd/coredump).
constexpr const char* systemFolders[] = {"/usr", "/opt", "/snap", "/var/lib", "/etc", "/boot", "/lib", "/lib64",
                                         "/bin", "/sbin", "/nix", "/gnu"};

// The user's own folders below home: never marked, and nothing above them.
constexpr const char* userFolders[] = {"Desktop", "Documents", "Downloads", "Music",
                                       "Pictures", "Public", "Templates", "Videos"};

// Empty and "." components are dropped, so "/home//u/./x" gives "home", "u", "x"; ".." is kept as
// it stands.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view part = path.substr(at, end - at);
        if (!part.empty() && part != ".") parts.push_back(part);
        at = end + 1;
    }
    return parts;
}

// Calls `f` with each '|'-separated alternative of `list`.
template <class F>
void forEachAlternative(std::string_view list, F&& f) {
    std::size_t at = 0;
    // The test is `<=` so an empty list or a trailing '|' still yields one empty alternative: "a|"
    // calls `f` with "a" and then "".
    while (at <= list.size()) {
        std::size_t end = list.find('|', at);
        if (end == std::string_view::npos) end = list.size();
        f(list.substr(at, end - at));
        at = end + 1;
    }
}

std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    // Searching resumes after the inserted text, so a replacement that contains `from` is not
    // replaced again.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// A rule's path with the places put in; empty when a place it needs is unknown.
std::string expandPath(std::string_view where, const ReclaimPlaces& places) {
    // A base that is not absolute gives an empty path, and the rule is then skipped. With home
    // "/home/u", "~/.cache/x" becomes "/home/u/.cache/x".
    const auto from = [&](std::string_view prefix, const std::string& base) -> std::string {
        if (base.empty() || base.front() != '/') return {};
        return base + std::string(where.substr(prefix.size()));
    };
    if (where.starts_with("~/")) return from("~", places.home);
    if (where.starts_with("$XDG_CACHE_HOME/")) return from("$XDG_CACHE_HOME", places.cacheHome);
    if (where.starts_with("$XDG_DATA_HOME/")) return from("$XDG_DATA_HOME", places.dataHome);
    // Absolute rule paths are put under systemRoot: with systemRoot "/mnt", "/var/log" becomes
    // "/mnt/var/log".
    if (where.starts_with("/")) return places.systemRoot + std::string(where);
    return {};
}

bool componentMatches(std::string_view pattern, std::string_view name) { return pattern == "*" || pattern == name; }

// The tree's root as absolute path components.
std::vector<std::string> rootComponents(const Tree& tree) {
    std::error_code ec;
    std::filesystem::path root = tree.root;
    // When the current folder cannot be read, a relative root stays relative and is split as it
    // is.
    if (root.is_relative()) {
        const std::filesystem::path here = std::filesystem::current_path(ec);
        if (!ec) root = here / root;
    }
    // Resolves "." and ".." by text alone, without looking at the file system.
    root = root.lexically_normal();
    std::vector<std::string> out;
    for (const std::string_view part : splitPath(root.native())) out.emplace_back(part);
    return out;
}

NodeId childNamed(const Tree& tree, NodeId folder, std::string_view name) {
    // A linear search that returns the first child with that name.
    for (const NodeId child : nodeChildren(tree, folder))
        if (nodeName(tree, child) == name) return child;
    return NoNode;
}

// Every node whose absolute path matches `pattern` (components, '*' for any one).
// A pattern that names a folder above the root gives the root when `above`.
template <class F>
void forEachPathMatch(const Tree& tree, const std::vector<std::string>& rootParts,
                      const std::vector<std::string_view>& pattern, bool above, F&& found) {
    const std::size_t depth = rootParts.size();
    // First the pattern is compared with the root's own components, as far as both go.
    const std::size_t common = std::min(depth, pattern.size());
    for (std::size_t i = 0; i < common; ++i)
        if (!componentMatches(pattern[i], rootParts[i])) return;
    if (pattern.size() <= depth) {
        // A pattern ending exactly at the root gives the root; one ending above it gives the root
        // only when `above`. With root /home/u/.cache/pip and pattern /home/u/.cache, 3 <= 4, so
        // the root is found only when `above`.
        if (pattern.size() == depth || above) found(NodeId(0));
        return;
    }
    // Down the tree from the root, one component at a time.
    std::vector<std::pair<NodeId, std::size_t>> stack{{0, depth}};
    while (!stack.empty()) {
        const NodeId folder = stack.back().first;
        const std::size_t at = stack.back().second;  // not a structured binding: lambdas below take it
        stack.pop_back();
        const std::string_view want = pattern[at];
        const bool last = at + 1 == pattern.size();
        // On the last component any child is reported, file or folder; before it only folders are
        // descended into.
        const auto take = [&](NodeId child) {
            if (last) found(child);
            else if (isFolder(tree, child)) stack.emplace_back(child, at + 1);
        };
        // "*" fans out to every child; a literal name follows only the first child that has it.
        if (want == "*") {
            for (const NodeId child : nodeChildren(tree, folder)) take(child);
        } else if (const NodeId child = childNamed(tree, folder, want); child != NoNode) {
            take(child);
        }
    }
}

// A node found from a path given as text, or NoNode.
NodeId nodeAtPath(const Tree& tree, const std::vector<std::string>& rootParts, std::string_view path) {
    NodeId hit = NoNode;
    // `above` is false, so a path above the root gives NoNode rather than the root; of several
    // matches the first reported is kept.
    forEachPathMatch(tree, rootParts, splitPath(path), false, [&](NodeId id) {
        if (hit == NoNode) hit = id;
    });
    return hit;
}

bool pathIsBelow(const std::vector<std::string>& parts, std::string_view base) {
    // A component-wise prefix test, true for the base itself and anything below it; "/usr" does
    // not match parts beginning with "usrx".
    const std::vector<std::string_view> want = splitPath(base);
    if (want.size() > parts.size()) return false;
    return std::equal(want.begin(), want.end(), parts.begin());
}

// A name the one pass looks for, and what a hit means.
struct NameProbe {
    std::string name;
    std::uint16_t rule = 0;
    // Folder: the matched folder is the place. MarkerOfParent: a non-folder with this name marks
    // the folder holding it. Git: the holding folder is a repository to keep.
    enum Role : std::uint8_t { Folder, MarkerOfParent, Git } role = Folder;
};

// `byName` sets apart hits from name rules, the only ones fenced by system folders. Candidates are
// marked `dropped` rather than erased so that the vector stays sorted for `find`.
struct Candidate {
    NodeId node = NoNode;
    std::uint16_t rule = 0;
    bool byName = false;
    bool dropped = false;
};

}  // namespace

const ReclaimKindInfo& reclaimKindInfo(ReclaimKind kind) {
    const auto i = static_cast<std::size_t>(kind);
    // A kind out of range gives the first entry rather than reading past the table.
    return kinds[i < ReclaimKindCount ? i : 0];
}

std::size_t reclaimRuleCount() { return RuleCount; }
// An index out of range gives rule 0, as reclaimKindInfo does for kinds.
const ReclaimRule& reclaimRule(std::size_t index) { return rules[index < RuleCount ? index : 0]; }

const char* reclaimSentence(const ReclaimRule& rule, int language) {
    // Language 1 is English; every other value gives Russian.
    return language == 1 ? rule.english : rule.russian;
}

ReclaimPlaces reclaimPlacesFromEnvironment() {
    ReclaimPlaces places;
    places.uid = static_cast<unsigned long>(getuid());
    const char* home = std::getenv("HOME");
    // HOME is used only when absolute; otherwise the password entry's home, again only when
    // absolute.
    if (home && home[0] == '/') {
        places.home = home;
    } else if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir && entry->pw_dir[0] == '/') {
        places.home = entry->pw_dir;
    }
    while (places.home.size() > 1 && places.home.back() == '/') places.home.pop_back();
    // An absolute variable wins, trimmed the same way; otherwise home plus the fallback, or empty
    // with no home, which makes expandPath skip the rules under it.
    const auto xdg = [&](const char* name, const char* fallback) -> std::string {
        const char* value = std::getenv(name);
        if (value && value[0] == '/') {
            std::string out = value;
            while (out.size() > 1 && out.back() == '/') out.pop_back();
            return out;
        }
        return places.home.empty() ? std::string() : places.home + fallback;
    };
    places.cacheHome = xdg("XDG_CACHE_HOME", "/.cache");
    places.dataHome = xdg("XDG_DATA_HOME", "/.local/share");
    return places;
}

bool onReadOnlyFileSystem(const std::string& path) {
    struct statvfs info{};
    // A failing statvfs gives false, so a path that cannot be checked counts as writable.
    return statvfs(path.c_str(), &info) == 0 && (info.f_flag & ST_RDONLY) != 0;
}

ReclaimFindings findReclaimable(const Tree& tree, const ReclaimPlaces& places) {
    ReclaimFindings out;
    // The findings carry the tree's serial and node count even when nothing is marked; a read-only
    // place or an empty tree gives no items.
    out.serial = tree.serial;
    out.nodes = nodeCount(tree);
    if (places.readOnly || nodeCount(tree) == 0) return out;

    const std::vector<std::string> rootParts = rootComponents(tree);
    std::vector<Candidate> candidates;

    // Rules by path: followed down from the root along their components.
    for (std::size_t r = 0; r < RuleCount; ++r) {
        if (rules[r].match != ReclaimMatch::Path) continue;
        const std::string path = expandPath(rules[r].where, places);
        if (path.empty()) continue;
        // A scan inside a place is all of that place.
        forEachPathMatch(tree, rootParts, splitPath(path), true, [&](NodeId id) {
            candidates.push_back({id, static_cast<std::uint16_t>(r), false, false});
        });
    }

    // Rules by name: one pass over every folder's entries. Most names fail
    // the length test and are never compared.
    std::vector<NameProbe> probes;
    const std::string uid = std::to_string(places.uid);
    for (std::size_t r = 0; r < RuleCount; ++r) {
        const ReclaimRule& rule = rules[r];
        if (rule.match == ReclaimMatch::Path) continue;
        const auto rule16 = static_cast<std::uint16_t>(r);
        // A Holding rule whose `where` is "*" applies to any folder: the probe is on the marker
        // name, and a hit marks the folder that holds the marker.
        if (rule.match == ReclaimMatch::Holding && std::string_view(rule.where) == "*") {
            forEachAlternative(rule.marker, [&](std::string_view marker) {
                probes.push_back({std::string(marker), rule16, NameProbe::MarkerOfParent});
            });
        } else {
            forEachAlternative(rule.where, [&](std::string_view name) {
                // "$UID" becomes the numeric uid: with uid 1000, "x-$UID" is looked for as
                // "x-1000".
                probes.push_back({replaceAll(std::string(name), "$UID", uid), rule16, NameProbe::Folder});
            });
        }
    }
    // Rule 0 is only a placeholder here; the Git role decides what a hit does.
    probes.push_back({".git", 0, NameProbe::Git});
    std::uint64_t lengths = 0;
    // Bit n is set when some probe name has n bytes. Lengths of 63 and more share bit 63, which
    // only lets more names through to the full comparison. ".git" sets bit 4.
    for (const NameProbe& probe : probes) lengths |= std::uint64_t(1) << std::min<std::size_t>(probe.name.size(), 63);

    const auto hasChildNamedIn = [&](NodeId folder, std::string_view names) {
        bool hit = false;
        forEachAlternative(names, [&](std::string_view name) {
            if (!hit && childNamed(tree, folder, name) != NoNode) hit = true;
        });
        return hit;
    };
    std::vector<NodeId> gitHolders;
    for (const FolderRun& run : tree.folders) {
        const ChildRange children = nodeChildren(tree, run.node);
        for (const NodeId child : children) {
            const std::string_view name = nodeName(tree, child);
            if (!((lengths >> std::min<std::size_t>(name.size(), 63)) & 1)) continue;
            for (const NameProbe& probe : probes) {
                if (probe.name != name) continue;
                const ReclaimRule& rule = rules[probe.rule];
                if (probe.role == NameProbe::Git) {
                    // Any child named ".git", file or folder, makes its parent a repository to
                    // keep.
                    gitHolders.push_back(run.node);
                } else if (probe.role == NameProbe::MarkerOfParent) {
                    if (!isFolder(tree, child)) candidates.push_back({run.node, probe.rule, true, false});
                } else if (isFolder(tree, child)) {
                    // Folder rules match on the name alone; Beside needs one of the markers next
                    // to the folder, in the same parent; Holding needs one inside the folder.
                    const bool ok = rule.match == ReclaimMatch::Folder ||
                                    (rule.match == ReclaimMatch::Beside && hasChildNamedIn(run.node, rule.marker)) ||
                                    (rule.match == ReclaimMatch::Holding && hasChildNamedIn(child, rule.marker));
                    if (ok) candidates.push_back({child, probe.rule, true, false});
                }
            }
        }
    }
    if (candidates.empty()) return out;

    // One item per node, the first rule of the table naming it.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.node != b.node ? a.node < b.node : a.rule < b.rule;
    });
    candidates.erase(std::unique(candidates.begin(), candidates.end(),
                                 [](const Candidate& a, const Candidate& b) { return a.node == b.node; }),
                     candidates.end());
    const auto find = [&](NodeId id) -> Candidate* {
        const auto it = std::lower_bound(candidates.begin(), candidates.end(), id,
                                         [](const Candidate& c, NodeId at) { return c.node < at; });
        return it != candidates.end() && it->node == id ? &*it : nullptr;
    };

    // What must stay, with every folder above it: a repository, the home folder
    // and the user's own folders.
    std::vector<NodeId> keep = gitHolders;
    if (!places.home.empty()) {
        if (const NodeId home = nodeAtPath(tree, rootParts, places.home); home != NoNode) keep.push_back(home);
        for (const char* folder : userFolders)
            if (const NodeId id = nodeAtPath(tree, rootParts, places.home + "/" + folder); id != NoNode)
                keep.push_back(id);
    }
    // Every candidate from a kept node up to the root is dropped: a place that holds a repository,
    // the home folder or a user folder is never marked.
    for (const NodeId held : keep)
        for (NodeId at = held; at != NoNode; at = nodeParent(tree, at))
            if (Candidate* c = find(at)) c->dropped = true;

    // Project rules stop at the folders packages install.
    bool rootIsSystem = false;
    std::vector<NodeId> fences;
    // A root inside a system folder drops every name hit; system folders found below the root
    // become fences, sorted for the binary search.
    for (const char* folder : systemFolders) {
        const std::string path = places.systemRoot + folder;
        if (pathIsBelow(rootParts, path)) rootIsSystem = true;
        else if (const NodeId id = nodeAtPath(tree, rootParts, path); id != NoNode) fences.push_back(id);
    }
    std::sort(fences.begin(), fences.end());

    for (Candidate& c : candidates) {
        if (c.dropped || !c.byName) continue;
        if (rootIsSystem) c.dropped = true;
        // A name hit is dropped when it or any folder above it is a fence.
        for (NodeId at = c.node; at != NoNode && !c.dropped; at = nodeParent(tree, at))
            if (std::binary_search(fences.begin(), fences.end(), at)) c.dropped = true;
    }

    // A place inside another marked place is part of it. (Dropping for
    // nesting is safe in any order: the outermost place stays.)
    for (Candidate& c : candidates) {
        if (c.dropped) continue;
        for (NodeId at = nodeParent(tree, c.node); at != NoNode; at = nodeParent(tree, at)) {
            if (const Candidate* outer = find(at); outer && !outer->dropped) {
                c.dropped = true;
                break;
            }
        }
    }
    // Items are pushed in candidate order, so they stay sorted by node.
    for (const Candidate& c : candidates)
        if (!c.dropped) out.items.push_back({c.node, c.rule});
    out.items.shrink_to_fit();
    return out;
}

const ReclaimItem* reclaimItemOf(const Tree& tree, const ReclaimFindings& findings, NodeId id) {
    if (findings.items.empty()) return nullptr;
    // Walks from `id` up to the root and returns the nearest marked node; the walk stops at an id
    // that is not valid in this tree.
    for (NodeId at = id; at != NoNode && validNode(tree, at); at = nodeParent(tree, at)) {
        const auto it = std::lower_bound(findings.items.begin(), findings.items.end(), at,
                                         [](const ReclaimItem& item, NodeId node) { return item.node < node; });
        if (it != findings.items.end() && it->node == at) return &*it;
    }
    return nullptr;
}

namespace {
// Whether `id` is `folder` or lies below it.
bool isWithin(const Tree& tree, NodeId id, NodeId folder) {
    for (NodeId at = id; at != NoNode; at = nodeParent(tree, at))
        if (at == folder) return true;
    return false;
}
}  // namespace

std::vector<ReclaimItem> reclaimItemsBelow(const Tree& tree, const ReclaimFindings& findings, NodeId folder) {
    std::vector<ReclaimItem> out;
    // An invalid folder gives no items.
    if (!validNode(tree, folder)) return out;
    // A folder that is marked or lies in a marked place is reported as one item, the folder itself
    // with the place's rule.
    if (const ReclaimItem* holder = reclaimItemOf(tree, findings, folder)) {
        out.push_back({folder, holder->rule});
        return out;
    }
    for (const ReclaimItem& item : findings.items)
        if (isWithin(tree, item.node, folder)) out.push_back(item);
    // Largest first by nodeSize; equal sizes are ordered by node id so the order does not vary
    // between calls.
    std::sort(out.begin(), out.end(), [&](const ReclaimItem& a, const ReclaimItem& b) {
        const std::uint64_t sa = nodeSize(tree, a.node), sb = nodeSize(tree, b.node);
        return sa != sb ? sa > sb : a.node < b.node;
    });
    return out;
}

std::uint64_t ReclaimSums::total(SizeMode mode) const {
    std::uint64_t sum = 0;
    // Each kind is added with saturation, so the total stops at the largest value instead of
    // wrapping.
    for (std::size_t i = 0; i < ReclaimKindCount; ++i) sum = addSaturated(sum, mode == SizeMode::Disk ? disk[i] : apparent[i]);
    return sum;
}

ReclaimSums reclaimSums(const Tree& tree, const ReclaimFindings& findings, NodeId folder) {
    ReclaimSums sums;
    for (const ReclaimItem& item : reclaimItemsBelow(tree, findings, folder)) {
        // An item's rule out of range counts under rule 0's kind. Both size measures are summed,
        // each with saturation.
        const auto k = static_cast<std::size_t>(rules[item.rule < RuleCount ? item.rule : 0].kind);
        sums.disk[k] = addSaturated(sums.disk[k], diskSize(tree, item.node));
        sums.apparent[k] = addSaturated(sums.apparent[k], apparentSize(tree, item.node));
        // The item count per kind stops at 0xFFFFFFFF rather than wrapping to zero.
        if (sums.items[k] < 0xFFFFFFFFu) ++sums.items[k];
    }
    return sums;
}

}  // namespace dunmere
