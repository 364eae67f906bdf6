#pragma once
// Process-wide settings the program makes before it writes anything.

namespace dunmere {

// Under a file-size limit (ulimit -f) the kernel ends a process that writes
// past it with SIGXFSZ, taking the window and its map along. Ignored, the
// write fails with EFBIG instead, and the save that made it says the file was
// not written and removes what it had begun. Call before any thread starts.
void ignoreFileSizeSignal();

}  // namespace dunmere
