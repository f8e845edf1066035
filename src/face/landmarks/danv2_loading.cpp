/*
 * Fills a two-stage landmark network with its weights, mean shapes and input resolutions, from the
 * bundled resources or from plain files. Both constructors end in one of two load overloads, which
 * treat the stages differently. A failure in stage 0 leaves the constructor as an exception, so no
 * object exists without that stage. Each part of stage 1 is tried separately, and a failure there
 * costs a warning and that part only. The getters then hand out whatever was loaded, so a stage 1
 * value has to be tested before use.
 */
#include "core/params/resource_names.h"
#include "face/face_input_limits.h"
#include "face/landmarks/danv2_inference.h"
#include "face/landmarks/landmark_utils.h"
#include "foundation/check.h"
#include "foundation/file_system.h"
#include "foundation/resources/resource_manager.h"
#include "io/side_data_files.h"

#include <json/json.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace korvilan {

namespace {

// The JSON reader, comments allowed, with its nesting-limit exception turned into a failed
// parse so a hostile configuration is a failed check like any other malformed one. The text
// goes in as a string, which the reader keeps: its stream form parses a copy that is gone
// when the error messages look up their line and column in it.
class ConfigReader {
public:
    // Reads the stream to its end before parsing. The final false tells JsonCpp not to collect
    // comments into the value tree; they are still accepted in the text. Both kinds of failure
    // return false, and getFormattedErrorMessages then picks the matching text.
    bool parse(std::istream& in, Json::Value& root) {
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        try {
            return reader_.parse(text, root, false);
        } catch (const Json::Exception& e) {
            thrown_ = e.what();
            return false;
        }
    }
    std::string getFormattedErrorMessages() const {
        return thrown_.empty() ? reader_.getFormattedErrorMessages() : thrown_;
    }

private:
    Json::Reader reader_;
    // Text of a caught exception, empty when the reader reported its errors itself. It is not
    // reset by parse, so an instance serves one configuration, as in readStageConfig.
    std::string thrown_;
};

int readStageConfig(std::istream& in) {
    ConfigReader reader;
    Json::Value root;
    CHECK(reader.parse(in, root)) << reader.getFormattedErrorMessages();
    // Stands for no usable value, so a root that is not an object, an absent key, a non-integer
    // and a non-positive number all end at the same check below. For example {"resolution": 112}
    // gives 112, while {"resolution": "112"} stays at -1 and fails.
    int resolution = -1;
    // The order matters: isMember may only be asked of an object or null, and the non-const
    // operator[] would insert an absent key.
    if (root.isObject() && root.isMember("resolution") && root["resolution"].isInt())
        resolution = root["resolution"].asInt();
    CHECK(resolution > 0);
    CHECK(resolution <= kMaxStageResolution) << "a landmark stage resolution of " << resolution
                                             << " pixels is beyond " << kMaxStageResolution;
    return resolution;
}

int readStageConfig(const std::string& path) {
    std::ifstream fin(path);
    CHECK(fin.is_open()) << path;
    return readStageConfig(fin);
}

// One part of stage 1: a failure of any kind is logged as `warning` and leaves the part unset.
template <typename Part>
void tryStagePart(Part&& part, const std::string& warning) {
    // Relies on a failed CHECK arriving as an exception. An assignment inside `part` whose right
    // side throws is never carried out, which is how the target keeps its earlier value.
    try {
        part();
    } catch (...) {
        LOG(WARNING) << warning;
    }
}

std::string faceAnalysis(const char* file) { return pathJoin(resourceNames::faceAnalysisFolder, file); }

}  // namespace

// Delegates with true as the last argument, so the six joined paths are looked up as resource
// names and not opened as files.
DANV2Inference::DANV2Inference()
    : DANV2Inference(faceAnalysis(resourceNames::danv2Stage1), faceAnalysis(resourceNames::danv2MeanShape1),
                     faceAnalysis(resourceNames::danv2Config1), faceAnalysis(resourceNames::danv2Stage2),
                     faceAnalysis(resourceNames::danv2MeanShape2), faceAnalysis(resourceNames::danv2Config2), true) {}

DANV2Inference::DANV2Inference(const std::string& stagePath0, const std::string& meanShapePath0,
                               const std::string& configPath0, const std::string& stagePath1,
                               const std::string& meanShapePath1, const std::string& configPath1, bool fromResources)
    : interpolation(1) {
    if (!fromResources) {
        load(stagePath0, meanShapePath0, configPath0, stagePath1, meanShapePath1, configPath1);
        return;
    }
    // All six resources are fetched outside tryStagePart, so an exception while fetching a stage 1
    // resource ends the construction, unlike a failure to parse it. The owners stay in locals
    // until load has returned, because the streams are held by reference.
    ResourceManager* store = ResourceManager::getInstance();
    std::unique_ptr<Resource> stage0 = store->getResource(stagePath0);
    std::unique_ptr<Resource> mean0 = store->getResource(meanShapePath0);
    std::unique_ptr<Resource> config0 = store->getResource(configPath0);
    std::unique_ptr<Resource> stage1 = store->getResource(stagePath1);
    std::unique_ptr<Resource> mean1 = store->getResource(meanShapePath1);
    std::unique_ptr<Resource> config1 = store->getResource(configPath1);
    const std::string content0 = stage0->extractData();
    std::istream& meanStream0 = mean0->getStream();
    std::istream& configStream0 = config0->getStream();
    const std::string content1 = stage1->extractData();
    std::istream& meanStream1 = mean1->getStream();
    std::istream& configStream1 = config1->getStream();
    load(content0, meanStream0, configStream0, content1, meanStream1, configStream1);
}

void DANV2Inference::load(const std::string& stageContent0, std::istream& meanShapeStream0,
                          std::istream& configStream0, const std::string& stageContent1,
                          std::istream& meanShapeStream1, std::istream& configStream1) {
    CHECK(net0.read(stageContent0.c_str(), stageContent0.size()));
    meanShape0 = loadFloatMatFromStream(meanShapeStream0, landmarksSize);
    resolution0 = readStageConfig(configStream0);

    // Set before the attempts, so a configuration that fails leaves -1 for getResolution(1) to
    // return.
    resolution1 = -1;
    // The CHECK turns a false result of read into the exception that tryStagePart catches; without
    // it the failure would pass unlogged.
    tryStagePart([&] { CHECK(net1.read(stageContent1.c_str(), stageContent1.size())); },
                 "The second stage could not be read.");
    tryStagePart([&] { meanShape1 = loadFloatMatFromStream(meanShapeStream1, landmarksSize); },
                 "Mean landmarks of the second stage could not be read.");
    tryStagePart([&] { resolution1 = readStageConfig(configStream1); },
                 "Resolution of the second stage could not be read.");
}

void DANV2Inference::load(const std::string& stagePath0, const std::string& meanShapePath0,
                          const std::string& configPath0, const std::string& stagePath1,
                          const std::string& meanShapePath1, const std::string& configPath1) {
    CHECK(net0.read(stagePath0.c_str()));
    meanShape0 = loadFloatMatFromCSV(meanShapePath0, landmarksSize);
    resolution0 = readStageConfig(configPath0);

    // As in the stream overload, the marker comes first and the three parts fail independently: an
    // unreadable mean shape still leaves the network and the resolution loaded.
    resolution1 = -1;
    tryStagePart([&] { CHECK(net1.read(stagePath1.c_str())); },
                 "The second stage could not be read from the file " + stagePath1);
    tryStagePart([&] { meanShape1 = loadFloatMatFromCSV(meanShapePath1, landmarksSize); },
                 "Mean landmarks of the second stage could not be read from the file " + meanShapePath1);
    tryStagePart([&] { resolution1 = readStageConfig(configPath1); },
                 "Resolution of the second stage could not be read from the file " + configPath1);
}

// Stage 1 gives -1 when its configuration could not be read; stage 0 is positive once construction
// has succeeded.
int DANV2Inference::getResolution(int zeroBasedStageIndex) const {
    CHECK(zeroBasedStageIndex == 0 || zeroBasedStageIndex == 1) << zeroBasedStageIndex;
    return zeroBasedStageIndex == 0 ? resolution0 : resolution1;
}

// The reference is to a member, so it lives no longer than this object. For stage 1 the matrix is
// empty if its mean shape failed to load.
const cv::Mat& DANV2Inference::getMeanShape(size_t stage) const {
    CHECK(stage == 0 || stage == 1);
    return stage == 0 ? meanShape0 : meanShape1;
}

}  // namespace korvilan
