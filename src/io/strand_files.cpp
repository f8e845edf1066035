// Hair strands as a binary list of polylines.
#include "io/side_data_files.h"

#include "foundation/check.h"
#include "io/model_file_helpers.h"

#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>

namespace morvane {
namespace {

static_assert(sizeof(cv::Point3_<float>) == 12, "strand points are read and written as packed float triples");

// Reads one int32 in the machine's byte order, as saveStrands writes it, and leaves the stream
// just behind it. Both checks come before the count can size anything.
int32_t readCount(std::istream& stream, const char* what) {
    int32_t count = 0;
    stream.read(reinterpret_cast<char*>(&count), sizeof(count));
    CHECK(stream.gcount() == std::streamsize(sizeof(count))) << "strand file ends inside a " << what;
    CHECK_GE(count, 0) << "negative " << what;
    return count;
}

}  // namespace

void loadStrands(const std::string& path, std::vector<std::vector<cv::Point3_<float>>>* strands) {
    CHECK(strands != 0);
    std::ifstream stream(path, std::ios::binary);
    if (!stream.is_open()) {
        LOG(ERROR) << "Can't load haicut from " << path << "\n";
        return;
    }
    // Every strand takes at least its 4-byte count, so the file's size bounds what a count
    // may allocate.
    stream.seekg(0, std::ios::end);
    const std::streamoff fileSize = stream.tellg();
    stream.seekg(0, std::ios::beg);
    // tellg gives -1 on a stream that cannot be positioned, such as a pipe.
    CHECK(fileSize >= 0) << path;

    std::vector<std::vector<cv::Point3_<float>>> loaded;
    const int32_t strandCount = readCount(stream, "strand count");
    // With the 4 bytes of the strand count taken off, a 20-byte file has room for 4 strands at
    // most, so a count of 5 fails here.
    CHECK_LE(std::streamoff(strandCount) * 4, fileSize - 4) << "strand count past the end of " << path;
    loaded.resize(size_t(strandCount));
    for (std::vector<cv::Point3_<float>>& strand : loaded) {
        const int32_t pointCount = readCount(stream, "point count");
        // Widened before the multiplication: 200,000,000 points take 2,400,000,000 bytes, more
        // than an int32 can hold.
        const std::streamoff bytes = std::streamoff(pointCount) * 12;
        CHECK_LE(bytes, fileSize - std::streamoff(stream.tellg())) << "strand past the end of " << path;
        strand.resize(size_t(pointCount));
        if (pointCount > 0) stream.read(reinterpret_cast<char*>(strand.data()), std::streamsize(bytes));
        // gcount belongs to the last read, which for an empty strand was its 4-byte count, hence
        // the exception for zero points.
        CHECK(stream.gcount() == std::streamsize(bytes) || pointCount == 0) << "strand file ends inside a strand";
    }
    // Reached only when every strand has been read, so a failed check cannot leave the caller with
    // half a list.
    strands->swap(loaded);
}

void saveStrands(const std::string& path, const std::vector<std::vector<cv::Point3_<float>>>* strands) {
    CHECK(strands != 0);
    CHECK_LE(strands->size(), size_t(std::numeric_limits<int32_t>::max()));
    // The content is built in memory so that every strand's size has passed its check before
    // saveStreamToFile is called.
    std::stringstream content(std::ios::in | std::ios::out | std::ios::binary);
    const int32_t strandCount = int32_t(strands->size());
    content.write(reinterpret_cast<const char*>(&strandCount), sizeof(strandCount));
    for (const std::vector<cv::Point3_<float>>& strand : *strands) {
        CHECK_LE(strand.size(), size_t(std::numeric_limits<int32_t>::max()));
        const int32_t pointCount = int32_t(strand.size());
        content.write(reinterpret_cast<const char*>(&pointCount), sizeof(pointCount));
        if (!strand.empty()) content.write(reinterpret_cast<const char*>(strand.data()), std::streamsize(strand.size() * 12));
    }
    saveStreamToFile(content, path, false);
}

}  // namespace morvane
