// The template landmark tables and the landmark list utilities.
#include "fitting/landmarks/template_landmarks.h"

#include "core/mesh/model_file_services.h"
#include "foundation/check.h"

#include <cmath>
#include <limits>

namespace {

using P3 = cv::Point3_<float>;

// One landmark as a fixed point on a template face. It depends on face numbering and corner order,
// so a mesh with reordered faces or rotated corners would give other points without any error.
struct TemplateLandmark {
    size_t faceA, faceB;  // the face in the smaller and in the denser template
    // They sum to about 1 except in kAbsentRow, and may be slightly negative: row 39 has w2 =
    // -0.00723318, which puts the point just beyond the edge opposite the third corner.
    float w0, w1, w2;     // weights of the face's first three corners
};

// Absence depends on the mesh: a chosen index past the face list gives a NaN x, while one inside
// it gives the origin through the zero weights. With faceA = 7748, a mesh of 7748 faces yields NaN
// and one of 7749 faces yields (0, 0, 0).
constexpr TemplateLandmark kAbsentRow = {7748, 24479, 0.0f, 0.0f, 0.0f};

// The older table: rows 0-7, 9-16, 60 and 64 absent.
constexpr TemplateLandmark kOlderTable[68] = {
    kAbsentRow,  // 0
    kAbsentRow,  // 1
    kAbsentRow,  // 2
    kAbsentRow,  // 3
    kAbsentRow,  // 4
    kAbsentRow,  // 5
    kAbsentRow,  // 6
    kAbsentRow,  // 7
    {4455, 14335, 0.982717f, 0.00577037f, 0.0115125f},  // 8
    kAbsentRow,  // 9
    kAbsentRow,  // 10
    kAbsentRow,  // 11
    kAbsentRow,  // 12
    kAbsentRow,  // 13
    kAbsentRow,  // 14
    kAbsentRow,  // 15
    kAbsentRow,  // 16
    {5577, 16713, 0.105407f, 0.535736f, 0.358857f},  // 17
    {5565, 16701, 0.361568f, 0.518045f, 0.120387f},  // 18
    {5558, 16682, 0.185863f, 0.522887f, 0.29125f},  // 19
    {5544, 16668, 0.706903f, 0.0791804f, 0.213917f},  // 20
    {5608, 16880, 0.0618475f, 0.606867f, 0.331285f},  // 21
    {2235, 9761, 0.0618476f, 0.331285f, 0.606867f},  // 22
    {2171, 9549, 0.706903f, 0.213917f, 0.0791804f},  // 23
    {2185, 9563, 0.185863f, 0.29125f, 0.522887f},  // 24
    {2190, 9580, 0.361568f, 0.120387f, 0.518045f},  // 25
    {2202, 9592, 0.105407f, 0.358857f, 0.535736f},  // 26
    {2546, 10416, 0.581642f, 0.404918f, 0.0134402f},  // 27
    {2049, 9419, 0.0105191f, 0.98398f, 0.00550128f},  // 28
    {1448, 7594, 0.00917995f, 0.600016f, 0.390804f},  // 29
    {1421, 7567, 0.0123159f, 0.488504f, 0.49918f},  // 30
    {4140, 13968, 0.639757f, 0.25495f, 0.105293f},  // 31
    {4164, 13992, 0.0527698f, 0.276718f, 0.670512f},  // 32
    {1544, 7730, 0.464554f, 0.531031f, 0.00441479f},  // 33
    {791, 6873, 0.0527698f, 0.670512f, 0.276718f},  // 34
    {767, 6849, 0.639757f, 0.105293f, 0.25495f},  // 35
    {3550, 11412, 0.668913f, 0.243911f, 0.0871766f},  // 36
    {6206, 17822, 0.411193f, 0.0351692f, 0.553638f},  // 37
    {6208, 17824, 0.0257744f, 0.90216f, 0.0720652f},  // 38
    {3599, 11461, 0.0735125f, 0.933721f, -0.00723318f},  // 39
    {6182, 17798, 0.426888f, 0.326561f, 0.246552f},  // 40
    {6188, 17804, 0.207991f, 0.400705f, 0.391305f},  // 41
    {224, 4340, 0.0735125f, -0.00723318f, 0.933721f},  // 42
    {2835, 10705, 0.0257744f, 0.0720652f, 0.90216f},  // 43
    {2833, 10703, 0.411193f, 0.553638f, 0.0351692f},  // 44
    {177, 4293, 0.668913f, 0.0871766f, 0.243911f},  // 45
    {2815, 10685, 0.207991f, 0.391305f, 0.400705f},  // 46
    {2809, 10679, 0.426888f, 0.246552f, 0.326561f},  // 47
    {4354, 14190, 0.301054f, 0.10281f, 0.596136f},  // 48
    {4370, 14206, 0.0702901f, 0.848263f, 0.0814467f},  // 49
    {4256, 14084, 0.591846f, 0.124807f, 0.283347f},  // 50
    {874, 6956, 0.173491f, 0.8259f, 0.0006096f},  // 51
    {883, 6965, 0.591846f, 0.283347f, 0.124807f},  // 52
    {997, 7087, 0.0702901f, 0.0814467f, 0.848263f},  // 53
    {981, 7071, 0.301054f, 0.596136f, 0.10281f},  // 54
    {1510, 7696, 0.0892289f, 0.9072f, 0.0035707f},  // 55
    {1524, 7710, 0.0597092f, 0.876099f, 0.0641915f},  // 56
    {3326, 18316, 0.0799655f, 0.919825f, 0.000209095f},  // 57
    {4899, 14831, 0.0597092f, 0.0641915f, 0.876099f},  // 58
    {4885, 14817, 0.0892289f, 0.0035707f, 0.9072f},  // 59
    kAbsentRow,  // 60
    {4115, 13941, 0.251874f, 0.00715797f, 0.740968f},  // 61
    {736, 6812, -0.000222266f, 0.0382225f, 0.962f},  // 62
    {740, 6820, 0.251874f, 0.740968f, 0.00715797f},  // 63
    kAbsentRow,  // 64
    {1466, 7624, 0.33638f, 0.592109f, 0.0715113f},  // 65
    {1470, 7628, 5.24521e-06f, 0.00181153f, 0.998183f},  // 66
    {4841, 14745, 0.33638f, 0.0715113f, 0.592109f},  // 67
};

// The current table: the nose base on template vertices, the whole inner lip line.
constexpr TemplateLandmark kCurrentTable[68] = {
    kAbsentRow,  // 0
    kAbsentRow,  // 1
    kAbsentRow,  // 2
    kAbsentRow,  // 3
    kAbsentRow,  // 4
    kAbsentRow,  // 5
    kAbsentRow,  // 6
    kAbsentRow,  // 7
    {4455, 14335, 0.982717f, 0.00577037f, 0.0115125f},  // 8
    kAbsentRow,  // 9
    kAbsentRow,  // 10
    kAbsentRow,  // 11
    kAbsentRow,  // 12
    kAbsentRow,  // 13
    kAbsentRow,  // 14
    kAbsentRow,  // 15
    kAbsentRow,  // 16
    {5577, 16713, 0.105407f, 0.535736f, 0.358857f},  // 17
    {5565, 16701, 0.361568f, 0.518045f, 0.120387f},  // 18
    {5558, 16682, 0.185863f, 0.522887f, 0.29125f},  // 19
    {5544, 16668, 0.706903f, 0.0791804f, 0.213917f},  // 20
    {5608, 16880, 0.0618475f, 0.606867f, 0.331285f},  // 21
    {2235, 9761, 0.0618476f, 0.331285f, 0.606867f},  // 22
    {2171, 9549, 0.706903f, 0.213917f, 0.0791804f},  // 23
    {2185, 9563, 0.185863f, 0.29125f, 0.522887f},  // 24
    {2190, 9580, 0.361568f, 0.120387f, 0.518045f},  // 25
    {2202, 9592, 0.105407f, 0.358857f, 0.535736f},  // 26
    {2546, 10416, 0.581642f, 0.404918f, 0.0134402f},  // 27
    {2049, 9419, 0.0105191f, 0.98398f, 0.00550128f},  // 28
    {1448, 7594, 0.00917995f, 0.600016f, 0.390804f},  // 29
    {1421, 7567, 0.0123159f, 0.488504f, 0.49918f},  // 30
    {3984, 13788, 0.0f, 0.0f, 1.0f},  // 31
    {4188, 14016, 0.0f, 1.0f, 0.0f},  // 32
    {730, 6788, 0.0f, 0.0f, 1.0f},  // 33
    {815, 6897, 0.0f, 0.0f, 1.0f},  // 34
    {610, 6668, 0.0f, 0.0f, 1.0f},  // 35
    {3550, 11412, 0.668913f, 0.243911f, 0.0871766f},  // 36
    {6206, 17822, 0.411193f, 0.0351692f, 0.553638f},  // 37
    {6208, 17824, 0.0257744f, 0.90216f, 0.0720652f},  // 38
    {3599, 11461, 0.0735125f, 0.933721f, -0.00723318f},  // 39
    {6182, 17798, 0.426888f, 0.326561f, 0.246552f},  // 40
    {6188, 17804, 0.207991f, 0.400705f, 0.391305f},  // 41
    {224, 4340, 0.0735125f, -0.00723318f, 0.933721f},  // 42
    {2835, 10705, 0.0257744f, 0.0720652f, 0.90216f},  // 43
    {2833, 10703, 0.411193f, 0.553638f, 0.0351692f},  // 44
    {177, 4293, 0.668913f, 0.0871766f, 0.243911f},  // 45
    {2815, 10685, 0.207991f, 0.391305f, 0.400705f},  // 46
    {2809, 10679, 0.426888f, 0.246552f, 0.326561f},  // 47
    {4354, 14190, 0.301054f, 0.10281f, 0.596136f},  // 48
    {4370, 14206, 0.0702901f, 0.848263f, 0.0814467f},  // 49
    {4256, 14084, 0.591846f, 0.124807f, 0.283347f},  // 50
    {874, 6956, 0.173491f, 0.8259f, 0.0006096f},  // 51
    {883, 6965, 0.591846f, 0.283347f, 0.124807f},  // 52
    {997, 7087, 0.0702901f, 0.0814467f, 0.848263f},  // 53
    {981, 7071, 0.301054f, 0.596136f, 0.10281f},  // 54
    {1510, 7696, 0.0892289f, 0.9072f, 0.0035707f},  // 55
    {1524, 7710, 0.0597092f, 0.876099f, 0.0641915f},  // 56
    {3326, 18316, 0.0799655f, 0.919825f, 0.000209095f},  // 57
    {4899, 14831, 0.0597092f, 0.0641915f, 0.876099f},  // 58
    {4885, 14817, 0.0892289f, 0.0035707f, 0.9072f},  // 59
    {4383, 14259, 0.730268f, 0.22343f, 0.0463028f},  // 60
    {4115, 13941, 0.272184f, 0.374668f, 0.353148f},  // 61
    {4111, 13933, 0.0407338f, 0.495129f, 0.464137f},  // 62
    {740, 6820, 0.211863f, 0.557215f, 0.230922f},  // 63
    {1241, 7387, 0.266575f, 0.272208f, 0.461217f},  // 64
    {1469, 7627, 0.333809f, 0.621799f, 0.0443914f},  // 65
    {1472, 7630, 0.0451256f, 0.835286f, 0.119589f},  // 66
    {4842, 14746, 0.218712f, 0.163471f, 0.617817f},  // 67
};

// Rows blanked in x when not all landmarks are kept.
constexpr size_t kOlderBlanked[] = {8, 17, 26, 31, 32, 33, 34, 35, 60, 61, 62, 63, 64, 65, 66, 67};
// Shorter than the older list, which also blanks rows 31-35 and 60-67; those are the rows where
// the two tables differ, and here they stay available.
constexpr size_t kCurrentBlanked[] = {8, 17, 26};

// Rows that evaluateTable blanks carry NaN in x alone, so cleanLandmarks and saveFacialLandmarks
// need a test that reacts to a single coordinate.
bool hasNan(const P3& p) { return std::isnan(p.x) || std::isnan(p.y) || std::isnan(p.z); }

// Shared by both tables. `Blanked` is deduced from the array, so lists of 16 and 3 rows use the
// same body, and the array reference to 68 rows rejects a table of another length at compile time.
template <size_t Blanked>
void evaluateTable(const TemplateLandmark (&table)[68], const size_t (&blanked)[Blanked],
                   const std::vector<P3>& vertices, const std::vector<std::vector<size_t>>& faces,
                   std::vector<P3>& landmarks, bool keepAllLandmarks, bool useDenseTemplate) {
    // Built aside so that a failed check leaves `landmarks` as it was, and so that `landmarks` may
    // even be the vector passed as `vertices`.
    std::vector<P3> out;
    out.reserve(68);
    for (size_t row = 0; row < 68; ++row) {
        const TemplateLandmark& l = table[row];
        // Only the index for the chosen template is used; the weights are common to both. Row 17
        // of either table reads face 5577 or, with useDenseTemplate, face 16713. The flag must
        // match the mesh, since a wrong choice can still hit a valid face.
        const size_t f = useDenseTemplate ? l.faceB : l.faceA;
        if (f >= faces.size()) {
            // The row is still pushed, so positions stay equal to landmark numbers. Only x is NaN
            // here; y and z are 0, so callers must not judge a landmark by y or z.
            out.emplace_back(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f);
            continue;
        }
        const std::vector<size_t>& face = faces[f];
        // An index past the face list means a missing landmark, but a face that exists with too
        // few corners or with corners outside the vertex list is an error. Corners after the third
        // are ignored.
        CHECK(face.size() >= 3 && face[0] < vertices.size() && face[1] < vertices.size() &&
              face[2] < vertices.size())
            << "Landmark " << row << " lies on face " << f << ", which lacks three corners among the "
            << vertices.size() << " vertices.";
        const P3 &a = vertices[face[0]], &b = vertices[face[1]], &c = vertices[face[2]];
        // Summed from left to right starting at 0, which fixes the rounding order and turns a sum
        // of negative zeros into +0. Weights (0, 0, 1), as in row 31 of the current table, return
        // the third corner itself when the coordinates are finite.
        out.emplace_back(((0.0f + l.w0 * a.x) + l.w1 * b.x) + l.w2 * c.x, ((0.0f + l.w0 * a.y) + l.w1 * b.y) + l.w2 * c.y,
                         ((0.0f + l.w0 * a.z) + l.w1 * b.z) + l.w2 * c.z);
    }
    if (!keepAllLandmarks) {
        // Every row pushed one point, so `out` has 68 entries and these indices are in range. y
        // and z keep their computed values.
        for (const size_t row : blanked) out[row].x = std::numeric_limits<float>::quiet_NaN();
    }
    landmarks.swap(out);
}

}  // namespace

// Uses the older table; without keepAllLandmarks its 16 listed rows lose their x, among them the
// nose base 31-35 and the inner lip 60-67.
void mesh2landmarks(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                    std::vector<cv::Point3_<float>>& landmarks, bool keepAllLandmarks, bool useDenseTemplate) {
    evaluateTable(kOlderTable, kOlderBlanked, vertices, faces, landmarks, keepAllLandmarks, useDenseTemplate);
}

// If the file yields no faces, every row takes the missing branch: the result is still 68 points,
// each with a NaN x, and no check fails.
void mesh2landmarks(const std::string& path, std::vector<cv::Point3_<float>>& landmarks, bool keepAllLandmarks,
                    bool useDenseTemplate) {
    std::vector<P3> vertices;
    std::vector<std::vector<size_t>> faces;
    morvane::loadModel(path, &vertices, nullptr, &faces, nullptr, nullptr, nullptr, nullptr);
    mesh2landmarks(vertices, faces, landmarks, keepAllLandmarks, useDenseTemplate);
}

// Differs from mesh2landmarks in rows 31-35 and 60-67 of the table and in blanking only rows 8, 17
// and 26 when keepAllLandmarks is false. With keepAllLandmarks true the two agree on all other
// rows.
void mesh2landmarks_new(const std::vector<cv::Point3_<float>>& vertices, const std::vector<std::vector<size_t>>& faces,
                        std::vector<cv::Point3_<float>>& landmarks, bool keepAllLandmarks, bool useDenseTemplate) {
    evaluateTable(kCurrentTable, kCurrentBlanked, vertices, faces, landmarks, keepAllLandmarks, useDenseTemplate);
}

// Keeps the two lists paired: a pair goes when either side has a NaN, and the rest keep their
// order. Positions no longer equal landmark numbers afterwards, so anything that relies on the
// 68-point numbering has to run first.
void cleanLandmarks(std::vector<cv::Point_<float>>& landmarks2d, std::vector<cv::Point3_<float>>& landmarks3d) {
    CHECK(landmarks2d.size() == landmarks3d.size());
    std::vector<cv::Point_<float>> kept2d;
    std::vector<P3> kept3d;
    for (size_t i = 0; i < landmarks2d.size(); ++i) {
        const cv::Point_<float>& p = landmarks2d[i];
        // Only NaN is filtered; infinite coordinates pass. If pair 8 has a 3-D x of NaN, its 2-D
        // point is dropped too and the former pair 9 moves to position 8 when nothing before it
        // was dropped.
        if (std::isnan(p.x) || std::isnan(p.y) || hasNan(landmarks3d[i])) continue;
        kept2d.push_back(p);
        kept3d.push_back(landmarks3d[i]);
    }
    // Both lists are replaced only after the loop, which reads them by the original index. Lists
    // without a valid pair end up empty.
    landmarks2d.swap(kept2d);
    landmarks3d.swap(kept3d);
}

// Writes one flat array of 68 x 3 = 204 values, not nested points: landmark i takes positions 3i
// to 3i + 2, so landmark 10 is at 30, 31 and 32.
void saveFacialLandmarks(Json::Value& root, const std::vector<cv::Point3_<float>>& facialLandmarks) {
    // A list already shortened by cleanLandmarks fails here, since its points could no longer be
    // matched to landmark numbers.
    CHECK(facialLandmarks.size() == 68);
    Json::Value coordinates(Json::arrayValue);
    for (const P3& p : facialLandmarks) {
        const bool missing = hasNan(p);
        // A default Json::Value is null, which stands in for NaN because JSON has no such number.
        // One NaN coordinate makes all three values null, so a row blanked only in x does not
        // leave its y and z in the output, and the array keeps its length.
        for (const float v : {p.x, p.y, p.z}) coordinates.append(missing ? Json::Value() : Json::Value(double(v)));
    }
    // Replaces an earlier member of this name and leaves the others in place; `root` has to be
    // null or an object for jsoncpp to accept a named member.
    root["facial_landmarks_68"] = coordinates;
}
