/*
 * Takes column medians by sorting row indices instead of values: the middle row of the index
 * matrix tells which sample to read from the unsorted input.
 */
#include "core/image/column_median.h"

#include "foundation/cv_assert.h"

// T must be the element type of both `samples` and `medians`.
template <typename T>
static void pickMedians(const cv::Mat& samples, const cv::Mat& order, cv::Mat& medians) {
    // A column 7, 1, 5, 3 sorts to the rows 1, 3, 2, 0; middle = 2 then picks row 2, the value 5.
    const int middle = samples.rows / 2;
    for (int c = 0; c < samples.cols; ++c) medians.at<T>(0, c) = samples.at<T>(order.at<int>(middle, c), c);
}

void computeMedianPerColumn(const cv::Mat& samples, cv::Mat& medians) {
    if (samples.empty()) {
        medians = cv::Mat();
        return;
    }
    CV_Assert(samples.type() == CV_32FC1 || samples.type() == CV_8UC1);
    cv::Mat order;
    cv::sortIdx(samples, order, cv::SORT_EVERY_COLUMN | cv::SORT_ASCENDING);
    // A fresh matrix: `medians` may share data with `samples`.
    cv::Mat result(1, samples.cols, samples.type());
    if (samples.type() == CV_32FC1) {
        pickMedians<float>(samples, order, result);
    } else {
        pickMedians<uchar>(samples, order, result);
    }
    medians = result;
}
