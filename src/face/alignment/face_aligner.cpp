/*
 * Turns a packed three-channel photo into a grey working image, runs the shape predictor on it and
 * returns the landmarks as points. The constructors differ in where the predictor comes from: the
 * built-in bytes, a file, a caller's buffer or an existing object. The detectLandmarks overloads
 * form a chain: the orientation form turns photo and rectangle upright and calls the matrix form,
 * which checks the layout and calls the raw-pixel form. That last one rewrites the shared grey
 * image even though it is const, since only the pointer to the image is const there.
 */
#include "face/alignment/face_aligner.h"

#include "core/image/image_orientation.h"
#include "face/alignment/embedded_landmark_model.h"
#include "foundation/check_expanded.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

// The whole range becomes the get area at once and no refill is defined, so reading past the end
// gives end of file. The const_cast is there because setg takes non-const pointers; the bytes must
// outlive the buffer.
membuf::membuf(const char* begin, const char* end) {
    char* first = const_cast<char*>(begin);
    setg(first, first, const_cast<char*>(end));
}

membuf::~membuf() = default;

namespace dlib {

// Copies of this object share one stream, and therefore one read position.
memory_deserialize::memory_deserialize(const std::string& data)
    : in_(std::make_shared<std::istringstream>(data, std::ios::in)) {
    if (in_->fail() || in_->bad()) throw serialization_error("Error");
}

}  // namespace dlib

namespace {

using Image = dlib::array2d<unsigned char>;

// Whether an int holds the value (the largest float below 2^31 is the bound); false for NaN.
bool fitsInt(float v) { return std::abs(v) <= 2147483520.f; }

// A new predictor read by `read` from its stream; nothing is kept when the read throws.
template <typename Read>
dlib::shape_predictor* readPredictor(Read&& read) {
    // The unique_ptr frees a half-read predictor if the read throws; release hands ownership to
    // the caller only after success.
    std::unique_ptr<dlib::shape_predictor> predictor(new dlib::shape_predictor);
    read(*predictor);
    return predictor.release();
}

}  // namespace

// A constructor that throws never reaches the destructor, so the grey image stays in a unique_ptr
// until the predictor has been read. Storing it in the raw member earlier would leak it on a
// failed read.
FaceAligner::FaceAligner() : predictor(nullptr), image(nullptr), ownsPredictor(true) {
    std::unique_ptr<Image> grey(new Image);
    predictor = readPredictor([](dlib::shape_predictor& p) {
        unsigned int size = 0;
        const char* bytes = reinterpret_cast<const char*>(get_file_shape_predictor_68_face_landmarks_dat(size));
        membuf buffer(bytes, bytes + size);
        std::istream in(&buffer);
        dlib::deserialize(p, in);
    });
    image = grey.release();
}

FaceAligner::FaceAligner(const std::string& path) : predictor(nullptr), image(nullptr), ownsPredictor(true) {
    std::unique_ptr<Image> grey(new Image);
    predictor = readPredictor([&](dlib::shape_predictor& p) { dlib::deserialize(path) >> p; });
    image = grey.release();
}

FaceAligner::FaceAligner(void* existing)
    : predictor(static_cast<dlib::shape_predictor*>(existing)), image(nullptr), ownsPredictor(false) {
    // Checked before the image is allocated, because a throw after that would leak it.
    CHECK(existing != nullptr) << "an aligner needs a predictor to borrow";
    image = new Image;
}

FaceAligner::FaceAligner(const void* data, int size) : predictor(nullptr), image(nullptr), ownsPredictor(true) {
    CHECK(size >= 0) << "a model buffer cannot hold " << size << " bytes";
    CHECK(data != nullptr || size == 0) << "a model buffer of " << size << " bytes at a null pointer";
    std::unique_ptr<Image> grey(new Image);
    // An empty buffer may come with a null pointer, which must not reach the string constructor;
    // the empty string then fails in deserialize, at the version field.
    const std::string bytes = size == 0 ? std::string() : std::string(static_cast<const char*>(data), size);
    predictor = readPredictor([&](dlib::shape_predictor& p) {
        dlib::memory_deserialize memory(bytes);
        dlib::deserialize(p, memory.stream());
    });
    image = grey.release();
}

FaceAligner::~FaceAligner() {
    delete image;
    // A borrowed predictor stays with its owner, while the grey image belongs to the aligner in
    // every case.
    if (ownsPredictor) delete predictor;
}

void* FaceAligner::getShapePredictor() const { return predictor; }

void FaceAligner::detectLandmarks(const unsigned char* data, int width, int height, int x, int y, int w, int h,
                                  std::vector<std::pair<float, float>>& points, bool track, int runs) const {
    CHECK(data != nullptr) << "no pixels to find landmarks in";
    CHECK(width > 0 && height > 0) << "an image of " << width << " x " << height << " pixels";
    // The image is resized only when the dimensions change. No old pixel survives in either case,
    // as the loop below writes the full width and height.
    if (image->nc() != width || image->nr() != height) image->set_size(height, width);
    for (int r = 0; r < height; ++r) {
        // The offset is computed in size_t because it can pass the int range: row 29999 of a
        // 30000-pixel-wide photo starts at byte 2699910000.
        const unsigned char* px = data + size_t(3) * size_t(r) * size_t(width);
        unsigned char* out = &(*image)[r][0];
        // The sum is formed as int, at most 765, so it cannot wrap; the division truncates, and
        // 10, 20, 31 give 61 / 3 = 20.
        for (int c = 0; c < width; ++c, px += 3) out[c] = static_cast<unsigned char>((px[0] + px[1] + px[2]) / 3);
    }
    // dlib rectangles include their right and bottom edges, so x = 10 with w = 100 spans 10 to
    // 110, which dlib counts as 101 wide. Changing this to x + w - 1 would shift the landmarks.
    const dlib::rectangle rect(x, y, static_cast<long>(x) + w, static_cast<long>(y) + h);
    // The cast to const selects the predictor's averaging overload, whose second argument is a run
    // count; the non-const one takes the tracking flag. Zero and negative runs fall into the
    // single-run branch.
    const dlib::full_object_detection found =
        runs >= 2 ? static_cast<const dlib::shape_predictor&>(*predictor)(
                        *image, std::min(runs, dlib::shape_predictor_max_runs), rect)
                  : (*predictor)(*image, rect, track);
    points.resize(found.num_parts());
    for (unsigned long k = 0; k < found.num_parts(); ++k)
        points[k] = {static_cast<float>(found.part(k).x()), static_cast<float>(found.part(k).y())};
}

void FaceAligner::detectLandmarks(const cv::Mat& image, const cv::Rect_<int>& rect,
                                  std::vector<cv::Point_<float>>& points, bool track, int runs) const {
    // The raw-pixel form steps three bytes per pixel with no row stride, so another type or padded
    // rows would be read wrongly.
    CHECK_EQ_EXPANDED(image.type(), CV_8UC3) << "landmarks are found in 8-bit colour images";
    CHECK(image.isContinuous()) << "landmarks are found in continuous images";
    std::vector<std::pair<float, float>> found;
    detectLandmarks(image.data, image.cols, image.rows, rect.x, rect.y, rect.width, rect.height, found, track, runs);
    points.resize(found.size());
    for (size_t k = 0; k < found.size(); ++k) points[k] = cv::Point_<float>(found[k].first, found[k].second);
}

void FaceAligner::detectLandmarks(const cv::Mat& image, const cv::Rect_<int>& rect,
                                  const DeviceOrientation& orientation, std::vector<cv::Point_<int>>& points) const {
    cv::Mat upright;
    orientImage(image, orientation, upright);
    // A window of a larger photo comes back shared when no turn is needed; a turn copies it.
    if (!upright.isContinuous()) upright = upright.clone();
    cv::Rect_<int> uprightRect;
    // Takes the size of the original photo, since the rectangle is given in that frame; the
    // mapping back below uses the same size.
    orientRectangle(rect, image.size(), orientation, uprightRect);
    std::vector<cv::Point_<float>> found;
    detectLandmarks(upright, uprightRect, found, false, 1);
    points.clear();
    points.resize(found.size());
    for (size_t k = 0; k < found.size(); ++k) {
        // Must come before cvRound, which has no valid int for NaN or an out-of-range value.
        CHECK(fitsInt(found[k].x) && fitsInt(found[k].y)) << "a landmark lies beyond the integer range: " << found[k];
        // deorientPoint's integer form, with its result checked before it becomes an int.
        cv::Point_<float> back;
        // The point is rounded in the upright frame first and mapped back afterwards, so the order
        // decides which pixel a half-way value lands on.
        deorientPoint(cv::Point_<float>(cv::Point_<int>(cvRound(found[k].x), cvRound(found[k].y))), image.size(),
                      orientation, back);
        CHECK(fitsInt(back.x) && fitsInt(back.y)) << "a landmark lies beyond the integer range: " << back;
        points[k] = cv::Point_<int>(static_cast<int>(std::lrint(back.x)), static_cast<int>(std::lrint(back.y)));
    }
}
