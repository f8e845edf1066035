#include "pipeline/animated_face/match_records.h"

#include "foundation/check.h"
#include "mesh/refinement/border_refinement.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace {

constexpr size_t kCountBytes = 4;
constexpr size_t kRecordBytes = 16;

template <typename T>
void writeField(std::ostream& out, const T& value) {
    out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

template <typename T>
T readField(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

const size_t kAvatarContours[11][7] = {
    {2404, 2405, 3449, 2408, 2409, 2412, 2413}, {2406, 2407, 3448, 2410, 2411, 2414, 2415},
    {2514, 2515, 3447, 2526, 2525, 2524, 2418}, {2511, 2510, 3446, 2527, 2522, 2523, 2420},
    {2512, 2513, 3445, 2528, 2530, 2531, 2520}, {3420, 3421, 3444, 3424, 2529, 2532, 3390},
    {809, 810, 1669, 825, 826, 827, 817},       {808, 807, 1670, 824, 819, 820, 725},
    {811, 812, 1671, 823, 822, 821, 723},       {711, 712, 1672, 715, 716, 719, 720},
    {709, 710, 1673, 713, 714, 717, 718},
};

}  // namespace

void saveMatchesInfo(const std::string& path, const std::vector<MatchInfo>& records) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out.is_open()) return;
    writeField(out, static_cast<int32_t>(records.size()));
    for (const MatchInfo& r : records) {
        writeField(out, r.vertexIndex);
        writeField(out, r.templateFaceIndex);
        writeField(out, r.baryU);
        writeField(out, r.baryV);
    }
}

void loadMatchesInfo(const std::string& path, std::vector<MatchInfo>& records) {
    std::ifstream in(path, std::ios::binary);
    CHECK(in.is_open()) << "cannot open the match records " << path;
    loadMatchesInfo(in, records);
}

void loadMatchesInfo(std::istream& stream, std::vector<MatchInfo>& records) {
    // The whole content first: its length, not the count it claims, bounds what is sized.
    const std::string bytes((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
    CHECK_GE(bytes.size(), kCountBytes) << "match records too short for their count";
    const int32_t count = readField<int32_t>(bytes.data());
    CHECK_GE(count, 0) << "negative match record count";
    CHECK_EQ(bytes.size(), kCountBytes + kRecordBytes * static_cast<size_t>(count))
        << "match record count disagrees with the file length";
    std::vector<MatchInfo> read(static_cast<size_t>(count));
    for (size_t k = 0; k < read.size(); ++k) {
        const char* at = bytes.data() + kCountBytes + kRecordBytes * k;
        read[k].vertexIndex = readField<int32_t>(at);
        read[k].templateFaceIndex = readField<int32_t>(at + 4);
        read[k].baryU = readField<float>(at + 8);
        read[k].baryV = readField<float>(at + 12);
    }
    records.swap(read);
}

void checkMatchesInfo(const std::vector<MatchInfo>& records, size_t meshVertexCount, size_t templateFaceCount) {
    for (size_t k = 0; k < records.size(); ++k) {
        const MatchInfo& r = records[k];
        CHECK(r.vertexIndex >= 0 && static_cast<size_t>(r.vertexIndex) < meshVertexCount)
            << "match record " << k << " names vertex " << r.vertexIndex << " of " << meshVertexCount;
        CHECK(r.templateFaceIndex >= 0 && static_cast<size_t>(r.templateFaceIndex) < templateFaceCount)
            << "match record " << k << " names face " << r.templateFaceIndex << " of " << templateFaceCount;
    }
}

void initializeAvatarContours(std::vector<std::vector<size_t>>& contours) {
    contours.clear();
    for (const auto& contour : kAvatarContours) contours.emplace_back(std::begin(contour), std::end(contour));
}

void refindAlongContoursForAvatar(const std::vector<cv::Point3_<float>>& templateVertices,
                                  std::vector<cv::Point3_<float>>& transformedVertices) {
    std::vector<std::vector<size_t>> contours;
    initializeAvatarContours(contours);
    size_t highest = 0;
    for (const auto& contour : contours) {
        for (size_t index : contour) highest = std::max(highest, index);
    }
    CHECK_EQ(templateVertices.size(), transformedVertices.size());
    CHECK_GT(templateVertices.size(), highest) << "the template is too small for the avatar contours";
    for (const auto& contour : contours) refindAlongContour(contour, templateVertices, transformedVertices);
}
