// Capture folders built in code for the cached dataset tests, with the field masks set as the
// start-up sets them.
#pragma once

#include "capture/dataset/cached_dataset.h"
#include "capture/description/capture_description.h"
#include "capture/description/single_value_files.h"
#include "capture/names/capture_filenames.h"
#include "core/dataset_filenames.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include <exception>
#include <fstream>
#include <string>
#include <vector>

namespace dataset_testing {

// The principal point (4, 3) is the centre of the 8 x 6 image, the size of each frame FullCapture
// writes. Two cameras built here differ only in the focal length f.
inline PinholeCamera camera(double f) {
    const cv::Mat K = (cv::Mat_<double>(3, 3) << f, 0, 4, 0, f, 3, 0, 0, 1);
    return PinholeCamera(K, cv::Mat(), PoseRT(), cv::Size(8, 6));
}

// One angle drives both the rotation about x and the y translation, so poses built from different
// angles differ in both parts.
inline PoseRT pose(double angle) {
    PoseRT p;
    p.setRvec(angle, 0, 0);
    p.setTvec(0, angle, 1);
    return p;
}

inline double maxDifference(const cv::Mat& a, const cv::Mat& b) {
    // cv::norm throws on matrices of unequal size or type. The huge value stands in for that, so
    // that a mismatch fails whatever tolerance the caller compares with.
    if (a.size() != b.size() || a.type() != b.type()) return 1e300;
    return a.empty() ? 0.0 : cv::norm(a, b, cv::NORM_INF);
}

inline bool samePose(const PoseRT& a, const PoseRT& b) {
    return maxDifference(a.rvec, b.rvec) < 1e-12 && maxDifference(a.tvec, b.tvec) < 1e-12;
}

inline bool sameCamera(const PinholeCamera& a, const PinholeCamera& b) {
    // Intrinsics must match exactly, while the extrinsics get the small tolerance of samePose.
    // Distortion is not compared.
    return maxDifference(a.cameraMatrix, b.cameraMatrix) == 0 && a.imageSize == b.imageSize &&
           samePose(a.extrinsics, b.extrinsics);
}

// what() of the exception the call raises, or a note that it raised none.
template <typename Call>
std::string thrownText(Call&& call) {
    try {
        call();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<nothing thrown>";
}

// Two triangles on a 4x4 texture, coordinates in texture pixels.
inline korvilan::Mesh texturedSquare() {
    korvilan::Mesh mesh;
    mesh.vertices = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.5f}};
    mesh.faces = {{0, 1, 2}, {0, 2, 3}};
    // Each face carries its own three coordinates, so the two corners shared by both triangles
    // appear twice. The values run to 4, the texture's far edge, not to 1.
    mesh.parametrization.uvMapping = {{{0, 0}, {4, 0}, {4, 4}}, {{0, 0}, {4, 4}, {0, 4}}};
    mesh.parametrization.texture = cv::Mat(4, 4, CV_8UC3, cv::Scalar(40, 120, 200));
    return mesh;
}

// Every field's files for frames 0 .. frames - 1, each value telling its frame apart, and a
// "testImages.txt" listing them all.
struct FullCapture {
    int frames = 2;
    bool bytePairDepth = false;  // depth stored as byte pairs in 8-bit images of double width

    // Red grows by 20 per frame (50, 70, 90), well beyond the JPEG tolerance of 3 the tests allow,
    // so a mixed-up frame is still noticed.
    static cv::Mat colour(int frame) { return cv::Mat(6, 8, CV_8UC3, cv::Scalar(200, 100, 50 + 20 * frame)); }
    // Blue is 10 here against 200 in colour(), which tells a test which of the two images it was
    // given.
    static cv::Mat originalColour(int frame) { return cv::Mat(6, 8, CV_8UC3, cv::Scalar(10, 60, 90 + 20 * frame)); }
    static cv::Mat depth(int frame) {
        cv::Mat depth(6, 8, CV_16UC1, cv::Scalar(1000 + frame));
        // A zero depth has no measurement and reads as NaN in the 32-bit float field.
        depth.at<uint16_t>(0, 0) = 0;
        // The two bytes differ, so a reader that swaps them would give 0x3412 instead of 0x1234.
        depth.at<uint16_t>(5, 7) = 0x1234;
        return depth;
    }
    static cv::Mat mask(int frame, int on) {
        cv::Mat mask(6, 8, CV_8UC1, cv::Scalar(0));
        // The 3 x 3 square starts at column `frame`, so frame must stay within 0 to 5: from 6 on
        // it would leave the 8 columns and OpenCV would throw.
        mask(cv::Rect(frame, 1, 3, 3)).setTo(on);
        return mask;
    }
    static std::vector<DetectedFace> faces(int frame) {
        DetectedFace a, b;
        a.rect = cv::Rect(frame, 2, 30, 40);
        // 0.5 and 0.25 are exact in binary, so the tests can compare confidences with == after a
        // trip through a file.
        a.confidence = 0.5f;
        a.orientation = DEVICE_ORIENTATION_PORTRAIT;
        b.rect = cv::Rect(1, 1, 2, 2);
        b.confidence = 0.25f;
        b.orientation = DEVICE_ORIENTATION_FACE_DOWN;
        return {a, b};
    }
    static cv::Vec4f framePlane(int frame) { return cv::Vec4f(0, 1, 0, static_cast<float>(frame)); }

    void writeTo(const std::string& folder) const {
        camera(500).write(folder + "/intrinsics_ios.yml");
        camera(300).write(folder + "/intrinsics_depth.yml");
        pose(0.05).write(folder + "/extrinsics_depth2bgr.yml");
        // The stream is buffered and stays open until writeTo returns, so the folder should be
        // read only after that.
        std::ofstream list(folder + "/testImages.txt");
        for (int i = 0; i < frames; ++i) {
            list << i << "\n";
            cv::imwrite(getFilenameFromMask("bgr_image_%05d.jpg", i, folder), colour(i));
            cv::imwrite(getFilenameFromMask("ios_image_%05d.jpg", i, folder), originalColour(i));
            const cv::Mat d = depth(i);
            // The 8-bit view covers the same 96 bytes, 6 rows of 16 bytes instead of 6 rows of 8
            // two-byte values. This relies on depth() returning a matrix without gaps between
            // rows.
            cv::imwrite(getFilenameFromMask("depth_%05d.png", i, folder),
                        bytePairDepth ? cv::Mat(d.rows, 2 * d.cols, CV_8UC1, d.data).clone() : d);
            // The five masks of a frame share their shape and differ only in the set value (255,
            // 1, 128, 7, 9), so a mask read from another field's file shows up in a comparison.
            cv::imwrite(getFilenameFromMask("mask_object_%05d.png", i, folder), mask(i, 255));
            cv::imwrite(getFilenameFromMask("mask_support_plane_%05d.png", i, folder), mask(i, 1));
            cv::imwrite(getFilenameFromMask("ios_mask_object_%05d.png", i, folder), mask(i, 128));
            cv::imwrite(getFilenameFromMask("mask_volume_%05d.png", i, folder), mask(i, 7));
            cv::imwrite(getFilenameFromMask("mask_near_bottom_%05d.png", i, folder), mask(i, 9));
            // Angles start at 0.1 rather than 0, so frame 0 has a real rotation too.
            Pose(pose(0.1 * (i + 1))).write(getFilenameFromMask("pose_%05d.xml", i, folder));
            field::write<field::PlaneCoeffs_depthCam>(getFilenameFromMask("planeCoeffs_%05d.yml", i, folder),
                                                      framePlane(i));
            field::write<field::AllDetectedFaces>(getFilenameFromMask("faces_%05d.yml", i, folder), faces(i));
        }
        field::write<field::PlaneCoeffs_bgrCam>(folder + "/planeCoeffs.yml", cv::Vec4f(0, 0, 1, -1));
        std::ofstream(folder + "/face_00000.yml") << "%YAML:1.0\n---\nface: [10, 20, 30, 40]\n";
        std::ofstream(folder + "/online_face.yml") << "%YAML:1.0\n---\nonline: [1, 2, 3, 4]\n";
        exportMiscellaneousData(folder + "/miscellaneous_data.json",
                                MiscellaneousData(true, 1.5f, 0.75f, cv::Point3f(0, 0, 0)));
        texturedSquare().save(folder + "/highResMesh.ply", "", true, false);
        // One string names both files, the mesh before the colon and its texture after it.
        field::write<field::TexturedMesh>(folder + "/model_mesh.ply:model_texture.jpg", texturedSquare());
        exportVolumeSize(folder + "/volume_size.yml", cv::Vec3f(0.5f, 0.25f, 2));
        pose(0.2).write(folder + "/pose_cube2firstDepth.xml");
        pose(0.3).write(folder + "/pose_model2firstBgr.xml");
    }
};

// A temporary capture folder; the masks are set as at start-up.
class DatasetTest : public testing_support::TempDirTest {
protected:
    void SetUp() override { initFilenames(); }
    std::string frameFile(const char* mask, int frame) const { return getFilenameFromMask(mask, frame, tmp.path()); }
};

}  // namespace dataset_testing
