/*
 * A pose made of several rigid parts, separated by planes, is tested from construction and file
 * storage through to moving points, normals and whole poses. Going from global to local, a point
 * picks its part by the nearest plane and its side, is moved by that part's inverse pose, and is
 * then wrapped by the plane's cut so that the parts meet on one middle plane. The way back has to
 * recover the part from the local point alone, so much of the code checks that wrapping keeps each
 * part on its own side. Two sample poses, one slightly bent and one strongly, serve most of these
 * checks.
 */
#include "core/geometry/articulated_pose.h"

#include "core/geometry/plane_geometry.h"
#include "core/geometry/pose_conversions.h"
#include "support/log_capture.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using cv::Point3f;
using cv::Vec4f;
using Points = std::vector<Point3f>;

// The first three numbers form a rotation vector, whose direction is the axis and whose length is
// the angle in radians; they are not three successive turns.
PoseRT makePose(double rx, double ry, double rz, double tx, double ty, double tz) {
    PoseRT pose;
    pose.setRvec(rx, ry, rz);
    pose.setTvec(tx, ty, tz);
    return pose;
}

// Moves points by a plain rigid pose, giving the reference for cases where the articulated pose
// must reduce to one.
Points transformed(const Points& points, const PoseRT& pose) {
    Points out;
    project3dPoints(points, pose, out);
    return out;
}

// Compares point by point in order, so b must be at least as long as a; two empty clouds give 0.
double maxDistance(const Points& a, const Points& b) {
    double worst = 0;
    for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, cv::norm(a[i] - b[i]));
    return worst;
}

// A fixed seed repeats the same cloud in each run, so the error bounds are tested on the same
// points every time.
Points randomCloud(int n, float spread, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> coord(-spread, spread);
    Points cloud(n);
    for (Point3f& p : cloud) p = Point3f(coord(rng), coord(rng), coord(rng));
    return cloud;
}

// Two parts meeting at the plane z = 0 (part 0 above), the lower one slightly turned.
Pose twoPartPose() {
    // The normal has length 2 to show that callers may pass planes that are not normalised.
    return Pose({makePose(0, 0, 0, 0, 0, 0), makePose(0.05, -0.03, 0.02, 0.01, 0.02, -0.01)},
                {Vec4f(0, 0, 2, 0)});
}

// Two parts turned well apart at the plane x = 0 (part 0 on the positive side).
Pose issuePose() {
    return Pose({makePose(0, -0.1, 0.05, 0, 0.01, 0), makePose(0, 0.3, 0, 0.02, 0, 0.01)}, {Vec4f(1, 0, 0, 0)});
}

// Reads the number that follows the label; 11 is the length of "maxError : ". Without such a
// message the result is -1, which no distance can match.
double maxErrorLogged(const testing_support::LogCapture& log) {
    for (const auto& entry : log.entries()) {
        const auto at = entry.message.find("maxError : ");
        if (at != std::string::npos) return std::stod(entry.message.substr(at + 11));
    }
    return -1;
}

TEST(ArticulatedPose, DefaultIsOneIdentityPart) {
    const Pose pose;
    ASSERT_EQ(pose.rigidPoses.size(), 1u);
    EXPECT_TRUE(pose.separatingPlanes.empty());
    EXPECT_TRUE(pose.planeCuts.empty());
    EXPECT_TRUE(pose.isIdentityPose(1e-15));
    EXPECT_TRUE(pose.getMeanRigidPose().isIdentityPose(1e-15));
    // The tolerance is strict: a shift exactly as large as the limit already counts as a move.
    EXPECT_FALSE(Pose(makePose(0, 0, 0, 0, 0, 1e-3)).isIdentityPose(1e-3));
    // There is always one part more than there are planes. No parts and no planes fail this too,
    // since 0 is not 0 + 1.
    EXPECT_CHECK_FAILURE(Pose({}, {}), "Check failed: rigidPoses.size() == separatingPlanes.size() + 1");
    EXPECT_CHECK_FAILURE(Pose({PoseRT()}, {Vec4f(0, 0, 1, 0)}),
                         "Check failed: rigidPoses.size() == separatingPlanes.size() + 1");
}

class ArticulatedPoseFiles : public testing_support::TempDirTest {};

TEST_F(ArticulatedPoseFiles, WriteOfTheDefaultPose) {
    const std::string path = tmp.file("pose.yml");
    Pose().write(path);
    cv::FileStorage fs(path, cv::FileStorage::READ);
    cv::Mat rigid, mean;
    fs["rigidPoses"] >> rigid;
    fs["meanRigidPose"] >> mean;
    // cv::Size gives the width first, so this is one row of six columns: each part takes a row
    // with three rotation and three translation values.
    EXPECT_EQ(rigid.size(), cv::Size(6, 1));
    EXPECT_EQ(rigid.type(), CV_64FC1);
    EXPECT_EQ(cv::countNonZero(rigid), 0);
    EXPECT_EQ(mean.size(), cv::Size(6, 1));
    EXPECT_EQ(cv::countNonZero(mean), 0);
    // A pose of one part has no planes, and the entry is then absent from the file.
    EXPECT_TRUE(fs["separatingPlanes"].empty());
}

TEST_F(ArticulatedPoseFiles, RoundTripNormalisesPlanes) {
    const std::string path = tmp.file("pose.xml");
    Pose pose({makePose(0.1, 0, 0, 0, 0, 1), makePose(0, 0.1, 0, 0, 1, 0)}, {Vec4f(0, 0, 2, -2)});
    // The whole plane is divided by the length of its normal: (0, 0, 2, -2) and (0, 0, 1, -1) both
    // describe z = 1, but only the second gives true distances.
    EXPECT_EQ(pose.separatingPlanes[0], Vec4f(0, 0, 1, -1));
    // This mean is unrelated to the parts, so finding it again after reading proves that it was
    // stored and not recomputed.
    pose.setMeanRigidPose(makePose(0, 0, 0.3, 7, 8, 9));
    pose.write(path);
    cv::FileStorage fs(path, cv::FileStorage::READ);
    cv::Mat planes;
    fs["separatingPlanes"] >> planes;
    EXPECT_EQ(planes.type(), CV_32FC1);
    // A Mat made from a Vec4f is a column, whereas the file holds one plane per row, hence the
    // transpose.
    EXPECT_EQ(cv::norm(planes - cv::Mat(Vec4f(0, 0, 1, -1)).t()), 0);

    const Pose back(path);
    ASSERT_EQ(back.rigidPoses.size(), 2u);
    // The cuts must exist after reading as well, one for each plane, because the point transforms
    // work through them.
    ASSERT_EQ(back.planeCuts.size(), 1u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cv::norm(back.rigidPoses[i].rvec - pose.rigidPoses[i].rvec), 0);
        EXPECT_EQ(cv::norm(back.rigidPoses[i].tvec - pose.rigidPoses[i].tvec), 0);
    }
    EXPECT_EQ(back.separatingPlanes[0], Vec4f(0, 0, 1, -1));
    EXPECT_EQ(cv::norm(back.getMeanRigidPose().tvec - (cv::Mat_<double>(3, 1) << 7, 8, 9)), 0);
}

TEST_F(ArticulatedPoseFiles, StoredRigidPoseReadsAsOnePart) {
    const std::string path = tmp.file("rigid.yml");
    const PoseRT rigid = makePose(0.1, 0.2, 0.3, 1, 2, 3);
    rigid.write(path);
    // The constructor also accepts a file written by PoseRT itself, and takes that pose both as
    // the single part and as the mean.
    const Pose pose(path);
    ASSERT_EQ(pose.rigidPoses.size(), 1u);
    EXPECT_EQ(cv::norm(pose.rigidPoses[0].tvec - rigid.tvec), 0);
    EXPECT_EQ(cv::norm(pose.getMeanRigidPose().rvec - rigid.rvec), 0);
}

TEST_F(ArticulatedPoseFiles, MalformedFilesFailChecks) {
    struct Case {
        const char* name;
        cv::Mat rigid, planes, mean;
        const char* message;
    };
    const cv::Mat sixZeros = cv::Mat::zeros(1, 6, CV_64FC1);
    // Each row breaks one rule of the layout and names the check that must catch it. The numeric
    // expressions in two messages are CV_64FC1 and CV_32FC1 after macro expansion, since the check
    // prints its condition in that form.
    const Case cases[] = {
        {"three parts, one plane", cv::Mat::zeros(3, 6, CV_64FC1), cv::Mat::zeros(1, 4, CV_32FC1), sixZeros,
         "Check failed: rigidPoses.size() == separatingPlanes.size() + 1"},
        {"five columns", cv::Mat::zeros(1, 5, CV_64FC1), cv::Mat(), sixZeros,
         "Check failed: rigidPosesMat.cols == 6"},
        {"float poses", cv::Mat::zeros(1, 6, CV_32FC1), cv::Mat(), sixZeros,
         "Check failed: rigidPosesMat.type() == (((6) & ((1 << 3) - 1)) + (((1)-1) << 3))"},
        {"double planes", cv::Mat::zeros(2, 6, CV_64FC1), (cv::Mat_<double>(1, 4) << 0, 0, 1, 0), sixZeros,
         "Check failed: separatingPlanesMat.type() == (((5) & ((1 << 3) - 1)) + (((1)-1) << 3))"},
        {"three-column planes", cv::Mat::zeros(2, 6, CV_64FC1), cv::Mat::zeros(1, 3, CV_32FC1), sixZeros,
         "Check failed: separatingPlanesMat.cols == 4"},
        {"mean pose as a column", cv::Mat::zeros(1, 6, CV_64FC1), cv::Mat(), cv::Mat::zeros(6, 1, CV_64FC1),
         "Check failed: meanRigidPoseMat.size() == cv::Size(6, 1)"},
    };
    for (const Case& c : cases) {
        const std::string path = tmp.file("bad.yml");
        {
            // The storage must be closed before the pose reads the file, which the end of the
            // enclosing block ensures.
            cv::FileStorage fs(path, cv::FileStorage::WRITE);
            fs << "rigidPoses" << c.rigid;
            // An empty matrix here means that the entry is left out of the file altogether.
            if (!c.planes.empty()) fs << "separatingPlanes" << c.planes;
            fs << "meanRigidPose" << c.mean;
        }
        SCOPED_TRACE(c.name);
        EXPECT_CHECK_FAILURE(Pose pose(path), c.message);
    }
    EXPECT_CHECK_FAILURE(Pose pose(tmp.file("missing.yml")),
                         "Check failed: fs.isOpened() cannot open the file ");
    EXPECT_CHECK_FAILURE(Pose().write(tmp.file("no/such/dir/pose.yml")), "Check failed: fs.isOpened()");
}

TEST(ArticulatedPose, WithoutPlanesIsTheFirstRigidPose) {
    const PoseRT rigid = makePose(0.3, -0.2, 0.5, 1, -2, 3);
    const Pose pose(rigid);
    const Points cloud = randomCloud(50, 2, 1);
    Points local, global;
    pose.transformPointsFromGlobalToLocalCoordinateSystem(cloud, local);
    // Equality is exact: with no plane there is no wrapping, and the result must be that of the
    // rigid transform to the last bit.
    EXPECT_EQ(local, transformed(cloud, rigid.inv()));
    pose.transformPointsFromLocalToGlobalCoordinateSystem(cloud, global);
    EXPECT_EQ(global, transformed(cloud, rigid));
}

TEST(ArticulatedPose, IdenticalPartsReduceToTheRigidTransform) {
    const PoseRT rigid = makePose(0.4, 0.1, -0.3, 0.5, 0.2, -1);
    const Vec4f plane(0.3f, -0.4f, 0.866f, 0.1f);
    const Pose pose({rigid, rigid}, {plane});
    const PlaneCut& cut = pose.planeCuts[0];
    // When both parts share one pose, their images of the plane coincide. The middle plane is then
    // that same image, the scales are 1 and there is nothing to shift.
    const Vec4f local = transformPlane(pose.separatingPlanes[0], rigid.inv());
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(cut.middlePlane[i], local[i], 1e-5) << i;
    EXPECT_NEAR(cut.partScales[0], 1, 1e-5);
    EXPECT_NEAR(cut.partScales[1], 1, 1e-5);
    EXPECT_LT(cv::norm(cut.shiftMatrix), 1e-5);

    const Points cloud = randomCloud(200, 0.3f, 2);
    Points localPoints, global;
    pose.transformPointsFromGlobalToLocalCoordinateSystem(cloud, localPoints);
    EXPECT_LT(maxDistance(localPoints, transformed(cloud, rigid.inv())), 1e-5);
    pose.transformPointsFromLocalToGlobalCoordinateSystem(cloud, global);
    EXPECT_LT(maxDistance(global, transformed(cloud, rigid)), 1e-5);
}

TEST(ArticulatedPose, PartIsChosenByTheNearestPlaneAndItsSide) {
    const std::vector<PoseRT> parts{makePose(0, 0, 0, 0, 0, 0), makePose(0, 0, 0.1, 0, 0, 0),
                                    makePose(0, 0, -0.1, 0, 0, 0)};
    // Plane 0 at x = 1 (part 0 beyond it), plane 1 at x = -1 (part 1 between, part 2 beyond).
    const Pose pose(parts, {Vec4f(1, 0, 0, -1), Vec4f(1, 0, 0, 1)});
    struct Case {
        const char* name;
        Point3f point;
        size_t cut, side;
    };
    // The part is cut + side, where side 0 needs a positive distance. For x = -1.5 the distances
    // to the planes are -2.5 and -0.5, so plane 1 is nearer and its negative side gives part 2. At
    // x = 0 both are 1 away; part 1 results either way, but the tie decides which cut does the
    // wrapping.
    const Case cases[] = {
        {"beyond plane 0", {1.5f, 0.2f, 0}, 0, 0},
        {"on plane 0", {1, 0.2f, 0}, 0, 1},
        {"equidistant: plane 0 wins", {0, 0.3f, 0.1f}, 0, 1},
        {"beyond plane 1", {-1.5f, 0.2f, 0}, 1, 1},
        {"between, nearer plane 1", {-0.8f, 0.2f, 0}, 1, 0},
    };
    for (const Case& c : cases) {
        Points local;
        pose.transformPointsFromGlobalToLocalCoordinateSystem({c.point}, local);
        Point3f inPart;
        project3dPoints(c.point, parts[c.cut + c.side].inv(), inPart);
        // The expected point takes the same two steps by hand, first the inverse pose of the part
        // and then the wrap of the chosen cut.
        EXPECT_EQ(local[0], pose.planeCuts[c.cut].wrapPoint(inPart, c.side)) << c.name;
    }
}

TEST(ArticulatedPose, NonFinitePoints) {
    const Pose pose = twoPartPose();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    Points local;
    // A point with a NaN comes out as it went in, with y and z still 1 and 2, so the output keeps
    // one entry per input point.
    pose.transformPointsFromGlobalToLocalCoordinateSystem({Point3f(nan, 1, 2)}, local);
    ASSERT_EQ(local.size(), 1u);
    EXPECT_TRUE(std::isnan(local[0].x));
    EXPECT_EQ(local[0].y, 1.0f);
    EXPECT_EQ(local[0].z, 2.0f);
    // An infinite coordinate is treated differently from NaN: no plane qualifies as nearest, and
    // the check stops the call.
    EXPECT_CHECK_FAILURE(pose.transformPointsFromGlobalToLocalCoordinateSystem({Point3f(0, 0, inf)}, local),
                         "Check failed: nearestPlaneIndex < separatingPlanes.size()");
    // The other direction has no check: no nearest cut means part 0.
    Points global;
    pose.transformPointsFromLocalToGlobalCoordinateSystem({Point3f(0, 0, inf)}, global);
    EXPECT_EQ(global.size(), 1u);
}

TEST(PlaneCut, ShiftFadesAndFlipsWithTheSide) {
    const Pose pose = twoPartPose();
    const PlaneCut& cut = pose.planeCuts[0];
    // With a zero shift matrix the comparisons below would hold trivially.
    ASSERT_GT(cv::norm(cut.shiftMatrix), 0);
    const Point3f p(0.3f, -0.2f, 0);
    const Point3f full = cut.getPlaneShift(p, 1e-9f);
    EXPECT_GT(cv::norm(full), 0);
    EXPECT_EQ(cut.getPlaneShift(p, -1e-9f), -full);
    // A distance of exactly 0 belongs to the negative side, matching the choice of part for points
    // on a plane.
    EXPECT_EQ(cut.getPlaneShift(p, 0.0f), -cut.getPlaneShift(p, 1e-30f));
    // The shift is a quarter at half the reach, which fits a squared fade: (1 - 0.05 / 0.1)^2 =
    // 0.25.
    EXPECT_LT(cv::norm(cut.getPlaneShift(p, 0.05f) - full * 0.25f), 1e-7);
    // From 0.1 on there is no shift at all, on either side, and a NaN distance gives none rather
    // than a NaN point.
    for (const float d : {0.1f, -0.1f, 0.5f, std::numeric_limits<float>::quiet_NaN()}) {
        EXPECT_EQ(cut.getPlaneShift(p, d), Point3f(0, 0, 0)) << d;
    }
}

TEST(PlaneCut, WrapKeepsEachPartOnItsSideAndFadesOut) {
    const Pose pose = issuePose();
    const PlaneCut& cut = pose.planeCuts[0];
    // The loop skips points and branches on the rest, so these counts prove that each situation
    // really occurred.
    int still = 0, moved = 0, across = 0;
    for (const Point3f& q : randomCloud(4000, 0.3f, 8)) {
        for (size_t part = 0; part < 2; ++part) {
            // b is the distance to the shared middle plane and c the scaled distance to the part's
            // own plane. The wrap has to lead from the second to the first near the cut.
            const float b = distFromPointToPlane(q, cut.middlePlane);
            const float c = distFromPointToPlane(q, cut.partPlanes[part]) * cut.partScales[part];
            const float side = part == 0 ? 1.0f : -1.0f;
            if (side * c < 0) continue;  // not a point of this part
            const Point3f wrapped = cut.wrapPoint(q, part);
            // Only the movement along the normal is measured; the shift within the plane drops out
            // of the dot product.
            const float normalOffset = (wrapped - q).dot(cut.planeNormal);
            const float after = distFromPointToPlane(wrapped, cut.middlePlane);
            // Zero counts as part 1's side. The way back reads the part from this sign, so a point
            // on the wrong side would be moved by the other part's pose.
            EXPECT_TRUE(part == 0 ? after > 0 : after <= 0) << q << " part " << part;
            // The normal offset ends at five times the gap between the two distances: with b and c
            // 0.02 apart, points with side * c of 0.1 or more keep their distance to the middle
            // plane.
            if (side * c >= 5 * std::fabs(b - c)) {
                ++still;
                EXPECT_NEAR(normalOffset, 0, 1e-7) << q << " part " << part;
            } else {
                ++moved;
                if (side * b <= 0) ++across;  // its plane lies across the middle plane here
            }
        }
    }
    EXPECT_GT(still, 100);
    EXPECT_GT(moved, 100);
    EXPECT_GT(across, 10);
    // A point on its part's plane lands on the middle plane, on its part's side.
    for (size_t part = 0; part < 2; ++part) {
        // Such a point has c = 0, so the wrap must take up the whole distance to the middle plane.
        const Point3f onPart = projectPointsToPlane(Point3f(0.05f, -0.1f, 0.3f), cut.partPlanes[part]);
        const float b = distFromPointToPlane(cut.wrapPoint(onPart, part), cut.middlePlane);
        EXPECT_NEAR(b, 0, 1e-6) << part;
        EXPECT_TRUE(part == 0 ? b > 0 : b <= 0) << part;
    }
    // A cut joins exactly two parts, which makes 2 the first invalid index.
    EXPECT_CHECK_FAILURE(cut.wrapPoint(Point3f(0, 0, 0), 2), "Check failed: partIndex < partsCount");
}

TEST(PlaneCut, BadCutsFail) {
    // A part turned over faces against the cut.
    const PoseRT turned = makePose(CV_PI, 0, 0, 0, 0, 0);
    EXPECT_CHECK_FAILURE(Pose({PoseRT(), turned}, {Vec4f(0, 0, 1, 0)}),
                         "Check failed: coeff > 0.0f Wrong transform!");
    // A plane without a normal cannot be normalised. This failure is a cv::Exception, not a failed
    // check like the others here.
    EXPECT_CV_ERROR(Pose({PoseRT(), PoseRT()}, {Vec4f(0, 0, 0, 1)}), cv::Error::StsAssert);
    PlaneCut cut;
    EXPECT_CHECK_FAILURE(cut.init({PoseRT()}, Vec4f(0, 0, 1, 0)),
                         "Check failed: poses.size() == partsCount Wrong data format!");
}

TEST(ArticulatedPose, GlobalToLocalAndBackRoundTrips) {
    struct Case {
        const char* name;
        Pose pose;
        double worst;
    };
    // The remainder is the change of the in-plane shift over the move (|shift| times its
    // gradient): refining the shift there takes it to rounding. Before, whole regions came
    // back through the wrong part or without their normal offset undone (errors up to 0.12).
    const Case cases[] = {{"slightly turned", twoPartPose(), 3e-4}, {"turned apart", issuePose(), 1e-4}};
    for (const Case& c : cases) {
        // Dense near the cut, where the blend acts.
        Points cloud = randomCloud(20000, 0.3f, 3);
        // Scaling one coordinate by 0.05 puts these points within 0.015 of the cut: z here for the
        // first pose, x in the next loop for the second.
        for (const Point3f& p : randomCloud(2000, 0.3f, 4)) cloud.push_back(Point3f(p.x, p.y, 0.05f * p.z));
        for (const Point3f& p : randomCloud(2000, 0.3f, 5)) cloud.push_back(Point3f(0.05f * p.x, p.y, p.z));
        Points local, back;
        c.pose.transformPointsFromGlobalToLocalCoordinateSystem(cloud, local);
        c.pose.transformPointsFromLocalToGlobalCoordinateSystem(local, back);
        const double worst = maxDistance(cloud, back);
        EXPECT_LT(worst, c.worst) << c.name;
        testing_support::LogCapture log;
        c.pose.testTransforms(cloud);
        // The pose's own self-test logs the largest round-trip error, which must agree with the
        // one measured here.
        EXPECT_NEAR(maxErrorLogged(log), worst, 1e-6) << c.name << log.text();
    }
    // A point on part 0's side of the plane whose wrap lands on the middle plane.
    const Pose pose = issuePose();
    Points local, back;
    pose.transformPointsFromGlobalToLocalCoordinateSystem({Point3f(0, 0, 0.3f)}, local);
    pose.transformPointsFromLocalToGlobalCoordinateSystem(local, back);
    EXPECT_LT(cv::norm(back[0] - Point3f(0, 0, 0.3f)), 1e-4);
}

TEST(ArticulatedPose, NormalsFollowThePoints) {
    const PoseRT rigid = makePose(0, 0, CV_PI / 2, 1, 0, 0);
    const Pose pose(rigid);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    Points local, localNormals;
    pose.transformPointsWithNormalsFromGlobalToLocalCoordinateSystem(
        {Point3f(1, 1, 0), Point3f(2, 0, 0)}, {Point3f(1, 0, 0), Point3f(nan, 0, 0)}, local, localNormals);
    ASSERT_EQ(localNormals.size(), 2u);
    // Normals are only turned, never translated: the inverse of a quarter turn about z takes (1,
    // 0, 0) to (0, -1, 0), whatever the shift of 1 along x.
    EXPECT_LT(cv::norm(localNormals[0] - Point3f(0, -1, 0)), 1e-3);
    EXPECT_TRUE(std::isnan(localNormals[1].x));

    // Round trip through a two-part pose, in place.
    const Pose cutPose = twoPartPose();
    Points points;
    for (const Point3f& p : randomCloud(300, 0.5f, 5)) {
        if (std::fabs(p.z) > 0.1f) points.push_back(p);  // clear of the blend
    }
    Points normals(points.size(), Point3f(0.6f, 0, 0.8f));
    // The next calls overwrite their input, so the starting points are kept aside for the
    // comparison.
    const Points original = points;
    // The same vectors serve as input and output, so the transform must tolerate its results
    // replacing the data it reads.
    cutPose.transformPointsWithNormalsFromGlobalToLocalCoordinateSystem(points, normals, points, normals);
    cutPose.transformPointsWithNormalsFromLocalToGlobalCoordinateSystem(points, normals, points, normals);
    EXPECT_LT(maxDistance(points, original), 1e-5);
    for (const Point3f& n : normals) EXPECT_LT(cv::norm(n - Point3f(0.6f, 0, 0.8f)), 1e-2) << n;

    testing_support::LogCapture log;
    // One point with no normals is reported as an error, yet the point is still transformed. The
    // two normals left from the first call must be gone, so stale data cannot pass for a result.
    pose.transformPointsWithNormalsFromLocalToGlobalCoordinateSystem({Point3f(1, 1, 0)}, {}, local, localNormals);
    EXPECT_TRUE(log.contains("Wrong data size!", google::GLOG_ERROR));
    EXPECT_EQ(local.size(), 1u);
    EXPECT_TRUE(localNormals.empty());
}

TEST(ArticulatedPose, ProjectionIntoTheLocalCamera) {
    const PinholeCamera camera(60.0f, cv::Size(640, 480));
    const PoseRT rigid = makePose(0.1, 0.2, 0, 0, 0, -5);
    const Pose pose(rigid);
    const Points cloud = randomCloud(10, 1, 6);
    std::vector<cv::Point2f> projections, expected;
    Points local;
    pose.projectPointsFromGlobalCoordinateSystemToLocalCamera(cloud, camera, projections, &local);
    // The reference moves the points first and then projects them with an identity pose, because
    // they are already in camera coordinates.
    camera.projectPoints(transformed(cloud, rigid.inv()), PoseRT(), expected);
    EXPECT_EQ(projections, expected);
    EXPECT_EQ(local, transformed(cloud, rigid.inv()));
    // The local points are an optional output; passing nullptr must leave the projections
    // unchanged.
    pose.projectPointsFromGlobalCoordinateSystemToLocalCamera(cloud, camera, projections, nullptr);
    EXPECT_EQ(projections, expected);
}

TEST(ArticulatedPose, TransformPose) {
    const Pose pose = twoPartPose();
    const PoseRT left = makePose(0.3, -0.1, 0.2, 1, 2, 3);
    const Pose moved = pose.transformPose(left, PoseRT());
    // The same points, moved by left, land on the same local points.
    const Points cloud = randomCloud(300, 0.3f, 7);
    Points local, movedLocal;
    pose.transformPointsFromGlobalToLocalCoordinateSystem(cloud, local);
    // The points are moved together with the pose, so parts and planes must both have followed; a
    // plane left behind would assign some points to the wrong part.
    moved.transformPointsFromGlobalToLocalCoordinateSystem(transformed(cloud, left), movedLocal);
    EXPECT_LT(maxDistance(local, movedLocal), 1e-4);

    // Changing the coordinate system by a pose and then by its inverse must cancel out, for the
    // planes as well as for the rigid poses.
    const Pose back = pose.changeCoordinateSystem(left.inv()).changeCoordinateSystem(left);
    for (size_t i = 0; i < pose.rigidPoses.size(); ++i) {
        EXPECT_LT(cv::norm(back.rigidPoses[i].rvec - pose.rigidPoses[i].rvec), 1e-9);
        EXPECT_LT(cv::norm(back.rigidPoses[i].tvec - pose.rigidPoses[i].tvec), 1e-9);
    }
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(back.separatingPlanes[0][i], pose.separatingPlanes[0][i], 1e-6);
    // The receiver is untouched.
    EXPECT_TRUE(pose.rigidPoses[0].isIdentityPose(1e-15));
}

}  // namespace
