#include "platform/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "platform/mount_table.h"

namespace dunmere {

namespace fs = std::filesystem;

bool isSameOrBelow(std::string_view candidate, std::string_view base) {
    if (candidate == base) return true;
    if ((base == "/" || base.empty()) && !candidate.empty() && candidate.front() == '/') return true;
    return base.size() < candidate.size() && candidate.compare(0, base.size(), base) == 0 &&
           candidate[base.size()] == '/';
}

void applyCapacity(VolumeInfo& volume, std::uint64_t total, std::uint64_t free, std::uint64_t available) {
    volume.totalBytes = total;
    volume.totalFree = std::min(free, total);
    volume.freeToUser = std::min(available, volume.totalFree);
    volume.capacityKnown = total != 0;
}

namespace {

// ---- capacity -------------------------------------------------------------

struct Capacity {
    std::uint64_t total = 0;
    std::uint64_t free = 0;
    std::uint64_t available = 0;
};

std::uint64_t bytesOf(std::uint64_t blocks, std::uint64_t blockSize) {
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(blocks, blockSize, &bytes)) return UINT64_MAX;
    return bytes;
}

bool statCapacity(const std::string& path, Capacity& out) {
    struct statvfs s {};
    if (::statvfs(path.c_str(), &s) != 0) return false;
    out.total = bytesOf(s.f_blocks, s.f_frsize);
    out.free = bytesOf(s.f_bfree, s.f_frsize);
    out.available = bytesOf(s.f_bavail, s.f_frsize);
    return true;
}

bool parseDevice(const std::string& device, unsigned& major, unsigned& minor) {
    const auto colon = device.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 >= device.size()) return false;
    unsigned long values[2] = {0, 0};
    std::size_t starts[2] = {0, colon + 1};
    std::size_t ends[2] = {colon, device.size()};
    for (int k = 0; k < 2; ++k) {
        for (std::size_t i = starts[k]; i < ends[k]; ++i) {
            const char c = device[i];
            if (c < '0' || c > '9') return false;
            values[k] = values[k] * 10 + unsigned(c - '0');
            if (values[k] > 0xFFFFFFFFul) return false;
        }
    }
    major = static_cast<unsigned>(values[0]);
    minor = static_cast<unsigned>(values[1]);
    return true;
}

// statvfs answers from memory for file systems on a local block device and for
// the in-memory ones, but may wait forever on a network server or a FUSE daemon
// that does not answer. Only the latter kind (and anything we cannot place) is
// queried on a helper thread with a deadline, so the common case costs no thread.
bool capacityMayBlock(const VolumeInfo& v) {
    if (v.fsType.rfind("fuse", 0) == 0) return true;
    unsigned major = 0, minor = 0;
    if (parseDevice(v.device, major, minor) && major != 0) return false;
    static const std::set<std::string> localAnonymous{
        "tmpfs", "ramfs", "overlay", "btrfs", "zfs", "bcachefs", "squashfs", "erofs",
        "efivarfs", "bpf", "nsfs", "pipefs", "sockfs", "selinuxfs", "ecryptfs",
    };
    return localAnonymous.count(v.fsType) == 0;
}

constexpr auto CapacityTimeout = std::chrono::milliseconds(1000);

// Paths whose earlier query is still stuck in the kernel. A mount that did not
// answer last time is not asked again until that query returns, so repeated
// inventories neither pile up blocked threads nor wait the full timeout again.
// Deliberately leaked: detached threads may still use it while the process exits.
struct StuckRegistry {
    std::mutex mutex;
    std::set<std::string> paths;
};
StuckRegistry& stuckRegistry() {
    static StuckRegistry* registry = new StuckRegistry;
    return *registry;
}

struct Batch {
    std::mutex mutex;
    std::condition_variable done;
    std::size_t pending = 0;
};

struct Job {
    std::string path;
    Capacity capacity;
    bool answered = false;  // guarded by Batch::mutex
    bool ok = false;
};

// Runs statvfs for every job on its own detached thread and waits for all of
// them until the deadline. A thread that never comes back owns its job and the
// batch through shared pointers, so nothing it touches is freed under it.
class BoundedQueries {
public:
    BoundedQueries() : batch_(std::make_shared<Batch>()) {}
    BoundedQueries(const BoundedQueries&) = delete;
    BoundedQueries& operator=(const BoundedQueries&) = delete;

    // Starts a query; returns its slot, or -1 when it could not be started.
    int start(const std::string& path) {
        auto& registry = stuckRegistry();
        {
            std::lock_guard lock(registry.mutex);
            if (!registry.paths.insert(path).second) return -1;
        }
        auto job = std::make_shared<Job>();
        job->path = path;
        {
            std::lock_guard lock(batch_->mutex);
            ++batch_->pending;
        }
        try {
            std::thread([batch = batch_, job] {
                Capacity c;
                const bool ok = statCapacity(job->path, c);
                {
                    auto& reg = stuckRegistry();
                    std::lock_guard lock(reg.mutex);
                    reg.paths.erase(job->path);
                }
                std::lock_guard lock(batch->mutex);
                job->capacity = c;
                job->ok = ok;
                job->answered = true;
                --batch->pending;
                batch->done.notify_all();
            }).detach();
        } catch (const std::system_error&) {
            {
                std::lock_guard lock(batch_->mutex);
                --batch_->pending;
            }
            std::lock_guard lock(registry.mutex);
            registry.paths.erase(path);
            return -1;
        }
        jobs_.push_back(std::move(job));
        return static_cast<int>(jobs_.size() - 1);
    }

    void wait(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(batch_->mutex);
        batch_->done.wait_until(lock, deadline, [&] { return batch_->pending == 0; });
    }

    // The answer of a slot, if it came before the wait ended.
    bool result(int slot, Capacity& out) {
        if (slot < 0) return false;
        std::lock_guard lock(batch_->mutex);
        const Job& job = *jobs_[static_cast<std::size_t>(slot)];
        if (!job.answered || !job.ok) return false;
        out = job.capacity;
        return true;
    }

private:
    std::shared_ptr<Batch> batch_;
    std::vector<std::shared_ptr<Job>> jobs_;
};

// The capacity rule on one path: capacityKnown is cleared first; on failure or
// timeout the numbers keep what they held.
void capacityRule(VolumeInfo& v, const std::string& path, bool mayBlock) {
    v.capacityKnown = false;
    Capacity c;
    bool ok = false;
    if (mayBlock) {
        BoundedQueries queries;
        const int slot = queries.start(path);
        if (slot >= 0) {
            queries.wait(std::chrono::steady_clock::now() + CapacityTimeout);
            ok = queries.result(slot, c);
        }
    } else {
        ok = statCapacity(path, c);
    }
    if (ok) applyCapacity(v, c.total, c.free, c.available);
}

// ---- disk model -------------------------------------------------------------

std::string trimBlanks(std::string s) {
    const char* blanks = " \t\n\r";
    const auto first = s.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(blanks);
    return s.substr(first, last - first + 1);
}

// A sysfs attribute, trimmed; empty when it is missing or unreadable.
std::string readAttribute(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string text;
    char buffer[512];
    while (text.size() < 4096) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return trimBlanks(std::move(text));
}

// Vendor, then product, else the revision, as the disk reports them.
std::string modelOfDevice(const fs::path& deviceDir) {
    std::string vendor = readAttribute(deviceDir / "vendor");
    // virtio and PCI devices publish their numeric bus vendor id here ("0x1af4"),
    // which names nothing; only SCSI-style vendor names ("ATA", "WDC") are kept.
    if (vendor.rfind("0x", 0) == 0) vendor.clear();
    const std::string product = readAttribute(deviceDir / "model");
    std::string revision = readAttribute(deviceDir / "rev");
    if (revision.empty()) revision = readAttribute(deviceDir / "firmware_rev");  // NVMe
    std::string model = vendor;
    if (!product.empty()) model = model.empty() ? product : model + " " + product;
    if (model.empty()) model = revision;
    return model;
}

}  // namespace

std::string sysfsDiskModel(const fs::path& sysfsRoot, unsigned major, unsigned minor) {
    fs::path node = sysfsRoot / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    // Stacked devices (LVM on LUKS on a partition) are a short chain; the bound
    // only guards against a malformed tree.
    for (int depth = 0; depth < 16; ++depth) {
        std::error_code ec;
        fs::path real = fs::canonical(node, ec);
        if (ec) return {};
        if (fs::exists(real / "partition", ec)) real = real.parent_path();
        std::vector<std::string> slaves;
        for (fs::directory_iterator it(real / "slaves", ec), end; !ec && it != end; it.increment(ec)) {
            slaves.push_back(it->path().filename().string());
        }
        if (!slaves.empty()) {
            // A device-mapper or md device: the disk of its first member stands
            // for it (sorted, so the answer does not depend on directory order).
            std::sort(slaves.begin(), slaves.end());
            node = real / "slaves" / slaves.front();
            continue;
        }
        return modelOfDevice(real / "device");
    }
    return {};
}

std::optional<std::string> mountModel(const VolumeInfo& volume, const fs::path& sysfsRoot) {
    unsigned major = 0, minor = 0;
    bool block = parseDevice(volume.device, major, minor) && major != 0;
    if (!block && volume.source.rfind("/dev/", 0) == 0) {
        // btrfs and others report an anonymous device number (0:N); the source
        // node names the real block device.
        struct stat st {};
        if (::stat(volume.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            major = ::major(st.st_rdev);
            minor = ::minor(st.st_rdev);
            block = true;
        }
    }
    if (!block) return std::string();
    std::string model = sysfsDiskModel(sysfsRoot, major, minor);
    if (model.empty()) return std::nullopt;
    return model;
}

std::vector<VolumeInfo> visibleMounts(std::vector<VolumeInfo> table) {
    const std::size_t n = table.size();
    std::map<std::int32_t, std::size_t> byId;
    for (std::size_t i = 0; i < n; ++i) byId.emplace(table[i].mountId, i);
    // `upper` is an ancestor of `lower` in the mount tree when it is reached by
    // following parent IDs; the walk is bounded so that a malformed table with
    // a cycle of parents cannot hold it.
    auto mountedOn = [&](std::size_t lower, std::size_t upper) {
        std::int32_t at = table[lower].parentId;
        for (std::size_t steps = 0; steps <= n; ++steps) {
            const auto found = byId.find(at);
            if (found == byId.end()) return false;
            if (found->second == upper) return true;
            if (table[found->second].parentId == at) return false;
            at = table[found->second].parentId;
        }
        return false;
    };
    std::vector<char> hidden(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n && !hidden[i]; ++j) {
            if (!isSameOrBelow(table[i].root, table[j].root)) continue;
            if (mountedOn(i, j)) continue;
            hidden[i] = 1;
        }
    }
    std::vector<VolumeInfo> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        if (!hidden[i]) out.push_back(std::move(table[i]));
    return out;
}

bool readVisibleMounts(const char* path, std::vector<VolumeInfo>& out) {
    out.clear();
    std::ifstream in(path);
    if (!in) return false;
    out = visibleMounts(parseMountTable(in));
    return !out.empty();
}

namespace {

bool readMountTable(std::vector<VolumeInfo>& out) { return readVisibleMounts("/proc/self/mountinfo", out); }

}  // namespace

std::vector<VolumeInfo> listVolumes() {
    std::vector<VolumeInfo> volumes;
    if (!readMountTable(volumes)) return {};

    // Queries that may hang start first and run while the local ones are done
    // here; then one shared deadline bounds the whole wait.
    const auto deadline = std::chrono::steady_clock::now() + CapacityTimeout;
    BoundedQueries queries;
    std::vector<int> slots(volumes.size(), -1);
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        VolumeInfo& v = volumes[i];
        if (v.pseudo || !capacityMayBlock(v)) continue;
        slots[i] = queries.start(v.root);
    }

    std::map<std::string, std::optional<std::string>> modelByDevice;  // bind mounts share a disk
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        VolumeInfo& v = volumes[i];
        if (v.pseudo) continue;
        if (!capacityMayBlock(v)) {
            Capacity c;
            if (statCapacity(v.root, c)) applyCapacity(v, c.total, c.free, c.available);
        }
        const std::string key = v.device + '\n' + v.source;
        auto found = modelByDevice.find(key);
        if (found == modelByDevice.end()) found = modelByDevice.emplace(key, mountModel(v, "/sys")).first;
        v.model = found->second;
    }

    queries.wait(deadline);
    for (std::size_t i = 0; i < volumes.size(); ++i) {
        Capacity c;
        if (queries.result(slots[i], c)) applyCapacity(volumes[i], c.total, c.free, c.available);
    }
    return volumes;
}

namespace {

// The form of `path` that mount points are compared with: absolute, '/'
// separated, symbolic links resolved (a folder reached through a link lives on
// the link target's file system), no trailing slash.
std::string lookupForm(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::canonical(path, ec);
    if (ec) {
        resolved = fs::absolute(path, ec);
        if (ec) resolved = path;
        resolved = resolved.lexically_normal();
    }
    std::string text = resolved.generic_string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

VolumeInfo volumeForPath(const fs::path& path, const std::vector<VolumeInfo>& inventory) {
    VolumeInfo v;
    const std::string where = lookupForm(path);

    // The inventory's record is used as it is, so its model and source are not
    // looked up again. The live mount table is consulted as well, because an
    // inventory built earlier misses a mount made since (a USB stick plugged in
    // after start-up): a live mount deeper than the inventory's match holds the
    // path, and it is described from the system, as the volume-path query does
    // elsewhere.
    const std::uint32_t index = volumeIndexForPath(inventory, where);
    std::vector<VolumeInfo> live;
    const std::uint32_t liveIndex = readMountTable(live) ? volumeIndexForPath(live, where) : 0xFFFFFFFFu;
    const bool liveIsDeeper =
        liveIndex != 0xFFFFFFFFu && (index == 0xFFFFFFFFu || live[liveIndex].root.size() > inventory[index].root.size());
    if (liveIsDeeper) {
        v = live[liveIndex];
        if (!v.pseudo) v.model = mountModel(v, "/sys");
    } else if (index != 0xFFFFFFFFu) {
        v = inventory[index];
    }
    if (v.source.empty()) v.source = v.root;

    capacityRule(v, path.string(), v.root.empty() || capacityMayBlock(v));
    return v;
}

// Runs on the scan worker when a walk ends. The volume is normally the local one
// just walked, so this is a plain statvfs; network and FUSE mounts still get the
// deadline so that a server that went away while scanning cannot hold the scan.
void refreshCapacity(VolumeInfo& volume, const fs::path& path) {
    capacityRule(volume, path.string(), capacityMayBlock(volume));
}

}  // namespace dunmere
