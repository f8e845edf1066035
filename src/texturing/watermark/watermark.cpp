/*
 * Blends a logo into an image at a position drawn from the non-zero pixels of a mask, and keeps
 * the set of machine names on which that draw is repeatable. The set is shared by the whole
 * process and accessed under one mutex; addWatermark consults it when the caller gives no seed.
 */
#include "texturing/watermark/watermark.h"

#include "core/machine_name.h"
#include "foundation/check.h"
#include "foundation/check_expanded.h"
#include "foundation/file_system.h"
#include "texturing/resources/resource_images.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <mutex>
#include <random>
#include <vector>

namespace {

// A function-local static is created on first use, so other static initialisers can already call
// this.
std::mutex& namesMutex() {
    static std::mutex mutex;
    return mutex;
}

std::set<std::string>& names() {
    static std::set<std::string> configured;  // ships empty
    return configured;
}

}  // namespace

std::set<std::string> testMachineNames() {
    // Returns a copy made under the lock, so callers can search it while another thread replaces
    // the set.
    std::lock_guard<std::mutex> lock(namesMutex());
    return names();
}

void setTestMachineNames(std::set<std::string> machines) {
    std::lock_guard<std::mutex> lock(namesMutex());
    names() = std::move(machines);
}

bool isTestMachine() {
    const std::string name = korvilan::getMachineName();
    return testMachineNames().count(name) != 0;
}

void addWatermark(cv::Mat& image, const std::string& folder, const uint32_t* seed) {
    CHECK_EXPANDED(image.type() == CV_8UC3);
    const cv::Mat logo = readResourceImage(pathJoin(folder, "logo.png"));
    cv::Mat watermarkMask = readResourceImage(pathJoin(folder, "mask.png"));
    if (watermarkMask.type() == CV_8UC4) {
        cv::cvtColor(watermarkMask, watermarkMask, cv::COLOR_BGRA2GRAY);
    } else if (watermarkMask.type() == CV_8UC3) {
        cv::cvtColor(watermarkMask, watermarkMask, cv::COLOR_BGR2GRAY);
    }
    CHECK_EXPANDED(watermarkMask.type() == CV_8UC1);
    CHECK_EXPANDED(logo.type() == CV_8UC4);
    // Guarantees that the clamping below finds a position where the logo fits completely.
    CHECK(logo.cols <= image.cols && logo.rows <= image.rows)
        << "the watermark logo (" << logo.cols << " x " << logo.rows << ") is larger than the image (" << image.cols
        << " x " << image.rows << ")";
    std::vector<cv::Point> allowed;
    cv::findNonZero(watermarkMask, allowed);
    CHECK(!allowed.empty()) << "the watermark mask " << pathJoin(folder, "mask.png") << " allows no position";

    std::mt19937 generator;
    if (seed != nullptr) {
        generator.seed(*seed);
    } else {
        std::random_device device("default");
        generator.seed(device());
        // Replaces the random seed, so the same mask yields the same position in each call.
        if (isTestMachine()) generator.seed(0);
    }
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<int> draw(0, int(allowed.size()) - 1);
    const cv::Point m = allowed[size_t(draw(generator))];
    // In 64 bits: a wide mask over a tall image would overflow the product.
    const int64_t s = image.rows / watermarkMask.rows;
    // With an image 1000 wide, a logo 200 wide and a centre at 950, the left edge would be 850 and
    // is pulled back to 800.
    const int x = int(std::max<int64_t>(std::min<int64_t>(s * m.x - logo.cols / 2, image.cols - logo.cols), 0));
    const int y = int(std::max<int64_t>(std::min<int64_t>(s * m.y - logo.rows / 2, image.rows - logo.rows), 0));
    for (int r = 0; r < logo.rows; ++r) {
        const cv::Vec4b* l = logo.ptr<cv::Vec4b>(r);
        cv::Vec3b* p = image.ptr<cv::Vec3b>(y + r) + x;
        for (int c = 0; c < logo.cols; ++c) {
            const float a = float(l[c][3]) / 255.0f;
            // Linear blend, truncated to an integer: alpha 128 over 100 with logo value 200 gives
            // 150.
            for (int k = 0; k < 3; ++k) p[c][k] = uchar(int(float(p[c][k]) * (1.0f - a) + float(l[c][k]) * a));
        }
    }
}
