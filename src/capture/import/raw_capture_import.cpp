/*
 * Loads a recorded capture whose text table pairs colour images with depth maps, and adjusts depth
 * maps for a bias that grows with the square of the depth. The table is read word by word: its
 * header must match the chosen mode, then each row supplies the words from which file names and
 * times are made. The wanted images are loaded row by row, while the largest gap between the
 * paired times is tracked for a final message. The bias adjustment is a separate step that the
 * import does not call.
 */
#include "capture/import/raw_capture_import.h"

#include "capture/names/capture_filenames.h"
#include "core/geometry/pose_conversions.h"
#include "foundation/cv_assert.h"
#include "foundation/file_system.h"
#include "foundation/regular_files.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace {

// A table word that becomes part of a file name must not lead out of the folder.
const std::string& nameWord(const std::string& word) {
    if (word.find('/') != std::string::npos || word.find('\\') != std::string::npos ||
        word.find("..") != std::string::npos) {
        cv::error(cv::Error::StsBadArg, "Wrong file name word in the time data file: " + word, "importRawDataset",
                  __FILE__, __LINE__);
    }
    return word;
}

cv::Mat readImage(const std::string& path) {
    cv::Mat image = readImageFile(path, cv::IMREAD_UNCHANGED);
    if (image.empty()) cv::error(cv::Error::StsError, "Cannot read the image " + path, "importRawDataset", __FILE__, __LINE__);
    return image;
}

cv::Mat readColourImage(const std::string& path, bool convertToRgba) {
    cv::Mat image = readImage(path);
    // The conversion needs three or four channels, so a grey image raises an error here, while
    // without the conversion it is returned as it is.
    if (convertToRgba) cv::cvtColor(image, image, cv::COLOR_BGR2RGBA);
    return image;
}

double timeValue(const std::string& word) { return std::strtod(word.c_str(), nullptr); }

}  // namespace

void importRawDataset(const std::string& folder, bool areKeyframes, std::vector<cv::Mat>* images,
                      std::vector<cv::Mat>* depths, std::vector<cv::Mat>* keyframeImages,
                      std::vector<double>* imageTimes, std::vector<double>* depthTimes, bool convertToRgba) {
    const std::string tablePath = folder + (areKeyframes ? "/timeImageData.txt" : "/timeData.txt");
    std::ifstream table;
    if (isRegularFile(tablePath)) table.open(tablePath);
    if (!table.is_open()) {
        cv::error(cv::Error::StsError, "Cannot open the time data file: " + tablePath, CV_Func, __FILE__, __LINE__);
    }
    if (areKeyframes) {
        std::string header_1, header_2, header_3;
        table >> header_1 >> header_2 >> header_3;
        CV_Assert(header_1 == "imageNumber");
        CV_Assert(header_2 == "imageTime");
        CV_Assert(header_3 == "depthTime");
    } else {
        std::string header_1, header_2;
        table >> header_1 >> header_2;
        CV_Assert(header_1 == "imageTime");
        CV_Assert(header_2 == "depthTime");
    }
    // Clearing waits until the header has been accepted, so a wrong table leaves the caller's
    // lists as they were.
    if (images) images->clear();
    if (depths) depths->clear();
    if (imageTimes) imageTimes->clear();
    if (depthTimes) depthTimes->clear();

    double maxDifference = 0.0;
    int maxDifferenceRow = -1;
    for (int row = 0;; ++row) {
        std::string number, imageTime, depthTime;
        if (areKeyframes && !(table >> number)) break;
        // A last row that lacks a word ends the loop like the end of the file and adds nothing to
        // the lists.
        if (!(table >> imageTime >> depthTime)) break;
        // A number word "00012_a" gives "00012", and a shorter word is kept whole. In the other
        // mode the word is empty, which passes both calls and gives an empty string.
        const std::string keyframe = nameWord(number).substr(0, 5);
        if (images) images->push_back(readColourImage(folder + "/" + nameWord(imageTime) + ".jpg", convertToRgba));
        if (keyframeImages) {
            CV_Assert(areKeyframes);
            keyframeImages->push_back(
                readColourImage(folder + "/" + capture_names::kOriginalBgrImagePrefix + keyframe + ".jpg", convertToRgba));
        }
        if (depths) {
            // In key-frame mode the depth time names no file, so it is used only as a number and
            // does not go through nameWord.
            const std::string name = areKeyframes ? keyframe : nameWord(depthTime);
            depths->push_back(depth2float(readImage(folder + "/" + capture_names::kDepthPrefix + name + ".png")));
        }
        const double c = timeValue(imageTime), d = timeValue(depthTime);
        const double difference = std::fabs(c - d);
        if (imageTimes) imageTimes->push_back(c);
        if (depthTimes) depthTimes->push_back(d);
        // The strict comparison keeps the first of equal rows. Rows count from 0 after the header,
        // and -1 remains when there are no rows or no pair differs.
        if (difference > maxDifference) {
            maxDifference = difference;
            maxDifferenceRow = row;
        }
    }
    table.close();
    std::cout << "max timestamp diff: " << maxDifference << " (for " << (areKeyframes ? "keyframe" : "frame") << " #"
              << maxDifferenceRow << ")" << std::endl;
}

void compensateDepthBias(cv::Mat& depth32F, bool addBias) {
    CV_Assert(depth32F.type() == CV_32FC1);
    const double k = static_cast<double>(0.0075f);
    const double sign = addBias ? 1.0 : -1.0;
    for (int r = 0; r < depth32F.rows; ++r) {
        float* row = depth32F.ptr<float>(r);
        for (int c = 0; c < depth32F.cols; ++c) {
            const double d = row[c];
            // The two directions are not exact inverses, as the term is taken from the current
            // value: 2 becomes 2.03 with addBias, and 2.03 without it becomes about 1.9991.
            row[c] = static_cast<float>(d + sign * k * d * d);
        }
    }
}
