// OpenCV's allocations failing as they do when memory runs out, for tests
// of what a failed cv::Mat::create leaves behind.
#pragma once

#include <opencv2/core.hpp>

// While one exists, every matrix made with OpenCV's default allocator
// fails with the StsNoMem exception of OpenCV's own out-of-memory path,
// and create() leaves the matrix with the size it was asked for and no
// data. Matrices made before keep their memory and are freed as usual.
class FailingAllocations : public cv::MatAllocator {
public:
    FailingAllocations() : previous_(cv::Mat::getDefaultAllocator()) { cv::Mat::setDefaultAllocator(this); }
    ~FailingAllocations() override { cv::Mat::setDefaultAllocator(previous_); }
    FailingAllocations(const FailingAllocations&) = delete;
    FailingAllocations& operator=(const FailingAllocations&) = delete;

    cv::UMatData* allocate(int, const int*, int, void*, size_t*, cv::AccessFlag,
                           cv::UMatUsageFlags) const override
    {
        CV_Error(cv::Error::StsNoMem, "Failed to allocate (test)");
    }
    bool allocate(cv::UMatData*, cv::AccessFlag, cv::UMatUsageFlags) const override { return false; }
    void deallocate(cv::UMatData* data) const override { previous_->deallocate(data); }

private:
    cv::MatAllocator* previous_;
};
