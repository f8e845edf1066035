// The three networks run on converted dumps in reference mode.
#include "foundation/check.h"
#include "nn/developer/network_dumps.h"
#include "nn/networks/hair_networks.h"
#include "nn/networks/head_network.h"

#include <opencv2/imgcodecs.hpp>

#include <fstream>
#include <string>

namespace {

// imread reports a missing or undecodable image by returning an empty Mat, so the emptiness test
// turns that into a failure naming the path.
cv::Mat readImage(const std::string& path, int flags) {
    cv::Mat image = cv::imread(path, flags);
    CHECK(!image.empty()) << "Could not read " << path;
    return image;
}

// The converted network, opened as a file: the resource store takes only names inside its root.
std::ifstream openNetwork(const std::string& folder) {
    std::ifstream network(folder + "/net.bin", std::ios::binary);
    CHECK(network.is_open()) << "Could not open " << folder << "/net.bin";
    return network;
}

// The null test comes before the dereference and before the conversion to std::string, which is
// undefined for a null pointer. Each test calls this before it uses the folder for anything else.
std::string checkedFolder(const char* folder) {
    CHECK(folder && *folder) << "the developer checks need a dump folder";
    return folder;
}

}  // namespace

void mxnet_head_test(const char* folder) {
    const std::string dir = checkedFolder(folder);
    // The conversion has to come first, because openNetwork below opens the net.bin it writes. Its
    // streams are closed by the time it returns, so the whole file is there to read.
    writeNetworkFromDumps(folder, 0, "net");
    const cv::Mat roi = readImage(dir + "/input_roi.png", cv::IMREAD_COLOR);
    std::ifstream network = openNetwork(dir);
    // These five results are dropped; the run serves the comparison with the dumps, for which the
    // folder goes in as the last argument.
    cv::Mat texture, bald, full, mask, multipliers;
    korvilan::predictHead(network, roi, texture, bald, full, mask, multipliers, folder);
}

void mxnet_seg_test_full(const char* folder) {
    const std::string dir = checkedFolder(folder);
    writeNetworkFromDumps(folder, 1, "net");
    const cv::Mat roi = readImage(dir + "/input_roi.png", cv::IMREAD_COLOR);
    std::ifstream network = openNetwork(dir);
    cv::Mat mask;
    korvilan::segmentHaircut(network, roi, mask, false, folder);
    CHECK(cv::imwrite(dir + "/mask_out.png", mask)) << "Could not write " << dir << "/mask_out.png";
}

void mxnet_cl_test_full(const char* folder) {
    const std::string dir = checkedFolder(folder);
    writeNetworkFromDumps(folder, 1, "net");
    // The flags fix the channel count whatever the files hold: one channel for the mask, three for
    // the image.
    const cv::Mat mask = readImage(dir + "/mask.png", cv::IMREAD_GRAYSCALE);
    const cv::Mat roi = readImage(dir + "/input_roi.png", cv::IMREAD_COLOR);
    std::ifstream network = openNetwork(dir);
    cv::Mat scores;
    korvilan::classifyHaircut(network, roi, mask, scores, folder);
}
