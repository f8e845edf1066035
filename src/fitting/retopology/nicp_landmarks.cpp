// The 68 face landmarks of the NICP template, from its built-in table.
#include "fitting/retopology/mesh_retopology.h"

#include "foundation/check.h"

#include <cstdint>
#include <limits>

namespace {

// No face count exceeds this value, so the single range test in getNicpLandmarks catches absent
// rows as well as rows past the end of a smaller mesh.
constexpr uint64_t kAbsent = std::numeric_limits<uint64_t>::max();

// One point on a triangle, stored relative to its corners so that it follows the template's
// vertices when they move. The weights of a present row sum to about 1: row 18 has 0.361568 +
// 0.518045 + 0.120387 = 1.
struct NicpLandmark {
    uint64_t face;  // into the NICP template's faces; kAbsent: not taken from the template
    // The weights follow the corner order of the face list. Reordering the template's faces, or
    // the corners within a face, moves the landmarks without failing any check.
    float w0, w1, w2;  // barycentric weights of the face's first three corners
};

// Rows 0-17 and 26 (jaw line, outer brow ends) are absent.
constexpr NicpLandmark kNicpLandmarks[68] = {
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 0
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 1
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 2
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 3
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 4
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 5
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 6
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 7
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 8
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 9
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 10
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 11
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 12
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 13
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 14
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 15
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 16
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 17
    {12289, 0.361568f, 0.518045f, 0.120387f},  // 18
    {12270, 0.185863f, 0.522887f, 0.29125f},  // 19
    {12256, 0.706908f, 0.0791818f, 0.213911f},  // 20
    {12468, 0.0618455f, 0.60686f, 0.331295f},  // 21
    {5541, 0.061845f, 0.331295f, 0.60686f},  // 22
    {5329, 0.706907f, 0.21391f, 0.0791822f},  // 23
    {5343, 0.185863f, 0.291251f, 0.522886f},  // 24
    {5360, 0.361568f, 0.120387f, 0.518045f},  // 25
    {kAbsent, 0.0f, 0.0f, 0.0f},  // 26
    {6100, 0.58164f, 0.40492f, 0.0134399f},  // 27
    {5199, 0.0105171f, 0.983974f, 0.00550876f},  // 28
    {3414, 0.00918028f, 0.600021f, 0.390798f},  // 29
    {3387, 0.0123164f, 0.488505f, 0.499179f},  // 30
    {9504, 0.0f, 0.0f, 1.0f},  // 31
    {9708, 0.0f, 1.0f, 0.0f},  // 32
    {2697, 0.0f, 1.0f, 0.0f},  // 33
    {2781, 0.0f, 0.0f, 1.0f},  // 34
    {2576, 0.0f, 0.0f, 1.0f},  // 35
    {7144, 0.668893f, 0.243911f, 0.0871959f},  // 36
    {13925, 0.011237f, 0.543299f, 0.445464f},  // 37
    {13316, 0.0258109f, 0.902128f, 0.0720613f},  // 38
    {7192, 0.0671034f, 0.00722255f, 0.925674f},  // 39
    {13290, 0.426826f, 0.326623f, 0.246551f},  // 40
    {13296, 0.207999f, 0.400779f, 0.391222f},  // 41
    {265, 0.0671009f, 0.925676f, 0.00722307f},  // 42
    {6389, 0.0258052f, 0.0720613f, 0.902134f},  // 43
    {14437, 0.213592f, 0.34279f, 0.443618f},  // 44
    {217, 0.668893f, 0.0871992f, 0.243907f},  // 45
    {6369, 0.207999f, 0.391228f, 0.400773f},  // 46
    {6363, 0.426828f, 0.246551f, 0.326621f},  // 47
    {9874, 0.301053f, 0.102814f, 0.596132f},  // 48
    {9890, 0.070291f, 0.848261f, 0.0814484f},  // 49
    {9776, 0.591846f, 0.124807f, 0.283347f},  // 50
    {2840, 0.173474f, 0.825917f, 0.000608852f},  // 51
    {2849, 0.591845f, 0.283347f, 0.124807f},  // 52
    {2963, 0.0702891f, 0.0814484f, 0.848263f},  // 53
    {2947, 0.301053f, 0.596128f, 0.102818f},  // 54
    {3476, 0.0892343f, 0.9072f, 0.00356595f},  // 55
    {3490, 0.059711f, 0.876098f, 0.0641914f},  // 56
    {6880, 0.0799823f, 0.919808f, 0.000209531f},  // 57
    {10419, 0.0597102f, 0.0641912f, 0.876099f},  // 58
    {10405, 0.0892354f, 0.00356637f, 0.907198f},  // 59
    {9903, 0.730275f, 0.223385f, 0.0463403f},  // 60
    {9635, 0.272184f, 0.374668f, 0.353148f},  // 61
    {9631, 0.0407343f, 0.495133f, 0.464133f},  // 62
    {2706, 0.211863f, 0.557212f, 0.230925f},  // 63
    {3207, 0.26657f, 0.272212f, 0.461219f},  // 64
    {3435, 0.333836f, 0.621794f, 0.0443697f},  // 65
    {3438, 0.0451253f, 0.835269f, 0.119606f},  // 66
    {10362, 0.218714f, 0.16347f, 0.617817f},  // 67
};

}  // namespace

// Walks the table in order, so a point's position in the output is its row number. `faces` must
// keep the template's own numbering: another mesh with enough faces passes the checks but gives
// unrelated points.
void getNicpLandmarks(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                      std::vector<cv::Point3_<float>>& landmarks) {
    // The output is emptied before `vertices` is read, so the two must not be the same vector.
    landmarks.clear();
    for (const NicpLandmark& row : kNicpLandmarks) {
        // With 10000 faces, row 18 (face 12289) is reported as missing while row 27 (face 6100) is
        // computed. An empty face list makes all 68 rows missing.
        if (row.face >= faces.size()) {
            // Only x carries the mark, so callers must test x, and with isnan because NaN equals
            // nothing. Pushing a placeholder instead of skipping the row keeps later landmarks at
            // their own indices.
            landmarks.emplace_back(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
            continue;
        }
        const std::vector<size_t>& face = faces[size_t(row.face)];
        // A face with more than three corners is accepted, but just its first three take part.
        CHECK(face.size() >= 3) << "Landmark face " << row.face << " has fewer than three corners.";
        // Corners are tested before the lookups below, as operator[] on a vector checks no bounds.
        for (size_t c = 0; c < 3; ++c) CHECK(face[c] < vertices.size()) << "Landmark face " << row.face;
        const cv::Point3_<float>& a = vertices[face[0]];
        const cv::Point3_<float>& b = vertices[face[1]];
        const cv::Point3_<float>& c = vertices[face[2]];
        // With corner x values 1, 2 and 3, row 27 gives 0.58164 + 0.80984 + 0.04032, about 1.4318.
        // Row 31 has weights 0, 0, 1 and lands on the third corner, yet a NaN in any corner still
        // spreads, since 0 times NaN is NaN. Regrouping the sums can change the last bits of the
        // result.
        landmarks.emplace_back(((0.0f + row.w0 * a.x) + row.w1 * b.x) + row.w2 * c.x,
                               ((0.0f + row.w0 * a.y) + row.w1 * b.y) + row.w2 * c.y,
                               ((0.0f + row.w0 * a.z) + row.w1 * b.z) + row.w2 * c.z);
    }
}
