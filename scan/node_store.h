#pragma once
// Where a walk or a reader puts nodes while it builds a tree.
#include <sys/mman.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <vector>

#include "scan/tree.h"

namespace dunmere {

// Nodes are collected in fixed blocks while the walk runs and moved into
// Tree::nodes, reserved to the exact count, when it ends. A growing vector
// would, at the moment it doubles, hold its old and its new buffer at once:
// twice the nodes, more than the whole per-entry budget. Moving
// block by block and unmapping each block as it is emptied keeps the peak at
// one copy of the nodes plus one block. Blocks are mapped directly rather than
// taken from malloc, which would keep freed blocks that lie between names on
// its heap resident.
//
// Moving costs time at the end, though (mostly the first touch of the new
// pages), and the end of a stopped walk is what the user waits for. When the
// count can be bounded beforehand (the inodes in use on the root's file
// system), the first nodes go straight into Tree::nodes, reserved to that
// bound; reserved pages that are never touched cost no memory. Only nodes past
// the bound go to the blocks.
class NodeStore {
public:
    static constexpr unsigned Shift = 15;
    static constexpr std::size_t BlockSize = std::size_t(1) << Shift;
    static constexpr std::size_t BlockBytes = BlockSize * sizeof(Node);
    // Room in the table of blocks for 2^32 nodes past the reservation (only the
    // pages of the table that are used take memory).
    static constexpr std::size_t MaxBlocks = (std::size_t(1) << 32) / BlockSize;
    static constexpr std::uintptr_t HugePage = std::uintptr_t(1) << 21;

    // `sharedReads`: other threads read nodes while this one appends (a walk),
    // so the table of blocks is reserved whole up front and never moves. One
    // thread alone (a reader of a file) lets the table grow as it needs, so
    // that a small tree costs a small reservation.
    NodeStore(std::vector<Node>& direct, std::size_t estimate, bool sharedReads = true)
        : direct_(direct), sharedReads_(sharedReads) {
        direct_.clear();
        if (sharedReads_) blocks_.reserve(MaxBlocks);
        blockTable_ = blocks_.data();
        if (estimate > 0) {
            try {
                direct_.reserve(estimate);
                capacity_ = estimate;
            } catch (const std::exception&) {
                capacity_ = 0;  // no room to reserve: everything goes to blocks
            }
        }
        directData_ = direct_.data();
        if (capacity_ * sizeof(Node) >= HugePage) {
            // Whole huge pages inside the reservation: one fault per 2 MiB instead of one per 4 KiB.
            const auto begin = (reinterpret_cast<std::uintptr_t>(directData_) + HugePage - 1) & ~(HugePage - 1);
            const auto end = (reinterpret_cast<std::uintptr_t>(directData_ + capacity_)) & ~(HugePage - 1);
            if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
    }
    NodeStore(const NodeStore&) = delete;
    NodeStore& operator=(const NodeStore&) = delete;
    ~NodeStore() { release(); }

    std::size_t size() const { return count_; }

    // Appends `count` empty nodes and returns the first id. Several walkers
    // append under one lock and fill their nodes after it: the table of blocks
    // is reserved up front, so appending never moves what another thread reads.
    NodeId appendBatch(std::size_t count) {
        const NodeId first = count_;
        for (std::size_t i = 0; i < count; ++i) append();
        return first;
    }
    // Reads only what never changes during a walk (the reservation and the
    // table of blocks are fixed up front), not the counts appending updates.
    Node& operator[](NodeId id) {
        if (id < capacity_) return directData_[id];
        const std::size_t over = id - capacity_;
        return blockTable_[over >> Shift][over & (BlockSize - 1)];
    }

    Node& append() {
        if (count_ < capacity_) {
            ++count_;
            return direct_.emplace_back();
        }
        const std::size_t slot = (count_ - capacity_) & (BlockSize - 1);
        if (slot == 0) {
            if (blocks_.size() >= MaxBlocks) throw std::bad_alloc();
            // Room first, so that a failure to grow the table leaks no block.
            if (!sharedReads_ && blocks_.size() == blocks_.capacity()) {
                blocks_.reserve(std::min(MaxBlocks, std::max<std::size_t>(16, 2 * blocks_.size())));
                blockTable_ = blocks_.data();
            }
            void* memory = ::mmap(nullptr, BlockBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) throw std::bad_alloc();
            blocks_.push_back(static_cast<Node*>(memory));
        }
        Node* node = new (blocks_.back() + slot) Node();
        ++count_;
        return *node;
    }

    // Leaves every node in the vector given at construction. The reservation
    // past the last node stays untouched, so it takes no memory.
    void finish() {
        if (count_ > capacity_) {
            direct_.reserve(count_);
            const std::size_t overflow = count_ - capacity_;
            for (std::size_t b = 0; b < blocks_.size(); ++b) {
                const std::size_t used = std::min(BlockSize, overflow - b * BlockSize);
                for (std::size_t i = 0; i < used; ++i) {
                    direct_.push_back(std::move(blocks_[b][i]));
                    blocks_[b][i].~Node();
                }
                ::munmap(blocks_[b], BlockBytes);
                blocks_[b] = nullptr;
            }
        }
        blocks_.clear();
        count_ = 0;
        capacity_ = 0;
    }

private:
    void release() {
        const std::size_t overflow = count_ > capacity_ ? count_ - capacity_ : 0;
        for (std::size_t b = 0; b < blocks_.size(); ++b) {
            const std::size_t used = std::min(BlockSize, overflow - b * BlockSize);
            for (std::size_t i = 0; i < used; ++i) blocks_[b][i].~Node();
            ::munmap(blocks_[b], BlockBytes);
        }
        blocks_.clear();
        count_ = 0;
    }

    std::vector<Node>& direct_;
    const bool sharedReads_;
    Node* directData_ = nullptr;
    std::size_t capacity_ = 0;
    Node** blockTable_ = nullptr;
    std::vector<Node*> blocks_;
    alignas(64) std::size_t count_ = 0;
};

}  // namespace dunmere
