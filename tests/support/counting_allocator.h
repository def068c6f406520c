// OpenCV's allocations counted, for tests of what a painting leaves alive.
#pragma once

#include <opencv2/core.hpp>

#include <atomic>

// While installed (CountedAllocations), every matrix made with OpenCV's
// default allocator is made through this one, which counts those made and
// those still alive. It is never destroyed: a matrix it made may be freed
// at any time later, also at the process's exit.
class CountingAllocator : public cv::MatAllocator {
public:
    static CountingAllocator& instance()
    {
        static CountingAllocator* const counting = new CountingAllocator;
        return *counting;
    }

    int made() const { return made_.load(); }
    int alive() const { return alive_.load(); }
    void restart() { made_ = 0; }

    cv::UMatData* allocate(int dims, const int* sizes, int type, void* data, size_t* step,
                           cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        cv::UMatData* u = base_->allocate(dims, sizes, type, data, step, flags, usage);
        if (u != nullptr) {
            // Freed through this allocator, so that its end is counted.
            u->currAllocator = u->prevAllocator = this;
            ++made_;
            ++alive_;
        }
        return u;
    }
    bool allocate(cv::UMatData* u, cv::AccessFlag flags, cv::UMatUsageFlags usage) const override
    {
        return base_->allocate(u, flags, usage);
    }
    void deallocate(cv::UMatData* u) const override
    {
        if (u == nullptr)
            return;
        --alive_;
        base_->deallocate(u);
    }

private:
    CountingAllocator() : base_(cv::Mat::getStdAllocator()) {}

    cv::MatAllocator* base_;
    mutable std::atomic<int> made_{0};
    mutable std::atomic<int> alive_{0};
};

// Counts from zero made in its scope, the allocator installed meanwhile.
class CountedAllocations {
public:
    CountedAllocations() : previous_(cv::Mat::getDefaultAllocator())
    {
        CountingAllocator::instance().restart();
        cv::Mat::setDefaultAllocator(&CountingAllocator::instance());
    }
    ~CountedAllocations() { cv::Mat::setDefaultAllocator(previous_); }
    CountedAllocations(const CountedAllocations&) = delete;
    CountedAllocations& operator=(const CountedAllocations&) = delete;

    int made() const { return CountingAllocator::instance().made(); }
    int alive() const { return CountingAllocator::instance().alive(); }

private:
    cv::MatAllocator* previous_;
};
