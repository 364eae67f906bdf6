#pragma once
// Leaving entries out of a walk by pattern, exactly as `du --exclude=PATTERN`
// does: a pattern is a shell wildcard (fnmatch without flags, so '*', '?' and
// classes match '/' and a leading '.' too) compared with an entry's whole
// path as the walk reaches it (the root path as given, then the names) and
// with every tail of that path that starts after a '/': "node_modules" leaves
// out every entry of that name, "build/cache" a cache folder in a build
// folder, "*.iso" every name ending in .iso. An entry left out is not
// examined, counted or entered.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace dunmere {

class ExcludeMatcher {
public:
    ExcludeMatcher() = default;
    // Empty patterns are dropped.
    explicit ExcludeMatcher(const std::vector<std::string>& patterns);

    bool empty() const { return patterns_.empty(); }

    // Whether the entry `name` in the folder whose path is `folder` (no
    // trailing '/', except "/" itself) is left out. `scratch` holds the
    // joined path between calls, so a walk allocates rarely. The path is
    // joined only for names that end as some pattern must end.
    bool matches(std::string_view folder, std::string_view name, std::string& scratch) const;

private:
    struct Pattern {
        std::string text;
        // What every path that matches ends with: the pattern's last
        // characters up to its last wildcard.
        std::string tail;
    };
    std::vector<Pattern> patterns_;
};

}  // namespace dunmere
