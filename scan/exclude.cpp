/*
 * Matches entries against du-style exclude patterns. The constructor stores each pattern with its
 * literal tail. matches() uses that tail as a cheap filter before joining the folder and name into
 * the caller's scratch string and running fnmatch.
 */
#include "scan/exclude.h"

#include <fnmatch.h>

namespace dunmere {

ExcludeMatcher::ExcludeMatcher(const std::vector<std::string>& patterns) {
    for (const std::string& text : patterns) {
        // fnmatch reads C strings, so text after a NUL would be lost.
        if (text.empty() || text.find('\0') != std::string::npos) continue;
        std::size_t from = text.find_last_of("*?[\\");
        from = from == std::string::npos ? 0 : from + 1;
        patterns_.push_back({text, text.substr(from)});
    }
}

namespace {
// `folder` + '/' + `name` ends with `tail`.
bool endsAs(std::string_view folder, std::string_view name, std::string_view tail) {
    if (tail.size() <= name.size()) return name.substr(name.size() - tail.size()) == tail;
    if (tail.substr(tail.size() - name.size()) != name) return false;
    tail.remove_suffix(name.size());
    // Folder "/a/build", name "cache", tail "build/cache": "cache" matches, then "/", then the
    // folder ends with "build".
    if (tail.back() != '/') return false;
    tail.remove_suffix(1);
    const bool slashed = folder.size() == 1 && folder[0] == '/';  // "/" + name has one '/'
    if (slashed) return tail.empty() || tail == "/";
    return tail.size() <= folder.size() && folder.substr(folder.size() - tail.size()) == tail;
}
}  // namespace

bool ExcludeMatcher::matches(std::string_view folder, std::string_view name, std::string& scratch) const {
    bool joined = false;
    for (const Pattern& p : patterns_) {
        if (!endsAs(folder, name, p.tail)) continue;
        if (!joined) {
            scratch.assign(folder);
            if (scratch.empty() || scratch.back() != '/') scratch.push_back('/');
            scratch.append(name);
            joined = true;
        }
        // du's rule: the whole path, then each tail after a '/' (not "//").
        const char* path = scratch.c_str();
        if (::fnmatch(p.text.c_str(), path, 0) == 0) return true;
        // For "/srv/build/cache", the tails "srv/build/cache" and then "build/cache" are tried.
        for (const char* at = path; *at; ++at)
            if (at[0] == '/' && at[1] != '/' && at[1] != '\0' && ::fnmatch(p.text.c_str(), at + 1, 0) == 0) return true;
    }
    return false;
}

}  // namespace dunmere
