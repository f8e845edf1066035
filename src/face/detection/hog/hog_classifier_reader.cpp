// The classifier format: n, the n + 1 weights, 31 term counts and the terms, read with every
// field checked, since the bytes decide how much is allocated and read.
#include "face/detection/hog/hog_face_detector.h"
#include "foundation/check.h"

#include <memory>

namespace {

// Exactly `bytes` bytes, or a failed check naming the field.
void readExactly(std::istream& in, void* into, size_t bytes, const char* field) {
    in.read(static_cast<char*>(into), static_cast<std::streamsize>(bytes));
    // A short read sets the fail bit, so good() is false; a read that ends exactly at the last
    // byte leaves the stream good, which lets the final field pass.
    CHECK(in.good() && static_cast<size_t>(in.gcount()) == bytes)
        << "The HOG classifier stream ends inside its " << field;
}

template <typename T>
void allocate(fvec<T>& array, uint64_t count, const char* field) {
    array.release();
    CHECK(array.resize(count)) << "Unable to allocate memory for the HOG classifier's " << field;
}

}  // namespace

std::string get_file_dlib_classifier_dat() {
    return file_dlib_classifier_dat[0] + file_dlib_classifier_dat[1] + file_dlib_classifier_dat[2];
}

dlib_classifier* load_dlib_classifier(std::istream& in) {
    // Owned here while the fields are read, so a check that fails by throwing does not leak it;
    // release() then hands it to the caller, who frees it with free_dlib_classifier.
    std::unique_ptr<dlib_classifier> classifier(new dlib_classifier);
    read_dlib_cfer(classifier.get(), in);
    return classifier.release();
}

void read_dlib_cfer(dlib_classifier* classifier, std::istream& in) {
    CHECK_NOTNULL(classifier);
    int32_t n = 0;
    readExactly(in, &n, sizeof n, "weight count");
    // Tested before anything is allocated: a negative n would turn into a huge unsigned count in
    // the next step.
    CHECK_EQ(n, kHogClassifierWeights) << "Only HOG classifiers of 10 x 10 cells and 31 planes are supported";
    allocate(classifier->weights, uint64_t(n) + 1, "weights");
    readExactly(in, classifier->weights.data(), (size_t(n) + 1) * sizeof(double), "weights");
    int32_t counts[kHogPlanes];
    readExactly(in, counts, sizeof counts, "term counts");
    // All counts are checked before the first plane is touched.
    for (int i = 0; i < kHogPlanes; ++i) {
        CHECK(counts[i] >= 0 && counts[i] <= kHogMaxTermsPerPlane)
            << "HOG classifier plane " << i << " has " << counts[i] << " separable terms";
    }
    for (int i = 0; i < kHogPlanes; ++i) {
        classifier->filterCounts[i] = counts[i];
        classifier->filters[i].release();
        // A plane without terms has no bytes in the stream and keeps its released, empty array.
        if (counts[i] == 0) continue;
        // Three terms, for example, are 3 * 2 * 10 = 60 floats, 240 bytes.
        const uint64_t floats = uint64_t(counts[i]) * 2 * kHogFilterTaps;
        allocate(classifier->filters[i], floats, "terms");
        readExactly(in, classifier->filters[i].data(), floats * sizeof(float), "terms");
    }
}

void free_dlib_classifier(dlib_classifier* classifier) { delete classifier; }
