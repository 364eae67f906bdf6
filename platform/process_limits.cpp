/*
 * Ignores SIGXFSZ process-wide, so writes past a file-size limit fail with EFBIG.
 */
#include "platform/process_limits.h"

#include <csignal>

namespace dunmere {

void ignoreFileSizeSignal() {
    struct sigaction action {};
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGXFSZ, &action, nullptr);
}

}  // namespace dunmere
