#pragma once
// Sizes and one-line volume descriptions, in the interface language.
#include <cstdint>
#include <string>

#include "platform/volumes.h"

namespace dunmere {

// Binary units; language 1 = English, anything else Russian.
std::string formatSize(std::uint64_t bytes, int language);

// A duration to a tenth of a second: "12.3 s", "12,3 с" (Russian writes a
// decimal comma, as formatSize does). Negative or not-a-number reads as 0.
std::string secondsText(double seconds, int language);

// "SMB nas", "NFS box", ... or empty for a local volume; "network nas" for
// a protocol it cannot tell, in `language` (as for formatSize).
std::string describeNetworkSource(const VolumeInfo& volume, int language);
// The same in uiLanguage.
std::string describeNetworkSource(const VolumeInfo& volume);

// "ext4   ·   Samsung SSD   ·   free: 1.00 GiB / 2.00 GiB". Uses uiLanguage.
std::string volumeSummary(const VolumeInfo& volume);

}  // namespace dunmere
