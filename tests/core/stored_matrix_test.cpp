/*
 * Checks that matrices stored through cv::FileStorage are read back faithfully and that false size
 * claims are refused. The first test writes small YAML files whose matrix header claims far more
 * values than the data holds, and runs the Pose, PoseRT and PinholeCamera readers on them. The
 * second sends matrices of several shapes and types through each text format and back through
 * readStoredMatrix.
 */
#include "core/stored_matrix.h"

#include "core/geometry/articulated_pose.h"
#include "core/geometry/pinhole_camera.h"
#include "core/geometry/pose_rt.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using testing_support::TempDirTest;

namespace {

// A stored matrix of doubles as the value of a key, its fields indented by `indent` blanks.
std::string matrix(int rows, int cols, const std::string& data, int indent = 2) {
    // YAML nests by indentation, so the fields must sit deeper than their key: 2 blanks for a
    // top-level key, 4 for K under camera, 6 for rvec under camera and pose.
    const std::string pad(static_cast<size_t>(indent), ' ');
    return "!!opencv-matrix\n" + pad + "rows: " + std::to_string(rows) + "\n" + pad + "cols: " + std::to_string(cols) +
           "\n" + pad + "dt: d\n" + pad + "data: [ " + data + " ]\n";
}

// 100000 x 100000 doubles (80 GB) claimed, one value stored.
std::string huge(int indent = 2) { return matrix(100000, 100000, "1.", indent); }
// A well-formed vector to stand beside a huge one, so that the huge one alone can cause the error.
std::string three(int indent = 2) { return matrix(3, 1, "0., 0., 1.", indent); }
const std::string kSix = matrix(1, 6, "0., 0., 0., 0., 0., 1.");

}  // namespace

using StoredMatrixFiles = TempDirTest;

// OpenCV's matrix reader allocates the claimed shape before it counts the data.
TEST_F(StoredMatrixFiles, PoseAndCameraReadersRefuseClaimsTheDataDoesNotHold) {
    struct Case {
        const char* what;
        std::string body;
        // Hides that two of the types read in their constructor and PoseRT through a method.
        std::function<void(const std::string&)> read;
    };
    const auto pose = [](const std::string& path) { Pose p(path); };
    const auto rigid = [](const std::string& path) { PoseRT().read(path); };
    const auto camera = [](const std::string& path) { PinholeCamera c(path); };
    const Case cases[] = {
        {"rigid poses", "rigidPoses: " + huge(), pose},
        {"separating planes", "rigidPoses: " + kSix + "separatingPlanes: " + huge(), pose},
        {"mean rigid pose", "rigidPoses: " + kSix + "meanRigidPose: " + huge(), pose},
        {"rvec", "rvec: " + huge() + "tvec: " + three(), rigid},
        {"tvec", "rvec: " + three() + "tvec: " + huge(), rigid},
        {"projective matrix", "pose: " + huge(), rigid},
        {"camera matrix", "camera:\n  K: " + huge(4), camera},
        {"distortion", "camera:\n  D: " + huge(4), camera},
        {"camera pose", "camera:\n  pose:\n    rvec: " + huge(6) + "    tvec: " + three(6), camera},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = tmp.write("stored.yml", "%YAML:1.0\n---\n" + c.body);
        // The error code matters: an attempt to allocate the claimed 80 GB would end in a
        // different error, or in none.
        EXPECT_CV_ERROR(c.read(path), cv::Error::StsParseError);
    }
}

TEST(StoredMatrix, WrittenMatricesReadBackInEveryStorageFormat) {
    int sizes[] = {2, 3, 4};
    // Covers a default matrix, one with no rows but three columns, several channels, and three
    // dimensions (2 x 3 x 4), which OpenCV stores as a list of sizes instead of rows and cols.
    const cv::Mat matrices[] = {cv::Mat(), cv::Mat(1, 1, CV_64F, cv::Scalar(5)), cv::Mat(2, 3, CV_8UC3, cv::Scalar(1, 2, 3)),
                                cv::Mat(0, 3, CV_32F), cv::Mat(2, 2, CV_16SC2, cv::Scalar(-1, 4)),
                                cv::Mat(3, sizes, CV_32FC1, cv::Scalar(7))};
    for (const char* extension : {".yml", ".xml", ".json"}) {
        for (int flags : {0, int(cv::FileStorage::BASE64)}) {
            for (const cv::Mat& m : matrices) {
                // With MEMORY no file is created; the extension in the name only selects the
                // format.
                cv::FileStorage out(std::string("m") + extension,
                                    cv::FileStorage::WRITE | cv::FileStorage::MEMORY | flags);
                out << "m" << m;
                // releaseAndGetString finishes the document before handing it over, so the reader
                // gets complete text.
                cv::FileStorage in(out.releaseAndGetString(), cv::FileStorage::READ | cv::FileStorage::MEMORY);
                cv::Mat back;
                readStoredMatrix(in["m"], back);
                SCOPED_TRACE(std::string(extension) + " " + std::to_string(flags) + " " + std::to_string(m.dims));
                // Only the default matrix has no dimensions. The 0 x 3 one has two, so its type
                // and size must survive even though it holds no element to compare.
                if (m.dims == 0) {
                    EXPECT_TRUE(back.empty());
                    continue;
                }
                EXPECT_EQ(back.type(), m.type());
                EXPECT_EQ(back.size, m.size);
                if (!m.empty()) {
                    EXPECT_EQ(cv::norm(back, m, cv::NORM_INF), 0);
                }
            }
        }
    }
}
