#pragma once
// One piece of work on a thread of its own beside the window's main job:
// keeping a finished scan in the history, comparing with a baseline. The
// work gets only what it owns (copies, paths) and a stop flag; the interface
// thread polls for its one result.
#include <atomic>
#include <functional>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace dunmere {

template <typename Result>
class WorkerTask {
public:
    using Work = std::function<Result(const std::atomic<bool>& stop)>;

    WorkerTask() = default;
    WorkerTask(const WorkerTask&) = delete;
    WorkerTask& operator=(const WorkerTask&) = delete;
    ~WorkerTask() { stopAndWait(); }

    // Runs `work` on a new thread; a task still running is asked to stop and
    // waited for first (its result is dropped). False when no thread could be
    // made: nothing runs then.
    bool start(Work work) {
        stopAndWait();
        stop_.store(false);
        finished_.store(false);
        result_.reset();
        try {
            worker_ = std::thread([this, work = std::move(work)]() {
                Result result = work(stop_);
                result_.emplace(std::move(result));
                finished_.store(true, std::memory_order_release);
            });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }
    bool running() const { return worker_.joinable() && !finished_.load(std::memory_order_acquire); }
    // The result once the work returned (the thread is joined); nothing before.
    std::optional<Result> takeFinished() {
        if (!worker_.joinable() || !finished_.load(std::memory_order_acquire)) return std::nullopt;
        worker_.join();
        std::optional<Result> result = std::move(result_);
        result_.reset();
        return result;
    }
    void stopAndWait() {
        stop_.store(true);
        if (worker_.joinable()) worker_.join();
        result_.reset();
    }
    // Waits for the work to return without stopping it (tests).
    void wait() {
        while (worker_.joinable() && !finished_.load(std::memory_order_acquire)) std::this_thread::yield();
    }

private:
    std::thread worker_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};
    std::optional<Result> result_;  // written by the worker before finished_, read after
};

}  // namespace dunmere
