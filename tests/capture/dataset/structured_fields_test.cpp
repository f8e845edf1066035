/*
 * Checks the fields kept in YAML, XML, JSON and PLY files: planes, face rectangles, detected
 * faces, meshes, poses, cameras and volume size. Files are written by hand where an odd form is
 * wanted and by the field writers where a round trip is wanted, then read through CachedDataset or
 * directly with field::read. The readers differ in how they treat bad input: some log and leave a
 * default that counts as loaded, others throw or fail a check. The tests pin down which does
 * which, so a change to one reader should not be copied blindly to the others.
 */
#include "capture/dataset/cached_dataset.h"

#include "dataset_fixture.h"
#include "foundation/file_system.h"
#include "support/log_capture.h"
#include "support/matchers.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>

using namespace dataset_testing;
using testing::HasSubstr;
using testing_support::LogCapture;
using testing_support::TempDir;

namespace {

// Adds the header that cv::FileStorage expects in front of a YAML body, so callers pass only the
// nodes, such as "p: 7".
std::string yaml(const std::string& body) { return "%YAML:1.0\n---\n" + body + "\n"; }

}  // namespace

using CachedStructuredFields = DatasetTest;

TEST_F(CachedStructuredFields, PlaneCoefficients) {
    ASSERT_TRUE(field::write<field::PlaneCoeffs_bgrCam>(tmp.file("planeCoeffs.yml"), cv::Vec4f(1, 2, 3, 4)));
    {
        // The inner scope closes the storage before the dataset reads the same file.
        cv::FileStorage fs(tmp.file("planeCoeffs.yml"), cv::FileStorage::READ);
        cv::Mat stored;
        fs["value"] >> stored;
        EXPECT_EQ(stored.type(), CV_32FC1);
        // cv::Size is width by height, so the four coefficients are stored as one column of four
        // rows.
        EXPECT_EQ(stored.size(), cv::Size(1, 4));
    }
    // Valid YAML without any key the plane reader knows, placed as frame 1 of the per-frame plane.
    tmp.write("planeCoeffs_00001.yml", yaml("p: 7"));
    CachedDataset dataset(tmp.path(), 2);
    cv::Vec4f plane;
    dataset.get<field::PlaneCoeffs_bgrCam>(plane);
    EXPECT_EQ(plane, cv::Vec4f(1, 2, 3, 4));
    {
        LogCapture log;
        // plane still holds 1, 2, 3, 4 from the get above, so the zeros show that it was
        // overwritten and not merely left alone.
        dataset.get<field::PlaneCoeffs_depthCam>(1, plane, false);
        EXPECT_EQ(plane, cv::Vec4f(0, 0, 0, 0)) << "an unknown form leaves the starting value, loaded";
        EXPECT_TRUE(log.contains("unknown format of plane coeffs", google::GLOG_ERROR));
    }
    // The get after this succeeds without a file, because the unknown form was cached as a loaded
    // value.
    std::remove(tmp.file("planeCoeffs_00001.yml").c_str());
    dataset.get<field::PlaneCoeffs_depthCam>(1, plane, false);

    LogCapture log;
    // Nothing has created the folder "none", so the output file cannot be opened and the write
    // returns false.
    EXPECT_FALSE(dataset.write<field::PlaneCoeffs_bgrCam>(0, false, tmp.file("none")));
    EXPECT_FALSE(log.contains("didn't write data to")) << "a plane file that does not open is not reported";
}

TEST_F(CachedStructuredFields, RectanglesFromTheFirstNode) {
    // The key here is "face", while the writer uses "value" (checked below): the reader takes the
    // first node whatever its name.
    tmp.write("face_00000.yml", yaml("face: [10, 20, 30, 40]"));
    // Five numbers are not a rectangle, so the result is an empty one rather than the first four
    // values.
    tmp.write("online_face.yml", yaml("online: [1, 2, 3, 4, 5]"));
    CachedDataset dataset(tmp.path(), 3);
    cv::Rect face, online;
    {
        LogCapture log;
        // The field has one file for the whole capture. Index 2 only causes a log message, and the
        // rectangle still comes from face_00000.yml.
        dataset.get<field::BaseFace>(2, face, false);
        EXPECT_TRUE(log.contains("incorrect index for unique field"));
    }
    EXPECT_EQ(face, cv::Rect(10, 20, 30, 40));
    dataset.get<field::OnlineFace>(online);
    EXPECT_EQ(online, cv::Rect(0, 0, 0, 0));

    TempDir out;
    // Index 1 is likewise ignored for the output name, which stays face_00000.yml.
    EXPECT_TRUE(dataset.write<field::BaseFace>(1, false, out.path()));
    cv::FileStorage fs(out.file("face_00000.yml"), cv::FileStorage::READ);
    EXPECT_TRUE(fs["value"].isSeq());
    cv::Rect reread;
    // field::read goes straight to the file, so the comparison does not touch the dataset's slot.
    field::read<field::BaseFace>(out.file("face_00000.yml"), reread);
    EXPECT_EQ(reread, face);
    {
        LogCapture log;
        // Unlike the plane writer above, a rectangle that cannot be written is reported with a
        // warning naming the full path.
        EXPECT_FALSE(dataset.write<field::OnlineFace>(0, false, tmp.file("none")));
        EXPECT_TRUE(log.contains("didn't write data to " + tmp.file("none") + "/online_face.yml", google::GLOG_WARNING));
    }
    EXPECT_CHECK_FAILURE(field::read<field::OnlineFace>(tmp.file("none.yml"), reread),
                         "Check failed: fs.isOpened() cannot open the file: " + tmp.file("none.yml"));
}

TEST_F(CachedStructuredFields, DetectedFaces) {
    // Three elements of falling quality: one with an unknown orientation name, one with only a
    // confidence, and a bare number. Each still yields a face, with defaults for whatever could
    // not be read.
    tmp.write("faces_00000.yml", yaml("faces:\n  - { rect: [1, 2, 3, 4], confidence: 0.5, orientation: sideways }\n"
                                      "  - { confidence: 2 }\n  - 7"));
    // A file without a "faces" node gives an empty list and no failure.
    tmp.write("faces_00001.yml", yaml("other: 1"));
    ASSERT_TRUE(field::write<field::AllDetectedFaces>(frameFile("faces_%05d.yml", 2), FullCapture::faces(5)));
    ASSERT_TRUE(field::write<field::AllDetectedFaces>(frameFile("faces_%05d.yml", 3), {}));
    CachedDataset dataset(tmp.path(), 4);
    std::vector<std::vector<DetectedFace>> faces;
    // getAll produces one list per frame, so faces is indexed by frame first and by face second.
    dataset.getAll<field::AllDetectedFaces>(faces, false);
    ASSERT_EQ(faces[0].size(), 3u);
    EXPECT_EQ(faces[0][0].rect, cv::Rect(1, 2, 3, 4));
    EXPECT_EQ(faces[0][0].confidence, 0.5f);
    EXPECT_EQ(faces[0][0].orientation, DEVICE_ORIENTATION_UNKNOWN);
    EXPECT_EQ(faces[0][1].rect, cv::Rect(0, 0, 0, 0));
    EXPECT_EQ(faces[0][1].confidence, 2.0f);
    // The bare 7 is not taken as a confidence; its entry stays at 0 and keeps its place in the
    // list.
    EXPECT_EQ(faces[0][2].confidence, 0.0f);
    EXPECT_TRUE(faces[1].empty());
    // Frames 2 and 3 come from the writer, so these check a full round trip, including an empty
    // list.
    ASSERT_EQ(faces[2].size(), 2u);
    EXPECT_EQ(faces[2][0].rect, cv::Rect(5, 2, 30, 40));
    EXPECT_EQ(faces[2][0].orientation, DEVICE_ORIENTATION_PORTRAIT);
    EXPECT_EQ(faces[2][1].orientation, DEVICE_ORIENTATION_FACE_DOWN);
    EXPECT_EQ(faces[2][1].confidence, 0.25f);
    EXPECT_TRUE(faces[3].empty());
    std::vector<DetectedFace> none;
    EXPECT_CHECK_FAILURE(field::read<field::AllDetectedFaces>(tmp.file("none.yml"), none),
                         "Check failed: fs.isOpened() cannot open " + tmp.file("none.yml"));
}

TEST_F(CachedStructuredFields, TexturedAndHighResolutionMeshes) {
    // A textured mesh is named by two parts joined with a colon: the path of the mesh and the bare
    // file name of the texture, which ends up in the same folder.
    const std::string name = tmp.file("model_mesh.ply") + ":model_texture.jpg";
    ASSERT_TRUE(field::write<field::TexturedMesh>(name, texturedSquare()));
    EXPECT_TRUE(doesFileExist(tmp.file("model_mesh.ply")));
    EXPECT_TRUE(doesFileExist(tmp.file("model_texture.jpg")));
    korvilan::Mesh plain = texturedSquare();
    // Clears the texture data so that the mesh has no coordinates for the header check below to
    // find.
    plain.parametrization.uvMapping.clear();
    plain.parametrization.texture = cv::Mat();
    ASSERT_TRUE(field::write<field::HighResolutionMesh>(tmp.file("highResMesh.ply"), plain));
    // A PLY file begins with its text header. Searching only the first 400 characters keeps most
    // of the vertex data out of the search.
    const std::string header = TempDir::read(tmp.file("highResMesh.ply")).substr(0, 400);
    EXPECT_EQ(header.find("nx"), std::string::npos) << header;
    EXPECT_EQ(header.find("texcoord"), std::string::npos) << header;

    CachedDataset dataset(tmp.path(), 1);
    korvilan::Mesh textured, highRes;
    dataset.get<field::TexturedMesh>(textured);
    EXPECT_EQ(textured.vertices, texturedSquare().vertices);
    EXPECT_EQ(textured.parametrization.uvMapping, texturedSquare().parametrization.uvMapping);
    // The texture went through JPEG, which is lossy, so small differences are accepted; vertices
    // and coordinates must match exactly.
    EXPECT_LE(maxDifference(textured.parametrization.texture, texturedSquare().parametrization.texture), 3);
    dataset.get<field::HighResolutionMesh>(highRes);
    EXPECT_EQ(highRes.faces, plain.faces);
    // The header check above showed that the file holds no normals, so these four, one per vertex,
    // can come only from the reader.
    EXPECT_EQ(highRes.verticesNormals.size(), 4u) << "normals are computed on reading";
    EXPECT_TRUE(highRes.parametrization.uvMapping.empty());

    TempDir out;
    EXPECT_TRUE(dataset.write<field::TexturedMesh>(0, false, out.path()));
    std::vector<std::string> files;
    listFilesInDirectory(out.path(), files);
    EXPECT_EQ(files, (std::vector<std::string>{"model_mesh.ply", "model_texture.jpg"}));
    // Without the colon there is no texture name to split off, and the writer fails its check.
    EXPECT_CHECK_FAILURE(field::write<field::TexturedMesh>(out.file("a.ply"), textured),
                         "meshFilenameEndIndex != std::string::npos");
}

TEST_F(CachedStructuredFields, VolumeMiscellaneousDataAndPoses) {
    exportMiscellaneousData(tmp.file("miscellaneous_data.json"), MiscellaneousData(true, 1.5f, 0.75f, {1, 2, 3}));
    Pose(pose(0.1)).write(frameFile("pose_%05d.xml", 0));
    pose(0.2).write(tmp.file("pose_model2firstBgr.xml"));
    CachedDataset dataset(tmp.path(), 2);
    cv::Vec3f volume;
    {
        LogCapture log;
        // No volume size was stored, so the reader logs an error and supplies 1, 1, 1. That
        // default then occupies the slot, which is why the second get is silent.
        dataset.get<field::VolumeSize>(volume);
        EXPECT_EQ(volume, cv::Vec3f(1, 1, 1));
        EXPECT_TRUE(log.contains("Cannot import volume size", google::GLOG_ERROR));
    }
    {
        LogCapture log;
        dataset.get<field::VolumeSize>(volume);  // a loaded slot: not read again
        EXPECT_FALSE(log.contains("Cannot import volume size"));
    }
    MiscellaneousData misc = defaultFieldValue<MiscellaneousData>();
    dataset.get<field::MiscellaneousDataField>(misc);
    EXPECT_TRUE(misc.useBaseFace);
    EXPECT_EQ(misc.modelHeight, 1.5f);
    EXPECT_EQ(misc.colorTemperatureScale, 0.75f);
    // The point 1, 2, 3 exported above does not come back: the import leaves it at zero.
    EXPECT_EQ(misc.extraPoint, cv::Point3f(0, 0, 0));
    Pose framePose;
    dataset.get<field::Pose_bgrCam2firstBgr>(0, framePose, false);
    // A frame pose holds a list of rigid poses; a file written from a single pose gives a list of
    // one.
    ASSERT_EQ(framePose.rigidPoses.size(), 1u);
    EXPECT_TRUE(samePose(framePose.rigidPoses[0], pose(0.1)));
    TempDir out;
    EXPECT_TRUE(dataset.write<field::Pose_model2firstBgr>(0, false, out.path()));
    PoseRT written;
    written.read(out.file("pose_model2firstBgr.xml"));
    EXPECT_TRUE(samePose(written, pose(0.2)));

    // Matrices whose stated size the file does not hold are refused before they are allocated.
    const std::string huge =
        "!!opencv-matrix\n      rows: 2000000000\n      cols: 2000000000\n      dt: d\n      data: [ 1. ]";
    tmp.write("pose_00001.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<rigidPoses type_id=\"opencv-matrix\">"
                                "<rows>2000000000</rows><cols>6</cols><dt>d</dt><data>1.</data></rigidPoses>\n"
                                "</opencv_storage>\n");
    // The lines of huge are indented by six spaces, deeper than the three before K, so that they
    // nest under it.
    tmp.write("intrinsics_depth.yml", yaml("camera:\n   K: " + huge));
    tmp.write("pose_cube2firstDepth.xml", "<?xml version=\"1.0\"?>\n<opencv_storage>\n<rvec type_id=\"opencv-matrix\">"
                                          "<rows>2000000000</rows><cols>3</cols><dt>d</dt><data>1.</data></rvec>\n"
                                          "</opencv_storage>\n");
    PinholeCamera depthCamera = camera(1);
    PoseRT cube;
    // The oversized matrix is tried in three places: a frame pose, a camera and a single pose. All
    // must refuse it with the same message.
    const std::string refused[] = {
        thrownText([&] { dataset.get<field::Pose_bgrCam2firstBgr>(1, framePose, false); }),
        thrownText([&] { dataset.get<field::DepthCamera>(depthCamera); }),
        thrownText([&] { dataset.get<field::Pose_cube2firstDepth>(cube); }),
    };
    for (const std::string& text : refused) EXPECT_THAT(text, HasSubstr("Stored matrix refused"));
}
