#pragma once
// The directory walk: one folder path in, one finished Tree out.
#include <filesystem>
#include <string>
#include <vector>

#include "platform/volumes.h"
#include "scan/tree.h"

namespace dunmere {

// Walks `path` depth first on the calling thread, staying on the root's file
// system. `volumes` is the inventory to use for mount points (nullptr: read it
// from the mount table). Failures are stored in the Tree, never thrown.
Tree scan(const std::filesystem::path& path, ScanProgress& progress, const std::vector<VolumeInfo>* volumes);

// The path in generic form ('/' separators), as bytes: Linux names are bytes
// and are passed through unchanged.
std::string genericUtf8(const std::filesystem::path& path);

}  // namespace dunmere
