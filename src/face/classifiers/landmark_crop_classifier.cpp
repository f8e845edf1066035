#include "face/classifiers/landmark_crop_classifier.h"

#include "face/landmarks/danv2_inference.h"
#include "face/landmarks/landmark_utils.h"
#include "face/network_thread_scope.h"
#include "foundation/check.h"
#include "foundation/resources/resource_manager.h"
#include "io/side_data_files.h"

#include <opencv2/dnn.hpp>
#include <opencv2/imgproc.hpp>

#include <memory>

namespace korvilan {
namespace classifier_detail {

namespace {

std::string resourceBytes(const std::string& name) {
    std::unique_ptr<Resource> resource = ResourceManager::getInstance()->getResource(name);
    return resource->extractData();
}

void parseNetwork(DnnNet& net, const std::string& nnBuf, const std::string& cnnPath) {
    CHECK(net.read(nnBuf.c_str(), nnBuf.size())) << "Could not load the net from " << cnnPath;
}

void readNetworkFile(DnnNet& net, const std::string& fullCNNPath, const std::string& cnnPath) {
    CHECK(net.read(fullCNNPath.c_str())) << "Could not load the net from " << cnnPath;
}

}  // namespace

void readNetwork(DnnNet& net, const std::string& cnnPath, bool fromResources) {
    const std::string fullCNNPath = cnnPath;
    if (!fromResources) {
        readNetworkFile(net, fullCNNPath, cnnPath);
        return;
    }
    LOG(INFO) << cnnPath;
    parseNetwork(net, resourceBytes(cnnPath), cnnPath);
}

void readNetworkAndLandmarks(DnnNet& net, cv::Mat& canonicLandmarks, const std::string& cnnPath,
                             const std::string& landmarksPath, bool fromResources, int resolution) {
    const std::string fullCNNPath = cnnPath;
    cv::Mat mat;
    if (fromResources) {
        LOG(INFO) << cnnPath;
        const std::string nnBuf = resourceBytes(cnnPath);
        LOG(INFO) << landmarksPath;
        std::unique_ptr<Resource> landmarks = ResourceManager::getInstance()->getResource(landmarksPath);
        mat = loadFloatMatFromStream(landmarks->getStream(), cv::Size(2, 69));
        parseNetwork(net, nnBuf, cnnPath);
    } else {
        mat = loadFloatMatFromCSV(landmarksPath, 69, 2);
        readNetworkFile(net, fullCNNPath, cnnPath);
    }
    CHECK(!mat.empty()) << "Could not load landmarks from " << landmarksPath;
    const int width = cvRound(mat.at<float>(0, 0));
    const int height = cvRound(mat.at<float>(0, 1));
    CHECK(width == height) << "Relolution of canonic landmarks is supposed to be square";
    // A frame of no size would scale every landmark to infinity.
    CHECK(width > 0) << "Resolution of canonic landmarks is " << width;
    canonicLandmarks = mat.rowRange(1, 69).clone();
    if (width != resolution) {
        const double factor = static_cast<double>(resolution) / width;
        for (float& v : cv::Mat_<float>(canonicLandmarks)) v = static_cast<float>(v * factor);
    }
}

cv::Mat alignedCrop(const cv::Mat& image, const std::vector<cv::Point2f>& landmarks, const cv::Mat& canonicLandmarks,
                    int resolution, cv::Mat& imageROI) {
    CHECK(!canonicLandmarks.empty());
    CHECK(static_cast<int>(landmarks.size()) == canonicLandmarks.rows);
    CHECK(!image.empty());
    CHECK(image.type() == CV_8UC3);
    const cv::Mat points(canonicLandmarks.rows, canonicLandmarks.cols, canonicLandmarks.type(),
                         const_cast<cv::Point2f*>(landmarks.data()));
    cv::Mat transform;
    getLandmarksROI(image, points, canonicLandmarks, resolution, imageROI, transform, cv::INTER_CUBIC);
    return transform;
}

void checkColorChannels(const cv::Mat& imageROINormalized) {
    const bool isColor = true;
    CHECK((imageROINormalized.channels() == 3 && isColor == true) ||
          (imageROINormalized.channels() == 1 && isColor == false));
}

int runOnCrop(DnnNet& net, const cv::Mat& imageROI, int resolution,
              const std::function<void(const cv::Mat& imageROINormalized)>& checkChannels,
              const std::function<void(const cv::Mat& scores)>& checkScores, cv::Mat& scores) {
    CHECK(!imageROI.empty());
    const cv::Size sz(resolution, resolution);
    CHECK(imageROI.size() == sz) << "imageROI must be resized to " << sz;
    CHECK(imageROI.type() == CV_8UC3);
    cv::Mat rgb;
    cv::cvtColor(imageROI, rgb, cv::COLOR_BGR2RGB);

    const NetworkThreadScope oneThread;
    CHECK(!net.empty());
    const cv::Mat imageROINormalized = DANV2Inference::normalizeImage(rgb);
    checkChannels(imageROINormalized);
    const cv::Mat blob = cv::dnn::blobFromImage(imageROINormalized, 1.0, imageROINormalized.size(), cv::Scalar(),
                                                false, false);
    net.setInput(blob, "input_1");
    const cv::Mat output = net.forward();
    // A copy: the network writes its next run into the same memory.
    scores = output.reshape(1, 1).clone();
    checkScores(scores);
    CHECK(scores.type() == CV_32F);
    CHECK(cv::checkRange(scores)) << "the classifier's scores are not all finite";
    cv::Point best;
    cv::minMaxLoc(scores, nullptr, nullptr, nullptr, &best);
    return best.x;
}

}  // namespace classifier_detail
}  // namespace korvilan
