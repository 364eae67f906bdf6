// The floor a whole-index query is measured against: every db.db below INDEX
// opened read-only and its `entries` rows stepped through, on THREADS threads
// taking folders from one shared stack, and nothing else (no checks of the
// tables, no stat of the file, no defensive settings).
//
//   gufi_floor INDEX [THREADS]   (default 4)
//
// Prints databases, rows and the wall time; /usr/bin/time gives the rest.
#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Guards both folders and busy. wake is signalled when folders gains entries or when a worker
// finishes a folder.
std::mutex mutex;
std::condition_variable wake;
std::vector<std::string> folders;
// Counts workers that hold a folder whose subfolders are not yet pushed. An empty stack with busy
// at zero means no more work can appear, and that is the only way out of work().
unsigned busy = 0;
std::atomic<unsigned long long> databases{0}, rows{0}, bytes{0};

void readFolder(const std::string& folder) {
    const std::string file = folder + "/db.db";
    sqlite3* db = nullptr;
    // NOMUTEX is enough because each connection is opened, used and closed within one call on one
    // thread.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT name, type, size, blocks, inode, nlink FROM entries", -1, &s, nullptr) ==
            SQLITE_OK) {
            unsigned long long n = 0, sum = 0;
            while (sqlite3_step(s) == SQLITE_ROW) {
                ++n;
                // Column 2 is size in the select list. Every other column is only stepped over,
                // never read.
                sum += static_cast<unsigned long long>(sqlite3_column_int64(s, 2));
            }
            rows += n;
            bytes += sum;
        }
        sqlite3_finalize(s);
        databases.fetch_add(1);
    }
    // This sits outside the if because a failed open can still hand back a handle that must be
    // closed. Closing a null handle does nothing.
    sqlite3_close(db);
    std::vector<std::string> subs;
    if (DIR* dir = ::opendir(folder.c_str())) {
        // Only entries reported as DT_DIR are descended, so ones reported as DT_UNKNOWN are
        // skipped.
        while (const dirent* e = ::readdir(dir))
            if (e->d_type == DT_DIR && std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
                subs.push_back(folder + "/" + e->d_name);
        ::closedir(dir);
    }
    // Children are pushed before work() decrements busy. Because of that order, no waiter can see
    // an empty stack with busy at zero while this folder's subfolders are still pending.
    std::lock_guard<std::mutex> lock(mutex);
    for (std::string& s : subs) folders.push_back(std::move(s));
    if (!subs.empty()) wake.notify_all();
}

void work() {
    for (;;) {
        std::string folder;
        {
            std::unique_lock<std::mutex> lock(mutex);
            wake.wait(lock, [] { return !folders.empty() || busy == 0; });
            if (folders.empty()) return;
            folder = std::move(folders.back());
            folders.pop_back();
            ++busy;
        }
        readFolder(folder);
        {
            std::lock_guard<std::mutex> lock(mutex);
            --busy;
        }
        // This also wakes idle workers when busy drops to zero, so they can find the stack empty
        // and return.
        wake.notify_all();
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: gufi_floor INDEX [THREADS]\n");
        return 2;
    }
    // A non-number gives 0. The run then uses the main thread alone but still prints 0 threads.
    const unsigned threads = argc > 2 ? static_cast<unsigned>(std::atoi(argv[2])) : 4;
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
    const auto start = std::chrono::steady_clock::now();
    folders.push_back(argv[1]);
    std::vector<std::thread> pool;
    // The loop starts at 1 because the main thread runs work() itself, so THREADS 4 spawns three
    // more threads.
    for (unsigned t = 1; t < std::max(threads, 1u); ++t) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("floor: %.3f s, %llu databases, %llu rows, %llu bytes, %u threads\n", seconds, databases.load(),
                rows.load(), bytes.load(), threads);
    return 0;
}
