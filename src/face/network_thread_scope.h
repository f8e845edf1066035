// OpenCV's thread count held at 1 while a face network runs, and put back to the count read
// before however the run ends, a failed check included.
#pragma once

#include <opencv2/core/utility.hpp>

namespace korvilan {

class NetworkThreadScope {
public:
    NetworkThreadScope() : saved_(cv::getNumThreads()) { cv::setNumThreads(1); }
    ~NetworkThreadScope() { cv::setNumThreads(saved_); }
    NetworkThreadScope(const NetworkThreadScope&) = delete;
    NetworkThreadScope& operator=(const NetworkThreadScope&) = delete;

private:
    int saved_;
};

}  // namespace korvilan
