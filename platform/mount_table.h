#pragma once
// The Linux mount table (/proc/self/mountinfo) as volume records.
#include <cstdint>
#include <istream>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/volumes.h"

namespace dunmere {

// The file systems that are kernel interfaces rather than storage.
const std::set<std::string>& PseudoFileSystems();

// Visible mounts in table order; hidden (over-mounted) ones removed.
std::vector<VolumeInfo> parseMountTable(std::istream& in);

// "\ooo" octal escapes of the kernel back to bytes.
std::string unescapeMountField(std::string_view text);

// Index of the record with the longest root containing `path`; 0xFFFFFFFF for none.
std::uint32_t volumeIndexForPath(const std::vector<VolumeInfo>& volumes, std::string_view path);

// "/home  ←  /dev/sda2 · ext4 · model"; the model is left out when nothing
// names it, and the whole text is empty for a record without a mount point.
std::string describeMount(const VolumeInfo& volume);

}  // namespace dunmere
