// The model-file dispatch for the exchange formats: which endings read and write, and FBX.
#include "io/model_file.h"

#include "core/mesh/mesh.h"
#include "foundation/file_system.h"
#include "io/formats/format_fixtures.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace format_fixtures;
using testing_support::LogCapture;

class FormatDispatch : public testing_support::TempDirTest {};

TEST_F(FormatDispatch, LowerCaseWritesEveryCaseReadsAndMixedCaseNeither) {
    const TexturedSquare m;
    // For "obj" the three spellings are "obj", "OBJ" and "Obj". The log is captured anew for each
    // ending, so an error logged for one cannot satisfy the check for the next.
    for (const std::string ending : {"obj", "wrl", "vrml", "stl"}) {
        std::string upper = ending;
        for (char& c : upper) c = char(std::toupper(c));
        const std::string mixed = std::string(1, upper[0]) + ending.substr(1);
        LogCapture log;
        morvane::saveModel(tmp.file("m." + upper), &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr,
                           nullptr, PHYSICAL_UNITS_METERS, false);
        EXPECT_FALSE(doesFileExist(tmp.file("m." + upper))) << ending;
        EXPECT_TRUE(log.contains("Unknown data format!", google::GLOG_ERROR)) << ending;

        morvane::saveModel(tmp.file("m." + ending), &m.vertices, nullptr, &m.faces, nullptr, "", nullptr, nullptr,
                           nullptr, PHYSICAL_UNITS_METERS, false);
        for (const std::string& name : {upper, mixed}) {
            // The one written file is renamed in a chain, m.obj to m.OBJ to m.Obj, so the content
            // stays the same and only the ending can decide whether it reads.
            ASSERT_EQ(
                std::rename(tmp.file("m." + (name == upper ? ending : upper)).c_str(), tmp.file("m." + name).c_str()),
                0);
            Points v;
            Faces f;
            morvane::loadModel(tmp.file("m." + name), &v, nullptr, &f, nullptr, nullptr, nullptr, nullptr);
            // The upper-case name yields both faces. The mixed one yields none, and the load
            // returns without throwing.
            EXPECT_EQ(f.size(), name == upper ? m.faces.size() : 0u) << name;
        }
        std::remove(tmp.file("m." + mixed).c_str());
    }
}

TEST_F(FormatDispatch, FbxIsRefusedWithoutAFile) {
    const TexturedSquare m;
    const std::string path = tmp.file("m.fbx");
    LogCapture log;
    morvane::saveModel(path, &m.vertices, nullptr, &m.faces, &m.uv, "t.png", nullptr, nullptr, nullptr,
                       PHYSICAL_UNITS_METERS, false);
    korvilan::Mesh mesh;
    mesh.vertices = m.vertices;
    // The dispatch and the direct call must log the same line, path included, which is why two
    // entries are expected.
    morvane::saveModelToFbx(path, mesh, "t.png");
    EXPECT_EQ(log.count("Unable to save model: " + path + ". There is no FBX support"), 2u);
    EXPECT_FALSE(doesFileExist(path));
}

// A folder where a model file should be: every reader answers through the library's errors.
TEST_F(FormatDispatch, AFolderAtTheModelPathIsNoModel) {
    for (const std::string ending : {"ply", "obj", "wrl", "smd", "stl"}) {
        const std::string path = tmp.file("folder." + ending);
        makeDirectory(path);
        Points v;
        Faces f;
        // A quiet return and a cv::Exception are both accepted. Another standard exception, such
        // as a length error from sizing a buffer, is reported with the ending that caused it.
        try {
            morvane::loadModel(path, &v, nullptr, &f, nullptr, nullptr, nullptr, nullptr);
        } catch (const cv::Exception&) {
        } catch (const std::exception& e) {
            ADD_FAILURE() << ending << ": " << e.what();
        }
        // However the reader answers, it must not have delivered points or faces.
        EXPECT_TRUE(v.empty() && f.empty()) << ending;
    }
}
