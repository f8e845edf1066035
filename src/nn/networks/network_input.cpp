/*
 * Turns 8-bit images into float planes between about -1 and 1, and loads layer records from a
 * stream or a stored resource. imagePlanes has to run first because it shapes the tensor;
 * appendMaskPlane then checks the mask against that width and height and adds its plane behind the
 * others. loadNetworkResource opens the stream and passes it to loadNetwork.
 */
#include "nn/networks/network_input.h"

#include "foundation/check.h"
#include "foundation/resources/resource_manager.h"

#include <fstream>
#include <memory>

namespace korvilan {

namespace {

// Byte 0 becomes -1, byte 51 about -0.6 and byte 255 about 1.
constexpr float kByteScale = 0.007843138f;  // 2/255

}  // namespace

void imagePlanes(const cv::Mat& image, Tensor& planes) {
    CHECK(image.type() == CV_8UC3 && !image.empty())
        << "the network takes a colour image, not " << image.cols << " x " << image.rows
        << " of type " << image.type();
    const uint64_t n = image.total();
    planes.shape(3, image.cols, image.rows);
    float* red = planes.data();
    float* green = red + n;
    float* blue = green + n;
    uint64_t j = 0;
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* px = image.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x, ++j, px += 3) {
            red[j] = px[2] * kByteScale - 1.f;
            green[j] = px[1] * kByteScale - 1.f;
            blue[j] = px[0] * kByteScale - 1.f;
        }
    }
}

void appendMaskPlane(const cv::Mat& mask, Tensor& planes) {
    const uint64_t n = static_cast<uint64_t>(planes.width) * static_cast<uint64_t>(planes.height);
    CHECK(mask.type() == CV_8UC1 && mask.total() == n)
        << "the hair mask must be one byte per pixel of the " << planes.width << " x "
        << planes.height << " image, not " << mask.cols << " x " << mask.rows << " of type "
        << mask.type();
    // The loop below walks bytes.data without row strides, so a mask with gaps between its rows is
    // first copied into one block.
    const cv::Mat bytes = mask.isContinuous() ? mask : mask.clone();
    const uint64_t first = planes.size();
    CHECK(planes.values.resize(first + n)) << "Unable to allocate memory for the input planes";
    planes.channels += 1;
    // Taken after the resize, which may move the storage.
    float* plane = planes.data() + first;
    for (uint64_t j = 0; j < n; ++j) plane[j] = bytes.data[j] * kByteScale - 1.f;
}

void loadNetwork(std::istream& network, const char* referenceDir, LayerList& net, int64_t startTicks) {
    std::ifstream reference;
    // A reference file that does not open is no error: is_open() is then false and the loader gets
    // null.
    if (referenceDir) reference.open(std::string(referenceDir) + "/netin.bin", std::ios::binary);
    loadNetworkLayers(network, net, reference.is_open() ? &reference : nullptr);
    LOG(INFO) << "loading neural network time: "
              << static_cast<double>(cv::getTickCount() - startTicks) / cv::getTickFrequency() << "s";
}

void loadNetworkResource(const std::string& path, const char* referenceDir, LayerList& net) {
    // Read before the resource is fetched, so the logged time includes opening it.
    const int64_t start = cv::getTickCount();
    std::unique_ptr<Resource> networkResource = ResourceManager::getInstance()->getResource(path);
    CHECK(networkResource->good()) << path;
    loadNetwork(networkResource->getStream(), referenceDir, net, start);
}

}  // namespace korvilan
