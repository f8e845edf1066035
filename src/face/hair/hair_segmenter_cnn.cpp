/*
 * Cuts a landmark-aligned crop out of a photo and runs the hair network on it. The constructor
 * loads the canonical points and scales them once to the crop's frame; segment aligns the photo to
 * them and hands the crop to segmentROI, which also accepts a crop made elsewhere. Sizes and types
 * are checked both before the network runs and on the mask it returns.
 */
#include "face/hair/hair_segmenter_cnn.h"

#include "core/params/resource_names.h"
#include "face/landmarks/landmark_utils.h"
#include "face/network_thread_scope.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "io/side_data_files.h"
#include "nn/networks/hair_networks.h"

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <memory>

namespace korvilan {

namespace {

// getResolution in the header returns this number as a literal, so the two must change together.
constexpr int resolution = 256;

std::string segmentationResource(const std::string& name) {
    return pathJoin(pathJoin(resourceNames::hairResourcesFolder, resourceNames::hairSegmentationFolder), name);
}

}  // namespace

HairSegmenterCNN::HairSegmenterCNN()
    : HairSegmenterCNN(segmentationResource(pathJoin(resourceNames::hairNetworkFolder, resourceNames::hairNetwork)),
                       segmentationResource(resourceNames::hairCanonicLandmarks)) {}

HairSegmenterCNN::HairSegmenterCNN(const std::string& networkPath, const std::string& canonicLandmarksPath) {
    std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(canonicLandmarksPath);
    const cv::Mat mat = loadFloatMatFromStream(resource->getStream(), 69, 2);
    const float frameWidth = mat.at<float>(0, 0), frameHeight = mat.at<float>(0, 1);
    // Truncating a value beyond an int is undefined.
    CHECK(std::fabs(frameWidth) < 2147483648.f && std::fabs(frameHeight) < 2147483648.f)
        << "the canonical landmarks' frame " << frameWidth << " x " << frameHeight << " is no size";
    const int width = static_cast<int>(frameWidth);
    const int height = static_cast<int>(frameHeight);
    CHECK(width == height);
    // A frame of no size would scale every landmark to infinity.
    CHECK(width > 0) << "the canonical landmarks' frame is " << width << " wide";
    // A view without the frame row; it shares and keeps alive the loaded matrix's buffer.
    canonicLandmarks = mat.rowRange(1, 69);
    if (width != resolution) {
        const float factor = static_cast<float>(resolution) / static_cast<float>(width);
        // The Mat_ header shares the float data, so the loop writes through to the member. A
        // 512-wide frame gives factor 0.5 and moves x = 300 to 150.
        for (float& v : cv::Mat_<float>(canonicLandmarks)) v *= factor;
    }
    this->networkPath = networkPath;
}

void HairSegmenterCNN::segment(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, cv::Mat& imageROI,
                               cv::Mat& maskROI, cv::Ptr<cv::Mat> transform, bool floatMask) const {
    CHECK(!canonicLandmarks.empty());
    // The header built below spans this many rows of the vector's memory, so a shorter vector
    // would be read past its end.
    CHECK(static_cast<int>(landmarks.size()) == canonicLandmarks.rows);
    CHECK(!image.empty());
    CHECK(image.type() == CV_8UC3);
    // Wraps the caller's points without copying: a Point2f is two adjacent floats, one row of the
    // 68 x 2 matrix. The const_cast is there because cv::Mat takes a non-const pointer.
    const cv::Mat points(canonicLandmarks.rows, 2, canonicLandmarks.type(),
                         const_cast<cv::Point2f*>(landmarks.data()));
    cv::Mat similarity;
    getLandmarksROI(image, points, canonicLandmarks, resolution, imageROI, similarity, cv::INTER_CUBIC);
    segmentROI(imageROI, maskROI, floatMask);
    // Assigned last, so a failed check in segmentROI leaves the caller's transform as it was.
    if (transform) *transform = similarity;
}

void HairSegmenterCNN::segmentROI(const cv::Mat& imageROI, cv::Mat& maskROI, bool floatMask) const {
    CHECK(!imageROI.empty());
    CHECK(imageROI.size() == cv::Size(resolution, resolution));
    CHECK(imageROI.type() == CV_8UC3);
    {
        const NetworkThreadScope oneThread;
        mxnet_segment_haircut(networkPath, imageROI, maskROI, floatMask, nullptr);
    }
    CHECK(maskROI.size() == imageROI.size());
    if (floatMask) {
        CHECK(maskROI.type() == CV_32FC1);
    } else {
        CHECK(maskROI.type() == CV_8UC1);
    }
}

}  // namespace korvilan
