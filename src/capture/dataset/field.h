// The value holders of the cached capture dataset and the registry entry each field type keeps.
#pragma once

#include "core/geometry/pinhole_camera.h"
#include "core/parameter_records.h"
#include "foundation/check.h"
#include "plenmor_2/export.h"

#include <opencv2/core.hpp>

#include <climits>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

// The polymorphic base of every cached value: a dataset's slot is a cv::Ptr<FieldInterface>,
// empty while nothing is cached.
class FieldInterface {
public:
    virtual ~FieldInterface();
};

using FieldRow = std::vector<cv::Ptr<FieldInterface>>;

// The value a new holder of value type T starts with: T() (zeros, empty, identity poses, the
// empty mesh), a camera of empty K, five zero distortion coefficients, identity pose and size
// (-1, -1), and miscellaneous data (false, 0, -1, (0, 0, 0)).
template <typename T>
T defaultFieldValue() {
    return T();
}
template <>
PinholeCamera defaultFieldValue<PinholeCamera>();
template <>
MiscellaneousData defaultFieldValue<MiscellaneousData>();

// One cached value of field F: T is its value type, N 1 for a field with one value per frame
// and 0 for one value per capture. The statics are the field's registry entry, shared by every
// dataset of the process: registration sets registerIndex (its row and bit number), bit and
// instancesPerFrame (-1, 0, -1 until then), initFilenames sets filenamesMask (empty until then).
template <typename T, typename F, int N>
class Field : public FieldInterface {
public:
    using ValueType = T;

    Field() : value(defaultFieldValue<T>()) {}
    ~Field() override {}

    // resizeOnly false: takes the next row of `fields` and appends it (framesCount empty slots
    // per frame, one for a unique field). true: resizes a per-frame row to framesCount, dropping
    // the values beyond it; a row that does not exist fails "registerIndex < fields.size()".
    static void registerField(std::vector<FieldRow>& fields, int framesCount, bool resizeOnly);

    T value;

    static int registerIndex;
    static unsigned int bit;
    static int instancesPerFrame;
    static std::string filenamesMask;
};

template <typename T, typename F, int N>
int Field<T, F, N>::registerIndex = -1;
template <typename T, typename F, int N>
unsigned int Field<T, F, N>::bit = 0;
template <typename T, typename F, int N>
int Field<T, F, N>::instancesPerFrame = -1;
template <typename T, typename F, int N>
std::string Field<T, F, N>::filenamesMask;

template <typename T, typename F, int N>
void Field<T, F, N>::registerField(std::vector<FieldRow>& fields, int framesCount, bool resizeOnly) {
    const size_t rowLength = framesCount > 0 ? static_cast<size_t>(framesCount) : 0;
    if (!resizeOnly) {
        registerIndex = static_cast<int>(fields.size());
        constexpr int bitsInByte = CHAR_BIT;
        CHECK(Field::registerIndex < static_cast<int>(sizeof(unsigned int)) * bitsInByte);
        bit = 1u << registerIndex;
        instancesPerFrame = N;
        fields.emplace_back(N == 1 ? rowLength : 1);
        return;
    }
    if (N == 0) return;
    // Read as a size, so that the -1 of a field never registered fails too.
    const size_t registerIndex = Field::registerIndex < 0 ? SIZE_MAX : static_cast<size_t>(Field::registerIndex);
    CHECK(registerIndex < fields.size());
    fields[registerIndex].resize(rowLength);
}

// A field value that could not be read from its file: what() is "cannot read ", the file name,
// ": " and the reader's own message. Derives from std::exception alone, so the interface maps
// it like any standard exception.
class PLENMOR_EXPORT FieldReadError : public std::exception {
public:
    FieldReadError(const std::string& fileName, const std::string& message);
    const char* what() const noexcept override;

private:
    std::string message_;
};
