#include "platform/mount_table.h"

#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace dunmere {

const std::set<std::string>& PseudoFileSystems() {
    static const std::set<std::string> names{
        "proc",     "sysfs",     "devtmpfs", "devpts",    "cgroup",  "cgroup2",
        "securityfs", "debugfs", "tracefs",  "pstore",    "configfs", "mqueue",
        "hugetlbfs", "fusectl",  "autofs",   "binfmt_misc", "rpc_pipefs",
    };
    return names;
}

std::string unescapeMountField(std::string_view text) {
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(text.size());
    std::size_t j = 0;
    while (j < text.size()) {
        if (text[j] == '\\' && j + 3 < text.size() && octal(text[j + 1]) && octal(text[j + 2]) &&
            octal(text[j + 3])) {
            const unsigned value = 64u * unsigned(text[j + 1] - '0') + 8u * unsigned(text[j + 2] - '0') +
                                   unsigned(text[j + 3] - '0');
            out.push_back(static_cast<char>(value & 0xFFu));
            j += 4;
        } else {
            out.push_back(text[j]);
            ++j;
        }
    }
    return out;
}

namespace {

// One line of mountinfo; false when the line is malformed and must be dropped.
bool parseLine(const std::string& line, VolumeInfo& v) {
    std::istringstream fields(line);
    std::string options;
    if (!(fields >> v.mountId >> v.parentId >> v.device >> v.fsRoot >> v.root >> options)) return false;
    std::string token;
    bool separator = false;
    while (fields >> token) {
        if (token == "-") {
            separator = true;
            break;
        }
    }
    if (!separator) return false;
    if (!(fields >> v.fsType >> v.source)) return false;
    v.fsRoot = unescapeMountField(v.fsRoot);
    v.root = unescapeMountField(v.root);
    v.source = unescapeMountField(v.source);
    v.pseudo = PseudoFileSystems().count(v.fsType) != 0;
    return true;
}

// Drops the mounts that something else was mounted on top of, and everything
// mounted inside them: none of it can be reached by a path any more.
void removeHidden(std::vector<VolumeInfo>& records) {
    std::unordered_map<std::int32_t, std::vector<std::size_t>> byId;
    for (std::size_t i = 0; i < records.size(); ++i) byId[records[i].mountId].push_back(i);

    std::unordered_set<std::int32_t> hidden;
    for (const VolumeInfo& a : records) {
        // A record whose parent is itself is the root of its mount namespace;
        // nothing was mounted over it, so it does not cover itself.
        if (a.parentId == a.mountId) continue;
        auto it = byId.find(a.parentId);
        if (it == byId.end()) continue;
        for (std::size_t bi : it->second) {
            if (records[bi].root == a.root) hidden.insert(records[bi].mountId);
        }
    }
    if (hidden.empty()) return;

    bool grew = true;
    while (grew) {
        grew = false;
        for (const VolumeInfo& b : records) {
            if (hidden.count(b.mountId) || !hidden.count(b.parentId)) continue;
            auto it = byId.find(b.parentId);
            if (it == byId.end()) continue;
            for (std::size_t pi : it->second) {
                if (records[pi].root != b.root) {
                    hidden.insert(b.mountId);
                    grew = true;
                    break;
                }
            }
        }
    }

    std::vector<VolumeInfo> kept;
    kept.reserve(records.size());
    for (VolumeInfo& r : records) {
        if (!hidden.count(r.mountId)) kept.push_back(std::move(r));
    }
    records = std::move(kept);
}

}  // namespace

std::vector<VolumeInfo> parseMountTable(std::istream& in) {
    std::vector<VolumeInfo> records;
    std::string line;
    while (std::getline(in, line)) {
        VolumeInfo v;
        if (parseLine(line, v)) records.push_back(std::move(v));
    }
    removeHidden(records);
    return records;
}

std::uint32_t volumeIndexForPath(const std::vector<VolumeInfo>& volumes, std::string_view path) {
    std::uint32_t best = 0xFFFFFFFFu;
    std::size_t bestLength = 0;
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        const std::string& root = volumes[i].root;
        if (!isSameOrBelow(path, root)) continue;
        if (best == 0xFFFFFFFFu || root.size() > bestLength) {
            best = static_cast<std::uint32_t>(i);
            bestLength = root.size();
        }
    }
    return best;
}

std::string describeMount(const VolumeInfo& volume) {
    // No mount point, nothing to describe: the caller says so in its own words.
    if (volume.root.empty()) return {};
    std::string s = volume.source;
    // Only a source of the form root + " " + label loses its root prefix: a
    // mount-table source such as "/dev/vda" under the root "/" is a different
    // path that merely starts with the same byte and must stay whole.
    if (s.compare(0, volume.root.size(), volume.root) == 0 &&
        (s.size() == volume.root.size() || s[volume.root.size()] == ' ')) {
        s.erase(0, volume.root.size());
        std::size_t spaces = 0;
        while (spaces < s.size() && s[spaces] == ' ') ++spaces;
        s.erase(0, spaces);
    }
    std::string text = volume.root;
    if (!s.empty() && s != volume.root) text += "  ←  " + s;
    if (!volume.fsType.empty()) text += " · " + volume.fsType;
    if (volume.model && !volume.model->empty()) text += " · " + *volume.model;
    return text;
}

}  // namespace dunmere
