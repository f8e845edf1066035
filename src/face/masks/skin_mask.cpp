// Based on: N. A. Abdul Rahman, K. C. Wei, J. See. RGB-H-CbCr Skin Colour Model for Human
// Face Detection. 2006 (its RGB rule from J. Kovac, P. Peer, F. Solina. Human Skin Colour
// Clustering for Face Detection. EUROCON 2003).
#include "face/masks/face_masks.h"

#include "foundation/check.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdlib>

bool skinCheckRGB(int r, int g, int b) {
    const bool uniformLight = r > 95 && g > 40 && b > 20 && std::max({r, g, b}) - std::min({r, g, b}) > 15 &&
                              std::abs(r - g) > 15 && r > g && r > b;
    const bool brightLight = r > 220 && g > 210 && b > 170 && std::abs(r - g) <= 15 && r > b && g > b;
    return uniformLight || brightLight;
}

bool skinCheckYCrCb(float y, float cr, float cb) {
    const double Cr = cr, Cb = cb;
    return Cr <= 1.5862 * Cb + 20 && Cr <= -2.2857 * Cb + 432.85 && Cr <= -1.15 * Cb + 301.75 &&
           Cr >= 0.3448 * Cb + 76.2069 && Cr >= -4.5652 * Cb + 234.5652;
}

bool skinCheckHSV(float h, float s, float v) { return h < 25.f || h > 230.f; }

void updateSkinMask(const cv::Mat& image, cv::Mat& mask) {
    CHECK_EQ(mask.size(), image.size());
    CHECK_EQ(image.type(), CV_8UC3);
    CHECK_EQ(mask.type(), CV_8UC1);
    if (cv::countNonZero(mask) == 0) return;

    cv::Mat ycrcb;
    cv::cvtColor(image, ycrcb, cv::COLOR_BGR2YCrCb);
    cv::Mat floatImage, hsv;
    image.convertTo(floatImage, CV_32FC3, 1.0, 0.0);
    cv::cvtColor(floatImage, hsv, cv::COLOR_BGR2HSV);
    // Over all three channels together, as the hue band was tuned on.
    cv::normalize(hsv, hsv, 0, 255, cv::NORM_MINMAX, CV_32FC3);

    cv::Mat skin = cv::Mat::zeros(image.size(), CV_8UC1);
    for (int y = 0; y < image.rows; ++y) {
        const uint8_t* in = mask.ptr<uint8_t>(y);
        const cv::Vec3b* bgr = image.ptr<cv::Vec3b>(y);
        const cv::Vec3b* ycc = ycrcb.ptr<cv::Vec3b>(y);
        const cv::Vec3f* h = hsv.ptr<cv::Vec3f>(y);
        uint8_t* out = skin.ptr<uint8_t>(y);
        for (int x = 0; x < image.cols; ++x) {
            if (in[x] == 0) continue;
            if (skinCheckRGB(bgr[x][2], bgr[x][1], bgr[x][0]) && skinCheckYCrCb(ycc[x][0], ycc[x][1], ycc[x][2]) &&
                skinCheckHSV(h[x][0], h[x][1], h[x][2]))
                out[x] = 255;
        }
    }
    if (cv::countNonZero(skin) == 0) {
        LOG(WARNING) << "Empty skin mask!";
        return;
    }
    mask = skin;
}
