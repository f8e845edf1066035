// Loading the two-stage landmark model from the resource store, from files and from streams.
#include "../landmark_model_fixture.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/resource_folder.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using face_test::loadFromFiles;
using face_test::modelOf;
using face_test::writeModel;
using korvilan::DANV2Inference;
using testing_support::LandmarkModelFiles;
using testing_support::LogCapture;
using testing_support::meanShapeText;
using testing_support::stageConfig;
using testing_support::stageMeanShape;
using testing_support::TempDir;
using testing_support::zeroOffsetLandmarkModel;

// Loads `files` through the stream form of load.
void loadStreams(DANV2Inference& net, const LandmarkModelFiles& files) {
    // The networks are passed as whole byte strings, the mean shapes and settings as streams, in
    // the order network, mean shape, settings for each stage.
    std::istringstream mean0(files.meanShape0), config0(files.config0), mean1(files.meanShape1),
        config1(files.config1);
    net.load(files.stage0, mean0, config0, files.stage1, mean1, config1);
}

TEST(LandmarkModel, LoadsFromTheResourceStoreAndFromFiles) {
    const LandmarkModelFiles files = zeroOffsetLandmarkModel(64, 48);
    // The folder must be filled before fromStore is declared, because the default constructor
    // reads the model at once and fails if a resource is absent.
    testing_support::TempResourceFolder folder;
    testing_support::putLandmarkModel(folder, files);
    const DANV2Inference fromStore;
    const auto fromFiles = modelOf(files);
    // The cast gives both entries the same pointer type, which the braced list needs to deduce its
    // element type.
    for (const DANV2Inference* net : {&fromStore, static_cast<const DANV2Inference*>(fromFiles.get())}) {
        EXPECT_EQ(net->getResolution(0), 64);
        EXPECT_EQ(net->getResolution(1), 48);
        EXPECT_EQ(cv::norm(net->getMeanShape(0), stageMeanShape(64), cv::NORM_INF), 0.0);
        EXPECT_LT(cv::norm(net->getMeanShape(1), stageMeanShape(48), cv::NORM_INF), 1e-4);
    }
    EXPECT_CHECK_FAILURE(fromStore.getResolution(2), "Check failed: zeroBasedStageIndex == 0 || zeroBasedStageIndex == 1 2");
    EXPECT_CHECK_FAILURE(fromStore.getMeanShape(2), "Check failed: stage == 0 || stage == 1");
}

TEST(LandmarkModel, FirstStageFailuresFailLoading) {
    const LandmarkModelFiles good = zeroOffsetLandmarkModel();
    // The edits are plain function pointers, so the lambdas in the table can't capture anything.
    struct Case {
        const char* name;
        void (*edit)(LandmarkModelFiles&);
        const char* message;
    };
    // A resolution that is absent, of the wrong type or not positive ends in the same check, and a
    // number in quotes is not converted. Columns count from 1: the cut-off text has 15 characters,
    // so its error is at column 16. A mean shape fails when the stream runs out, or meets a comma,
    // before all its numbers are read.
    const Case cases[] = {
        {"no network", [](LandmarkModelFiles& f) { f.stage0.clear(); },
         "Check failed: net0.read(stageContent0.c_str(), stageContent0.size())"},
        {"zero resolution", [](LandmarkModelFiles& f) { f.config0 = stageConfig(0); }, "Check failed: resolution > 0"},
        {"negative resolution", [](LandmarkModelFiles& f) { f.config0 = stageConfig(-3); }, "Check failed: resolution > 0"},
        {"no resolution", [](LandmarkModelFiles& f) { f.config0 = "{\"size\": 64}"; }, "Check failed: resolution > 0"},
        {"text resolution", [](LandmarkModelFiles& f) { f.config0 = "{\"resolution\": \"64\"}"; },
         "Check failed: resolution > 0"},
        {"not an object", [](LandmarkModelFiles& f) { f.config0 = "[64]"; }, "Check failed: resolution > 0"},
        // Its input alone would take terabytes.
        {"huge resolution", [](LandmarkModelFiles& f) { f.config0 = stageConfig(1 << 20); },
         "a landmark stage resolution of 1048576 pixels is beyond 2048"},
        {"not JSON", [](LandmarkModelFiles& f) { f.config0 = "{\"resolution\": "; },
         "Check failed: reader.parse(in, root) * Line 1, Column 16"},
        // The error's place is found in the text after parsing: the text must still be there.
        {"not JSON, on line 3", [](LandmarkModelFiles& f) { f.config0 = "{\n  \"resolution\": 64,\n  \"name\": }"; },
         "Check failed: reader.parse(in, root) * Line 3, Column 11"},
        {"too deep", [](LandmarkModelFiles& f) { f.config0 = std::string(5000, '[') + std::string(5000, ']'); },
         "Check failed: reader.parse(in, root)"},
        {"short mean shape", [](LandmarkModelFiles& f) { f.meanShape0 = "1 2 3"; }, "Check failed: stream.good()"},
        {"commas in the mean shape", [](LandmarkModelFiles& f) { f.meanShape0 = "1, 2, 3, 4"; },
         "Check failed: stream.good()"},
    };
    // The same object is loaded again for every row, so a failed load must leave it fit for
    // another attempt.
    const auto net = modelOf(good);
    for (const Case& c : cases) {
        // Each row edits a fresh copy, so a message can only come from that row's own change.
        LandmarkModelFiles files = good;
        c.edit(files);
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(loadStreams(*net, files), c.message);
    }
    TempDir dir;
    auto paths = writeModel(dir, good);
    // The paths follow the order of the stream form: 0 to 2 are the first stage's network, mean
    // shape and settings, 3 to 5 the second's. Writing the model again below gives a full list
    // back before the next entry is replaced.
    paths[0] = dir.file("missing.bin");
    EXPECT_CHECK_FAILURE(loadFromFiles(paths), "Check failed: net0.read(stagePath0.c_str())");
    paths = writeModel(dir, good);
    paths[2] = dir.file("missing.json");
    EXPECT_CHECK_FAILURE(loadFromFiles(paths), "Check failed: fin.is_open() " + paths[2]);
}

TEST(LandmarkModel, SecondStageFailuresAreWarnings) {
    const LandmarkModelFiles good = zeroOffsetLandmarkModel(64, 48);
    {
        LandmarkModelFiles files = good;
        files.stage1.clear();
        files.meanShape1 = "1,2";
        files.config1 = stageConfig(0);
        // Starts from a model with a good second stage, so the -1 below shows that its resolution
        // of 48 is dropped and not kept from the earlier load.
        const auto owned = modelOf(good);
        DANV2Inference& net = *owned;
        LogCapture log;
        loadStreams(net, files);
        // All three warnings must appear, so a failure in one part must not stop the others from
        // being tried.
        for (const char* warning : {"The second stage could not be read.",
                                    "Mean landmarks of the second stage could not be read.",
                                    "Resolution of the second stage could not be read."})
            EXPECT_TRUE(log.contains(warning, google::GLOG_WARNING)) << warning << "\n" << log.text();
        EXPECT_EQ(net.getResolution(1), -1);
        // A second stage too large for any face is as unreadable.
        files = good;
        files.config1 = stageConfig(1 << 20);
        loadStreams(net, files);
        EXPECT_EQ(net.getResolution(1), -1);
        // The limit itself is accepted: 2048 is kept, while 1048576 counted as unreadable.
        files.config1 = stageConfig(2048);
        loadStreams(net, files);
        EXPECT_EQ(net.getResolution(1), 2048);
    }
    TempDir dir;
    auto paths = writeModel(dir, good);
    for (int i = 3; i < 6; ++i) paths[i] = dir.file("missing_" + std::to_string(i));
    // Must exist before the load, or the warnings would be logged before anything records them.
    LogCapture log;
    const auto net = loadFromFiles(paths);
    EXPECT_TRUE(log.contains("The second stage could not be read from the file " + paths[3], google::GLOG_WARNING));
    EXPECT_TRUE(log.contains("Mean landmarks of the second stage could not be read from the file " + paths[4],
                             google::GLOG_WARNING));
    EXPECT_TRUE(log.contains("Resolution of the second stage could not be read from the file " + paths[5],
                             google::GLOG_WARNING));
    // The marks of an absent second stage are a resolution of -1 and an empty mean shape.
    EXPECT_EQ(net->getResolution(1), -1);
    EXPECT_TRUE(net->getMeanShape(1).empty());

    // The first stage alone still serves; the second is refused.
    const cv::Mat photo(100, 100, CV_8UC3, cv::Scalar::all(90));
    cv::Mat points;
    net->infer(photo, cv::Rect(20, 20, 60, 60), points, true, false, false, true);
    EXPECT_EQ(points.size(), cv::Size(68, 1));
    EXPECT_CHECK_FAILURE(net->infer(photo, cv::Rect(20, 20, 60, 60), points, false, false, false, true),
                         "Check failed: !net1.empty()");

    // A second stage that loads but has no resolution is refused by its own check.
    LandmarkModelFiles noResolution = good;
    // An object without the key is valid JSON and the network itself loads, so infer gets past its
    // check for an empty network and stops at the resolution.
    noResolution.config1 = "{}";
    const auto partial = modelOf(noResolution);
    EXPECT_CHECK_FAILURE(partial->infer(photo, cv::Rect(20, 20, 60, 60), points, false, false, false, true),
                         "Check failed: resolution1 > 0");
}

TEST(LandmarkModel, MeanShapeReadsTheFirst136Numbers) {
    LandmarkModelFiles files = zeroOffsetLandmarkModel(64, 64);
    // The leading space keeps 1000 from running on into the last number of the shape. The two
    // extra values must be left unread.
    files.meanShape0 += " 1000 2000\n";
    EXPECT_EQ(cv::norm(modelOf(files)->getMeanShape(0), stageMeanShape(64), cv::NORM_INF), 0.0);
}

// In the store, all six resources must be there, the second stage's included.
TEST(LandmarkModel, MissingResourceFailsConstruction) {
    const LandmarkModelFiles files = zeroOffsetLandmarkModel();
    testing_support::TempResourceFolder folder;
    // Resource names count the stages from 1, the members from 0, so stage1 is stored under the
    // name with stage2r.
    folder.put("face_analysis/danv2_stage1r.bin", files.stage0);
    folder.put("face_analysis/danv2_mean_shape1.csv", files.meanShape0);
    folder.put("face_analysis/danv2_config1.json", files.config0);
    folder.put("face_analysis/danv2_stage2r.bin", files.stage1);
    folder.put("face_analysis/danv2_config2.json", files.config1);
    // Only the second stage's mean shape is absent here. Loading from files would just warn about
    // it, but the constructor throws, and it succeeds once the resource is added.
    EXPECT_CHECK_FAILURE(DANV2Inference(), "Could not open file for reading, file: ");
    folder.put("face_analysis/danv2_mean_shape2.csv", files.meanShape1);
    EXPECT_NO_THROW(DANV2Inference());
}

}  // namespace
