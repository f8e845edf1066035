// The precomputed deformation data: its reader, checked against the meshes it refers to, and
// its writer.
#include "fitting/deformation_data/deformation_data.h"

#include "fitting/alignment/vertex_neighborhoods.h"
#include "fitting/deformation_data/bounded_reading.h"
#include "foundation/check.h"

#include <cmath>
#include <fstream>
#include <limits>

namespace fitting_detail {

// Parses into a local object and hands it over at the end, so `data` is assigned only once the
// whole stream has passed its checks. The caller can then index by anchor and neighbour without
// further tests.
void readDeformationData(std::istream& stream, size_t meshVerticesCount, size_t headVerticesCount,
                         DeformationData& data) {
    int32_t first = 0;
    CHECK(readValue(stream, first)) << "Deformation data is empty: no vertex count.";
    // Both counts are widened to signed 64 bits, so a negative first value compares and prints as
    // itself instead of wrapping.
    const int64_t verticesCount = int64_t(meshVerticesCount), value = first;
    CHECK(verticesCount == value) << "(deformation data of " << value << " vertices for a mesh of " << verticesCount
                                  << ")";
    DeformationData read;
    // These sizes come from the caller's mesh, which the stream's count has just matched. The
    // neighbour total is known only from the records, so that array is left to grow as they are
    // read.
    read.anchors.reserve(meshVerticesCount);
    read.offsets.reserve(meshVerticesCount + 1);
    read.offsets.push_back(0);
    for (size_t j = 0; j < meshVerticesCount; ++j) {
        int32_t anchor = 0, count = 0;
        CHECK(readValue(stream, anchor) && readValue(stream, count))
            << "Deformation data ends inside the record of vertex " << j << ".";
        CHECK(anchor >= 0 && size_t(anchor) < headVerticesCount)
            << "Deformation data: vertex " << j << " follows head vertex " << anchor << " of " << headVerticesCount
            << ".";
        CHECK(count >= 0) << "Deformation data: vertex " << j << " has " << count << " neighbours.";
        // The vertices share one neighbour array; start marks where this vertex's part begins, so
        // only the new entries are checked.
        const size_t start = read.neighbours.size();
        CHECK(readBounded(stream, size_t(count), read.neighbours))
            << "Deformation data ends inside the neighbours of vertex " << j << ".";
        for (size_t k = start; k < read.neighbours.size(); ++k) {
            const int32_t neighbour = read.neighbours[k];
            CHECK(neighbour >= 0 && size_t(neighbour) < meshVerticesCount)
                << "Deformation data: vertex " << j << " lists neighbour " << neighbour << " of "
                << meshVerticesCount << ".";
        }
        read.anchors.push_back(anchor);
        // Neighbour counts 2, 0, 3 give offsets 0, 2, 2, 5: a vertex without neighbours has two
        // equal offsets.
        read.offsets.push_back(read.neighbours.size());
    }
    data = std::move(read);
}

}  // namespace fitting_detail

// Builds the whole content in memory and writes it at once. The order of the words must stay in
// step with readDeformationData. The anchor search compares each vertex with the full template.
void transferTransformPrepareData(const std::vector<cv::Point3_<float>>& templateVertices,
                                  const std::vector<cv::Point3_<float>>& vertices,
                                  const std::vector<std::vector<size_t>>& faces, const std::string& path) {
    CHECK(!templateVertices.empty()) << "No template vertices to anchor the mesh to.";
    constexpr size_t kMaxCount = size_t(std::numeric_limits<int32_t>::max());
    // Makes the int32 casts of indices below lossless.
    CHECK(vertices.size() <= kMaxCount && templateVertices.size() <= kMaxCount)
        << "Deformation data indexes at most " << kMaxCount << " vertices.";
    std::vector<std::vector<size_t>> neighborhoods;
    computeVerticesNeighborhoods(vertices, faces, neighborhoods, 0.005f);

    std::vector<int32_t> words;
    words.push_back(int32_t(vertices.size()));
    for (size_t i = 0; i < vertices.size(); ++i) {
        size_t nearest = 0;
        float best = std::numeric_limits<float>::quiet_NaN();
        for (size_t t = 0; t < templateVertices.size(); ++t) {
            const cv::Point3_<float>& a = vertices[i];
            const cv::Point3_<float>& b = templateVertices[t];
            const double dx = double(a.x) - b.x, dy = double(a.y) - b.y, dz = double(a.z) - b.z;
            // Differences are taken in double but the distance is rounded to float, so ties are
            // decided on the float value.
            const float d = float(std::sqrt(dx * dx + dy * dy + dz * dz));
            // The first template vertex is taken unconditionally, since nothing compares less than
            // the NaN start value. A vertex with a NaN coordinate therefore ends up with anchor 0.
            if (t == 0 || d < best) {
                best = d;
                nearest = t;
            }
        }
        // A vertex with anchor 7 and neighbours 4 and 5 is written as 7, 2, 4, 5.
        words.push_back(int32_t(nearest));
        words.push_back(int32_t(neighborhoods[i].size()));
        for (const size_t j : neighborhoods[i]) words.push_back(int32_t(j));
    }

    std::ofstream stream(path, std::ios::binary | std::ios::trunc);
    CHECK(stream.is_open()) << path;
    stream.write(reinterpret_cast<const char*>(words.data()), std::streamsize(words.size() * sizeof(int32_t)));
    // Closing flushes the buffer, so a write that fails only then is still seen by the check.
    stream.close();
    CHECK(!stream.fail()) << "Could not write deformation data to " << path;
}
