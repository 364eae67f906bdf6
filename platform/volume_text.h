#pragma once
// Sizes and one-line volume descriptions, in the interface language.
#include <cstdint>
#include <string>

#include "platform/volumes.h"

namespace dunmere {

// Binary units; language 1 = English, anything else Russian.
std::string formatSize(std::uint64_t bytes, int language);

// "SMB nas", "NFS box", ... or empty for a local volume. Uses uiLanguage.
std::string describeNetworkSource(const VolumeInfo& volume);

// "ext4   ·   Samsung SSD   ·   free: 1.00 GiB / 2.00 GiB". Uses uiLanguage.
std::string volumeSummary(const VolumeInfo& volume);

}  // namespace dunmere
