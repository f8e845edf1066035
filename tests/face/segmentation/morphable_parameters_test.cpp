// The external morphable-parameter predictor, run as the stand-in program the tests build, and
// the parameter file reader.
#include "face/segmentation/face_segmentation.h"

#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace {

using testing_support::TempDir;

// A final newline adds no empty entry, so the five lines the stub records give five strings; empty
// lines in between are kept.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

class MorphablePredictor : public ::testing::Test {
protected:
    void SetUp() override {
        // Folder names a shell would split or expand, reaching the program unchanged.
        model = tmp.path() + "/model folder 'q' \"dq\" $(touch pwned)";
        work = tmp.path() + "/work $HOME `id`";
        // The input image and the result both go into this folder. A fatal failure in SetUp keeps
        // the test body from running.
        ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
        // Width 32 and height 24, against the fixture's image of 22 x 24: the height fits and 10
        // columns are missing.
        params.geometryRoiSize = cv::Size(32, 24);
        params.inputImageName = "in put.png";
        params.scriptFolder = "scripts";
        params.scriptName = "predict me.py";
        params.networkFileName = "net $(x).bin";
        // Red, as OpenCV orders channels blue, green, red.
        params.borderColor = cv::Scalar(0, 0, 255);
        // The stub stands where an interpreter would: it receives the script's path as its
        // argument and obeys the commands in that file.
        params.launcher = PLENMOR_PREDICTOR_STUB;
        script("write 1 2.5 -3");
    }
    // The path repeats the model folder's name, scriptFolder and scriptName from SetUp; if one
    // changes, the others must follow or the stub reads no command.
    void script(const std::string& text) { tmp.write("model folder 'q' \"dq\" $(touch pwned)/scripts/predict me.py", text); }
    std::string output() const { return work + "/pca_coeffs.csv"; }
    // params is read at the time of the call, so a test can change the launcher first. GoogleTest
    // builds a new fixture for each test, so such changes do not carry over.
    void run(const cv::Mat& image, cv::Mat& parameters) {
        predictMorphableParameters(model, work, image, parameters, params, 0, 0, 0, cv::Mat());
    }

    TempDir tmp;
    std::string model, work;
    MorphableGeometryParams params;
    const cv::Mat image = cv::Mat(24, 22, CV_8UC3, cv::Scalar(10, 20, 30));
};

TEST_F(MorphablePredictor, HandsThePathsOverUnchangedAndReadsTheParameters) {
    cv::Mat parameters;
    run(image, parameters);
    EXPECT_EQ(parameters.type(), CV_32FC1);
    // cv::Size is width by height: one column of three rows.
    ASSERT_EQ(parameters.size(), cv::Size(1, 3));
    EXPECT_EQ(parameters.at<float>(0), 1.0f);
    EXPECT_EQ(parameters.at<float>(1), 2.5f);
    EXPECT_EQ(parameters.at<float>(2), -3.0f);

    const std::vector<std::string> given = lines(TempDir::read(output() + ".given"));
    // The stub's order: its argument count (its own name and the script), the script, then
    // network_file, input_image and out_file from the environment.
    const std::vector<std::string> expected = {"2", model + "/scripts/predict me.py", model + "/net $(x).bin",
                                               work + "/in put.png", output()};
    EXPECT_EQ(given, expected);
    struct stat st;
    // A shell would have run the touch in the folder name and left this file in its working
    // folder, so both the temporary folder and the test's own working folder are checked.
    EXPECT_NE(stat((tmp.path() + "/pwned").c_str(), &st), 0) << "no shell ran the names";
    EXPECT_NE(stat("pwned", &st), 0);
}

// 10 columns short: 5 on each side; 11 short: 5 left, 6 right, in the border colour.
TEST_F(MorphablePredictor, PadsTheImageToTheRoiWidth) {
    struct Case {
        int width, left, right;
    };
    for (const Case& c : {Case{22, 5, 5}, Case{21, 5, 6}, Case{32, 0, 0}}) {
        cv::Mat parameters;
        run(cv::Mat(24, c.width, CV_8UC3, cv::Scalar(10, 20, 30)), parameters);
        // PNG is lossless, so the pixels can be compared exactly.
        const cv::Mat written = cv::imread(work + "/in put.png", cv::IMREAD_COLOR);
        ASSERT_EQ(written.size(), cv::Size(32, 24)) << c.width;
        const cv::Vec3b border(0, 0, 255), inside(10, 20, 30);
        for (int x = 0; x < 32; ++x) {
            // For width 21 the image fills columns 5 to 25 and the right border starts at 32 - 6 =
            // 26.
            const bool isBorder = x < c.left || x >= 32 - c.right;
            EXPECT_EQ(written.at<cv::Vec3b>(12, x), isBorder ? border : inside) << c.width << " " << x;
        }
    }
    cv::Mat parameters;
    EXPECT_CHECK_FAILURE(run(cv::Mat(24, 40, CV_8UC3), parameters), "more than the predictor's 32");
    // Only the width is padded: an image of the right width but 20 rows instead of 24 is refused.
    EXPECT_CHECK_FAILURE(run(cv::Mat(20, 32, CV_8UC3), parameters),
                         "deepLearningRoiImage.size() == params.geometryRoiSize");
}

// A failed run leaves no result, and an earlier run's file does not pass for one.
TEST_F(MorphablePredictor, FailedRunsFailAndDropTheOldResult) {
    struct Case {
        const char* name;
        std::string script, launcher, message;
    };
    // The failures come from different stages: the program's status, a signal (SIGKILL is 9), a
    // clean exit without a result, and a launcher that never starts, given as a path or as a bare
    // name looked up on PATH.
    const Case cases[] = {
        {"non-zero exit", "exit 3", PLENMOR_PREDICTOR_STUB, "exited with status 3"},
        {"killed", "kill", PLENMOR_PREDICTOR_STUB, "was ended by signal 9"},
        {"no output", "exit 0", PLENMOR_PREDICTOR_STUB, "Check failed: fin.is_open()"},
        {"cannot start", "write 1", tmp.path() + "/no such launcher", "could not be started"},
        {"not on the path", "write 1", "no-such-predictor-launcher", "could not be started"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written anew in each round, because the round before removed it. In the "no output" case
        // these numbers would be read as a valid result if the old file survived until the program
        // ended.
        tmp.write("work $HOME `id`/pca_coeffs.csv", "7 7 7");
        script(c.script);
        params.launcher = c.launcher;
        cv::Mat parameters;
        EXPECT_CHECK_FAILURE(run(image, parameters), c.message);
        struct stat st;
        EXPECT_NE(stat(output().c_str(), &st), 0) << "the stale output is gone";
    }
    params.scriptName = "../../escape.py";
    cv::Mat parameters;
    EXPECT_CHECK_FAILURE(run(image, parameters), "");
}

// The program inherits our environment, and our own values of the three names give way.
TEST_F(MorphablePredictor, InheritsTheEnvironmentWithItsOwnThreeValues) {
    setenv("PLENMOR_PREDICTOR_PROBE", "42.5", 1);
    // If this value won over the predictor's own, the result and the record would land in the
    // wrong place and the reads below would find nothing.
    setenv("out_file", (tmp.path() + "/elsewhere.csv").c_str(), 1);
    setenv("network_file", "stale", 1);
    // The stub writes the variable's value as its result, so the parameter read back shows what
    // the program inherited.
    script("write-env PLENMOR_PREDICTOR_PROBE");
    cv::Mat parameters;
    run(image, parameters);
    ASSERT_EQ(parameters.total(), 1u);
    EXPECT_EQ(parameters.at<float>(0), 42.5f);
    // Entry 2 of the record is network_file, which must be the predictor's path and not "stale".
    EXPECT_EQ(lines(TempDir::read(output() + ".given")).at(2), model + "/net $(x).bin");
    // The environment belongs to the whole test process, so the variables are removed again for
    // the tests that follow.
    unsetenv("PLENMOR_PREDICTOR_PROBE");
    unsetenv("out_file");
    unsetenv("network_file");
}

// A bare launcher name is looked up on PATH.
TEST_F(MorphablePredictor, FindsABareLauncherOnThePath) {
    const std::string stub = PLENMOR_PREDICTOR_STUB;
    const std::string folder = stub.substr(0, stub.rfind('/'));
    const char* saved = std::getenv("PATH");
    // Copied before setenv, which may invalidate the pointer getenv returned.
    const std::string oldPath = saved ? saved : "";
    // The stub's folder goes first, so it is searched before the rest of PATH.
    setenv("PATH", (folder + ":" + oldPath).c_str(), 1);
    params.launcher = stub.substr(stub.rfind('/') + 1);
    cv::Mat parameters;
    // A throw is caught and recorded here, so the line that restores PATH is still reached.
    EXPECT_NO_THROW(run(image, parameters));
    setenv("PATH", oldPath.c_str(), 1);
    EXPECT_EQ(parameters.rows, 3);
}

TEST(MorphableParameterFile, ReadsNumbersUpToTheFirstOther) {
    TempDir tmp;
    struct Case {
        const char* text;
        std::vector<float> values;
    };
    // Reading stops at the first text that is not a number: "1 2 x 3" keeps 1 and 2 and drops the
    // 3 behind the x. A file without numbers gives an empty matrix and is no error, unlike a
    // missing file.
    const Case cases[] = {{"1 2.5 -3", {1, 2.5f, -3}}, {"4\n5\t6\n", {4, 5, 6}}, {"1 2 x 3", {1, 2}}, {"", {}}};
    for (const Case& c : cases) {
        cv::Mat parameters;
        loadParameters(tmp.write("p.csv", c.text), parameters);
        // Asserted, because the loop below indexes the matrix by the expected count.
        ASSERT_EQ(parameters.total(), c.values.size()) << c.text;
        for (size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(parameters.at<float>(static_cast<int>(k)), c.values[k]);
        if (!c.values.empty()) {
            EXPECT_EQ(parameters.size(), cv::Size(1, static_cast<int>(c.values.size())));
        }
    }
    cv::Mat parameters;
    EXPECT_CHECK_FAILURE(loadParameters(tmp.file("missing.csv"), parameters), "Check failed: fin.is_open()");
}

}  // namespace
