/*
 * Checks the readers and writers of small YAML files that hold one value: a volume size, a face
 * rectangle or plane coefficients, along with the matrix reader that compares a stored shape with
 * its data. The tests write a YAML body, hand it to a reader and compare the value, the exception
 * or the logged text. Two styles of failure are kept apart: the volume size and face readers
 * return a fallback value, while the plane and matrix readers can also raise an exception.
 */
#include "capture/description/single_value_files.h"

#include "capture/description/file_storage_values.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using testing_support::LogCapture;
using testing_support::TempDirTest;

namespace {

// Adds the header and document marker that make the text a YAML file for cv::FileStorage, so a
// case gives only the body.
std::string yaml(const std::string& body) { return "%YAML:1.0\n---\n" + body + "\n"; }

}  // namespace

using SingleValueFiles = TempDirTest;

TEST_F(SingleValueFiles, VolumeSizeForms) {
    struct Case {
        const char* body;
        cv::Vec3f size;
        bool logsUnknown;
    };
    // A real number fills all three components, so 1.5 becomes (1.5, 1.5, 1.5), and a list of
    // three is taken as it stands, integers included. A list of two gives zeros without the
    // message. An integer scalar, a text or a missing key gives (1, 1, 1) together with the
    // message.
    const Case cases[] = {{"volume_size: 1.5", {1.5f, 1.5f, 1.5f}, false},
                          {"volume_size: [1.0, 2.0, 3.0]", {1, 2, 3}, false},
                          {"volume_size: [1, 2, 3]", {1, 2, 3}, false},
                          {"volume_size: [1.0, 2.0]", {0, 0, 0}, false},
                          {"volume_size: 2", {1, 1, 1}, true},
                          {"volume_size: text", {1, 1, 1}, true},
                          {"other: 1.5", {1, 1, 1}, true}};
    for (const Case& c : cases) {
        // importVolumeSize takes the folder and finds volume_size.yml in it, so each round
        // overwrites the same name; importVolumeSizeFromFilename below takes the full path.
        tmp.write("volume_size.yml", yaml(c.body));
        LogCapture log;
        EXPECT_EQ(importVolumeSize(tmp.path()), c.size) << c.body;
        EXPECT_EQ(log.contains("unknown format of volume size", google::GLOG_ERROR), c.logsUnknown) << c.body;
    }
    LogCapture log;
    EXPECT_EQ(importVolumeSizeFromFilename(tmp.file("missing.yml")), cv::Vec3f(1, 1, 1));
    EXPECT_TRUE(log.contains("Cannot import volume size", google::GLOG_ERROR));

    // The three numbers are exact in binary, so the round trip can be compared without a
    // tolerance.
    exportVolumeSize(tmp.file("v.yml"), cv::Vec3f(0.25f, 1.5f, 3));
    EXPECT_EQ(importVolumeSizeFromFilename(tmp.file("v.yml")), cv::Vec3f(0.25f, 1.5f, 3));
    exportVolumeSize(tmp.file("no/such/v.yml"), cv::Vec3f(1, 2, 3));  // writes nothing, reports nothing
    ASSERT_EQ(mkfifo(tmp.file("fifo.yml").c_str(), 0600), 0);
    EXPECT_FALSE(exportVolumeSize(tmp.file("fifo.yml"), cv::Vec3f(1, 2, 3))) << "nor into a FIFO, where it would wait";
}

TEST_F(SingleValueFiles, OnlineFaceRectangle) {
    tmp.write("online_face.yml", yaml("face: [10, 20, 30, 40]"));
    EXPECT_EQ(importOnlineFace(tmp.path()), cv::Rect(10, 20, 30, 40));
    // A list of the wrong length gives the zero rectangle, not one filled from the three numbers
    // present.
    tmp.write("online_face.yml", yaml("face: [10, 20, 30]"));
    EXPECT_EQ(importOnlineFace(tmp.path()), cv::Rect(0, 0, 0, 0));
    tmp.write("online_face.yml", yaml("value: [10, 20, 30, 40]"));
    EXPECT_EQ(importOnlineFace(tmp.path()), cv::Rect(0, 0, 0, 0)) << "the key is \"face\"";
    LogCapture log;
    EXPECT_EQ(importOnlineFace(tmp.file("none")), cv::Rect(0, 0, 0, 0));
    EXPECT_TRUE(log.contains("Cannot import online face from " + tmp.file("none") + "/online_face.yml"));
}

TEST_F(SingleValueFiles, PlaneCoefficientsFromTheFirstNode) {
    const std::string matrix = "!!opencv-matrix\n   rows: 4\n   cols: 1\n   dt: f\n   data: [ 1., 2., 3., 4. ]";
    struct Case {
        const char* what;
        std::string body;
        cv::Vec4f plane;
    };
    // The key does not matter: the plane comes from the first node, so the list under "second" is
    // ignored. A row or a column of four is accepted, and doubles are converted to float. A list
    // of three sets the plane to zeros.
    const Case cases[] = {
        {"written form", "value: " + matrix, {1, 2, 3, 4}},
        {"any key", "planeCoeffs: [1, 2, 3, 4]\nsecond: [5, 6, 7, 8]", {1, 2, 3, 4}},
        {"three numbers", "p: [1, 2, 3]", {0, 0, 0, 0}},
        {"row of doubles", "p: !!opencv-matrix\n   rows: 1\n   cols: 4\n   dt: d\n   data: [ 5., 6., 7., 8. ]",
         {5, 6, 7, 8}},
    };
    for (const Case& c : cases) {
        // None of the cases expects nines, so a reader that left the plane untouched would be
        // noticed.
        cv::Vec4f plane(9, 9, 9, 9);
        field::read(tmp.write("planeCoeffs.yml", yaml(c.body)), plane);
        EXPECT_EQ(plane, c.plane) << c.what;
    }
    {
        cv::Vec4f plane(9, 9, 9, 9);
        LogCapture log;
        // A scalar, unlike a list of the wrong length, leaves the caller's plane alone and logs an
        // error.
        field::read(tmp.write("planeCoeffs.yml", yaml("p: 7")), plane);
        EXPECT_EQ(plane, cv::Vec4f(9, 9, 9, 9));
        EXPECT_TRUE(log.contains("unknown format of plane coeffs", google::GLOG_ERROR));
    }
    cv::Vec4f plane;
    // Four values are not enough: a 2 by 2 matrix is refused for its shape.
    EXPECT_CV_ERROR(field::read(tmp.write("planeCoeffs.yml",
                                          yaml("p: !!opencv-matrix\n   rows: 2\n   cols: 2\n   dt: f\n   data: [ 1., "
                                               "2., 3., 4. ]")),
                                plane),
                    cv::Error::StsAssert);
    // A file that does not open is a failed check, whereas broken YAML, here a list without its
    // closing bracket, surfaces as an OpenCV exception.
    EXPECT_CHECK_FAILURE(field::read(tmp.file("none.yml"), plane),
                         "Check failed: fs.isOpened() cannot open the file: " + tmp.file("none.yml"));
    EXPECT_THROW(field::read(tmp.write("planeCoeffs.yml", yaml("p: [1, 2")), plane), cv::Exception);
}

TEST_F(SingleValueFiles, StoredMatrixShapeCheckedBeforeAllocation) {
    struct Case {
        const char* what;
        const char* body;
    };
    // Each claims more (or other) values than it stores; OpenCV would allocate the claim first.
    const Case refused[] = {
        {"huge rows", "m: !!opencv-matrix\n   rows: 2000000000\n   cols: 2000000000\n   dt: f\n   data: [ 1. ]"},
        {"huge sizes", "m: !!opencv-nd-matrix\n   sizes: [ 100000, 100000, 100000 ]\n   dt: f\n   data: [ 1. ]"},
        {"channels", "m: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: \"3f\"\n   data: [ 1. ]"},
        {"bad format", "m: !!opencv-matrix\n   rows: 1\n   cols: 1\n   dt: q\n   data: [ 1. ]"},
        {"negative", "m: !!opencv-matrix\n   rows: -1\n   cols: -1\n   dt: f\n   data: [ 1. ]"},
        {"a sequence", "m: [1, 2]"},
    };
    for (const Case& c : refused) {
        // With MEMORY the string is parsed as the content itself, not taken as a file name.
        cv::FileStorage fs(yaml(c.body), cv::FileStorage::READ | cv::FileStorage::MEMORY);
        cv::Mat m;
        EXPECT_CV_ERROR(readStoredMatrix(fs["m"], m), cv::Error::StsParseError);
        // The matrix must still be empty after the error, so a refused node leaves nothing half
        // built behind.
        EXPECT_TRUE(m.empty()) << c.what;
    }
    // The claim matches the data here: 2 rows by 1 column by 2 channels makes 4 values, so the
    // second row holds (3, 4).
    cv::FileStorage fs(yaml("m: !!opencv-matrix\n   rows: 2\n   cols: 1\n   dt: \"2w\"\n   data: [ 1, 2, 3, 4 ]"),
                       cv::FileStorage::READ | cv::FileStorage::MEMORY);
    cv::Mat m;
    readStoredMatrix(fs["m"], m);
    ASSERT_EQ(m.type(), CV_16UC2);
    EXPECT_EQ(m.at<cv::Vec2w>(1, 0), cv::Vec2w(3, 4));
    // An absent node is no error: it empties the matrix, even though m held the values read above.
    readStoredMatrix(fs["missing"], m);
    EXPECT_TRUE(m.empty());
}
