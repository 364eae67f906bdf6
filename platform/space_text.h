#pragma once
// The used space beyond the files, in words for the window: the card's
// "Not in files" row, the centre's details and the capacity legend, in the
// interface language (uiLanguage).
#include <cstdint>
#include <string>

#include "platform/space_explain.h"

namespace dunmere {

// Deleted-but-open, hidden and overhead together: the used space no file
// on the map stands for (the reserve is free space, not part of it).
std::uint64_t notInFiles(const SpaceExplanation& explanation);

// "Deleted but still open 1.2 GiB · Hidden under mount points 300 MiB ·
// Reserved 3 GiB · File system overhead and unexplained 20 MiB", with
// "needs administrator rights" for a hidden part that could not be looked
// under, and the note that the scan does not cover the whole volume in place
// of the overhead.
std::string spaceDetailsText(const SpaceExplanation& explanation);

// "closing firefox frees 1.2 GiB" for the process that holds the most deleted
// data, then, when others' processes could not be looked into, that they may
// hold more; empty when neither applies. The name is shown as the kernel has
// it, with control bytes as spaces.
std::string deletedOpenHint(const SpaceExplanation& explanation);

}  // namespace dunmere
