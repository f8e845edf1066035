/*
 * Fills a test's resource folder with network and table files, and makes or unpacks the small data
 * the face tests need. Each put function joins constants from resourceNames into a relative path
 * and passes it with the caller's bytes to folder.put, keeping no state of its own. bandPhoto and
 * landmarkPoints work on matrices alone and touch no folder.
 */
#include "support/face_networks.h"

#include "core/params/resource_names.h"

namespace testing_support {

namespace {

std::string hairResource(const char* network, const char* file) {
    return std::string(resourceNames::hairResourcesFolder) + "/" + network + "/" + file;
}

}  // namespace

cv::Mat bandPhoto(const cv::Size& size) {
    cv::Mat photo(size, CV_8UC3, cv::Scalar::all(40));
    // rowRange shares the photo's pixels, so setTo paints the photo itself. The division rounds
    // down: height 64 whitens rows 0 to 11, and a height below 5 leaves no band.
    photo.rowRange(0, size.height / 5).setTo(cv::Scalar::all(255));
    return photo;
}

void putLandmarkModel(const TempResourceFolder& folder, const LandmarkModelFiles& files) {
    namespace names = resourceNames;
    const std::string base = std::string(names::faceAnalysisFolder) + "/";
    // The struct counts stages from 0 but the resource names count from 1, so stage0 belongs under
    // danv2Stage1 and stage1 under danv2Stage2.
    folder.put(base + names::danv2Stage1, files.stage0);
    folder.put(base + names::danv2MeanShape1, files.meanShape0);
    folder.put(base + names::danv2Config1, files.config0);
    folder.put(base + names::danv2Stage2, files.stage1);
    folder.put(base + names::danv2MeanShape2, files.meanShape1);
    folder.put(base + names::danv2Config2, files.config1);
}

void putDetector(const TempResourceFolder& folder, const std::string& networkBytes) {
    folder.put(std::string(resourceNames::faceAnalysisFolder) + "/" + resourceNames::faceDetector, networkBytes);
}

std::vector<cv::Point2f> landmarkPoints(const cv::Mat& landmarks) {
    // A CV_32F matrix is shared here, while another depth would be converted into a copy. Column 0
    // becomes x and column 1 y, so at least two columns are required.
    const cv::Mat_<float> m = landmarks;
    std::vector<cv::Point2f> points;
    for (int i = 0; i < m.rows; ++i) points.emplace_back(m(i, 0), m(i, 1));
    return points;
}

void putAttributeClassifier(const TempResourceFolder& folder, const std::string& classifierFolder,
                            const std::string& networkBytes, const std::string& canonicLandmarks) {
    // The three classifiers name their network folder and files alike.
    folder.put(classifierFolder + "/" + resourceNames::raceNetworkFolder + "/" + resourceNames::raceNetwork,
               networkBytes);
    // An empty string means no file is written, not an empty file.
    if (!canonicLandmarks.empty())
        folder.put(classifierFolder + "/" + resourceNames::ageCanonicLandmarks, canonicLandmarks);
}

void putHairSegmenter(const TempResourceFolder& folder, const std::string& networkBytes,
                      const std::string& canonicLandmarks) {
    const char* seg = resourceNames::hairSegmentationFolder;
    // The network sits one folder deeper than the landmark table. The classifier uses the same
    // network names, so only the segment folder keeps the two apart.
    folder.put(hairResource(seg, resourceNames::hairNetworkFolder) + "/" + resourceNames::hairNetwork, networkBytes);
    folder.put(hairResource(seg, resourceNames::hairCanonicLandmarks), canonicLandmarks);
}

void putHairClassifier(const TempResourceFolder& folder, const std::string& networkBytes,
                       const std::string& haircutDictionary) {
    const char* cls = resourceNames::hairClassificationFolder;
    folder.put(hairResource(cls, resourceNames::hairNetworkFolder) + "/" + resourceNames::hairNetwork, networkBytes);
    folder.put(hairResource(cls, resourceNames::hairClassesList), haircutDictionary);
}

}  // namespace testing_support
