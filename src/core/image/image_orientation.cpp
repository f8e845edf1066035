/*
 * Maps images, rectangles and points between the device's frame and the upright one. The orient
 * and deorient functions for images and rectangles share one worker each, told apart by the
 * `inverse` flag, while points are only mapped back. The image, rectangle and point formulas
 * describe the same turns, so a change to one needs the matching change in the others.
 */
#include "core/image/image_orientation.h"

#include "foundation/check.h"

#include <cmath>

namespace {

constexpr char kUnknownOrientation[] = "Unknown device orientation";

// Flips around an axis (OpenCV's flip code), then transposes.
void flipTranspose(const cv::Mat& src, int flipCode, cv::Mat& dst) {
    cv::Mat flipped;
    // For a W x H source, flip code 0 sends pixel (x, y) to (x, H - 1 - y), and the transpose to
    // (H - 1 - y, x). Flip code 1 ends at (y, W - 1 - x). The result is H wide and W high.
    cv::flip(src, flipped, flipCode);
    cv::transpose(flipped, dst);
}

// The orientations that pass through silently. The callers ask only in their default branch, after
// the turning orientations are dealt with.
bool isUpright(DeviceOrientation o) {
    return o == DEVICE_ORIENTATION_LANDSCAPE_LEFT || o == DEVICE_ORIENTATION_FACE_UP ||
           o == DEVICE_ORIENTATION_FACE_DOWN;
}

// Turns the image by a quarter turn clockwise (flip code 0), counter-clockwise (flip code 1)
// or a half turn, as picked by the orientation and the direction.
void turnImage(const cv::Mat& src, DeviceOrientation o, bool inverse, cv::Mat& dst) {
    switch (o) {
        case DEVICE_ORIENTATION_PORTRAIT:
            // The inverse of a quarter turn is the opposite quarter turn, so `inverse` just swaps
            // the flip codes of the two portrait cases.
            flipTranspose(src, inverse ? 1 : 0, dst);
            return;
        case DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN:
            flipTranspose(src, inverse ? 0 : 1, dst);
            return;
        case DEVICE_ORIENTATION_LANDSCAPE_RIGHT: {
            // Flipping into a matrix of its own leaves the pixels of `src` intact even when `dst`
            // already shares them.
            cv::Mat turned;
            cv::flip(src, turned, -1);
            dst = turned;
            return;
        }
        default:
            if (!isUpright(o)) LOG(WARNING) << kUnknownOrientation;
            dst = src;
    }
}

// The rectangle's place after the turn of turnImage; `size` is the device image's.
void turnRectangle(const cv::Rect_<int>& r, const cv::Size_<int>& size, DeviceOrientation o, bool inverse,
                   cv::Rect_<int>& out) {
    // These stay the device image's sides in both directions, also when `r` lies in the upright
    // image, whose sides are swapped after a quarter turn.
    const int W = size.width, H = size.height;
    switch (o) {
        case DEVICE_ORIENTATION_PORTRAIT:
            // In a 640 x 480 device image, x 10, y 20, 30 wide, 40 high becomes x 480 - 20 - 40 =
            // 420, y 10, 40 wide, 30 high. The inverse gives x 10, y 480 - 40 - 420 = 20 and the
            // old sides.
            out = inverse ? cv::Rect_<int>(r.y, H - r.width - r.x, r.height, r.width)
                          : cv::Rect_<int>(H - r.y - r.height, r.x, r.height, r.width);
            return;
        case DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN:
            out = inverse ? cv::Rect_<int>(W - r.height - r.y, r.x, r.height, r.width)
                          : cv::Rect_<int>(r.y, W - r.x - r.width, r.height, r.width);
            return;
        case DEVICE_ORIENTATION_LANDSCAPE_RIGHT:
            // A half turn undoes itself, so `inverse` plays no part.
            out = cv::Rect_<int>(W - r.x - r.width, H - r.y - r.height, r.width, r.height);
            return;
        default:
            if (!isUpright(o)) LOG(WARNING) << kUnknownOrientation;
            out = r;
    }
}

}  // namespace

void orientImage(const cv::Mat& src, DeviceOrientation o, cv::Mat& dst) { turnImage(src, o, false, dst); }

void deorientImage(const cv::Mat& src, DeviceOrientation o, cv::Mat& dst) { turnImage(src, o, true, dst); }

void orientRectangle(const cv::Rect_<int>& r, const cv::Size_<int>& size, DeviceOrientation o,
                     cv::Rect_<int>& out) {
    turnRectangle(r, size, o, false, out);
}

void deorientRectangle(const cv::Rect_<int>& r, const cv::Size_<int>& size, DeviceOrientation o,
                       cv::Rect_<int>& out) {
    turnRectangle(r, size, o, true, out);
}

void deorientPoint(cv::Point_<float> p, const cv::Size_<int>& size, DeviceOrientation o,
                   cv::Point_<float>& out) {
    // A point names a pixel, whose last index is size - 1, hence the - 1 that the rectangle
    // formulas do without. With H = 480 the upright pixel (479, 0) returns to (0, 480 - 479 - 1) =
    // (0, 0).
    const float W = static_cast<float>(size.width), H = static_cast<float>(size.height);
    switch (o) {
        case DEVICE_ORIENTATION_PORTRAIT:
            out = cv::Point_<float>(p.y, H - p.x - 1);
            return;
        case DEVICE_ORIENTATION_PORTRAIT_UPSIDE_DOWN:
            out = cv::Point_<float>(W - p.y - 1, p.x);
            return;
        case DEVICE_ORIENTATION_LANDSCAPE_RIGHT:
            out = cv::Point_<float>(W - p.x - 1, H - p.y - 1);
            return;
        default:
            // Called per landmark: one warning is enough.
            if (!isUpright(o)) {
                LOG_FIRST_N(WARNING, 1) << kUnknownOrientation;
            }
            out = p;
    }
}

void deorientPoint(cv::Point_<int> p, const cv::Size_<int>& size, DeviceOrientation o, cv::Point_<int>& out) {
    cv::Point_<float> deoriented;
    // Whole numbers up to 2^24 are exact in float, so pixel coordinates of ordinary images come
    // back unchanged by the detour.
    deorientPoint(cv::Point_<float>(static_cast<float>(p.x), static_cast<float>(p.y)), size, o, deoriented);
    out = cv::Point_<int>(static_cast<int>(std::lrint(deoriented.x)), static_cast<int>(std::lrint(deoriented.y)));
}
