/*
 * Pins the behaviour of PoseRT, a rotation vector plus translation vector, by comparing it with
 * OpenCV, Eigen and values worked out by hand. Most checks turn poses into matrices and take the
 * largest element difference, because one rotation can have two rotation vectors near a half turn.
 * Exact comparisons with 0.0 are kept for values that should be stored or copied without
 * arithmetic. The storage tests write to a temporary directory and read back, closing each writer
 * before a reader opens the file.
 */
#include "core/geometry/pose_rt.h"

#include "support/cv_assert.h"
#include "core/test_poses.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include <cmath>
#include <random>
#include <sstream>

namespace {

using testing_support::TempDirTest;

// Spelled-out forms of the OpenCV type macros as they appear in assertion messages. The first
// evaluates to (6 & 7) + (0 << 3) = 6, which is CV_64FC1, and the second to 5, which is CV_32FC1.
// They are compared as text, so the spacing and brackets matter.
const std::string kDouble = "(((6) & ((1 << 3) - 1)) + (((1)-1) << 3))";
const std::string kFloat = "(((5) & ((1 << 3) - 1)) + (((1)-1) << 3))";


// The matrix is requested as CV_64F because OpenCV products need equal element types. X must be a
// single 3x1 point, since tvec is added without being repeated over columns.
cv::Mat transform(const PoseRT& p, const cv::Mat& X) { return p.getRotationMatrix(CV_64F) * X + p.tvec; }

// cv::norm throws when sizes or types differ, so a wrong shape or element type fails a test just
// as a wrong value does.
double maxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

// Copies by index because Eigen stores matrices column by column by default and cv::Mat row by
// row. Copying the raw buffer would give the transpose, which for a rotation is its inverse.
cv::Mat toMat(const Eigen::Matrix3d& m) {
    cv::Mat out(3, 3, CV_64F);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) out.at<double>(r, c) = m(r, c);
    return out;
}

// Random unit axes with angles spread over (0, pi], including the ends where Rodrigues and
// quaternion conversions lose precision.
struct AxisAngle {
    Eigen::Vector3d axis;
    double angle;
};
std::vector<AxisAngle> referenceRotations() {
    // The fixed seed repeats the same axes on every run. Ten angles with four axes each give 40
    // rotations.
    std::mt19937 rng(5);
    std::normal_distribution<double> gauss;
    std::vector<AxisAngle> rotations;
    for (double angle : {1e-9, 1e-6, 1e-3, 0.3, 1.0, CV_PI / 2, 2.5, 3.0, CV_PI - 1e-6, CV_PI}) {
        for (int i = 0; i < 4; ++i) {
            // Three independent Gaussian components point in no preferred direction once
            // normalised, so the axes are spread evenly over the sphere.
            Eigen::Vector3d axis(gauss(rng), gauss(rng), gauss(rng));
            rotations.push_back({axis.normalized(), angle});
        }
    }
    return rotations;
}

TEST(PoseRT, DefaultIsIdentity) {
    const PoseRT p;
    EXPECT_TRUE(p.isIdentityPose(1e-15));
    EXPECT_EQ(maxDiff(p.getRotationMatrix(CV_64F), cv::Mat::eye(3, 3, CV_64F)), 0.0);
    // The quaternion is a 4x1 column with the scalar part last, so identity is (0, 0, 0, 1).
    EXPECT_EQ(maxDiff(p.getQuaternion(), (cv::Mat_<double>(4, 1) << 0, 0, 0, 1)), 0.0);
    EXPECT_EQ(p.rvec.type(), CV_64FC1);
    // cv::Size is width then height, so this means three rows and one column.
    EXPECT_EQ(p.tvec.size(), cv::Size(1, 3));
    EXPECT_EQ(p.getRotationMatrix(CV_32F).type(), CV_32FC1);
    EXPECT_EQ(p.getProjectiveMatrix(CV_32F).type(), CV_32FC1);
}

// A deviation equal to the tolerance already fails: 0.5 against 0.5 is rejected, 0.5 against
// 0.5000001 is accepted. The first pose tests the rotation part, the others the translation part.
TEST(PoseRT, IdentityToleranceIsStrict) {
    EXPECT_FALSE(pose(vec3(1e-3, 0, 0), vec3(0, 0, 0)).isIdentityPose(1e-3));
    EXPECT_FALSE(pose(vec3(0, 0, 0), vec3(0, 0.5, 0)).isIdentityPose(0.5));
    EXPECT_TRUE(pose(vec3(0, 0, 0), vec3(0, 0.5, 0)).isIdentityPose(0.5000001));
}

TEST(PoseRT, ComposesRightToLeft) {
    const PoseRT rotation = pose(vec3(0, 0, CV_PI / 2), vec3(0, 0, 0));
    const PoseRT translation = pose(vec3(0, 0, 0), vec3(1, 2, 3));
    const cv::Mat X = vec3(0.5, -1, 2);
    const cv::Mat R = rotation.getRotationMatrix(CV_64F);
    // The right-hand factor acts first. X + t = (1.5, 1, 5), and the quarter turn about z sends
    // (x, y, z) to (-y, x, z), giving (-1, 1.5, 5). In the other order X turns into (1, 0.5, 2)
    // and is then shifted to (2, 2.5, 5).
    EXPECT_LT(maxDiff(transform(rotation * translation, X), R * X + R * vec3(1, 2, 3)), 1e-12);
    EXPECT_LT(maxDiff(transform(translation * rotation, X), R * X + vec3(1, 2, 3)), 1e-12);
    const PoseRT a = pose(vec3(0.1, 0.2, -0.3), vec3(1, 0, 2)), b = pose(vec3(-0.4, 0.1, 0.2), vec3(0, 3, 1));
    // With rotation and translation in both factors, composition must equal the product of the 4x4
    // matrices.
    EXPECT_LT(maxDiff((a * b).getProjectiveMatrix(CV_64F), a.getProjectiveMatrix(CV_64F) * b.getProjectiveMatrix(CV_64F)),
              1e-12);
}

TEST(PoseRT, InverseCancels) {
    const PoseRT p = pose(vec3(0.4, -1.2, 0.7), vec3(3, -2, 5));
    // An inverse that only negated both vectors would leave a translation of (I - R) * t in the
    // first product, so tvec is checked as well as rvec.
    for (const PoseRT& product : {p * p.inv(), p.inv() * p}) {
        EXPECT_LT(cv::norm(product.rvec), 1e-12);
        EXPECT_LT(cv::norm(product.tvec), 1e-12);
    }
}

TEST(PoseRT, RotationsAgreeWithEigen) {
    for (const AxisAngle& aa : referenceRotations()) {
        SCOPED_TRACE(testing::Message() << "angle " << aa.angle << " axis " << aa.axis.transpose());
        const Eigen::AngleAxisd reference(aa.angle, aa.axis);
        // A rotation vector is the unit axis scaled by the angle in radians.
        const Eigen::Vector3d v = aa.axis * aa.angle;
        const PoseRT p = pose(vec3(v.x(), v.y(), v.z()), vec3(1, 2, 3));
        const cv::Mat R = toMat(reference.toRotationMatrix());
        EXPECT_LT(maxDiff(p.getRotationMatrix(CV_64F), R), 1e-9);

        const Eigen::Quaterniond q(reference);
        const cv::Mat quaternion = p.getQuaternion();
        // q and -q are the same rotation, yet the elements are compared directly. This pins the
        // sign too: getQuaternion must follow the half-angle form, axis * sin(angle / 2) with
        // cos(angle / 2), whose scalar part does not go negative for angles up to pi.
        EXPECT_LT(maxDiff(quaternion, (cv::Mat_<double>(4, 1) << q.x(), q.y(), q.z(), q.w())), 1e-9);

        // Back from the matrix and the quaternion; near pi the vector may flip, the rotation may not.
        const PoseRT fromMatrix(R, vec3(1, 2, 3));
        cv::Mat rodrigues;
        cv::Rodrigues(R, rodrigues);
        // The expected vector comes from cv::Rodrigues on the same matrix, not from p.rvec, so
        // both sides make the same choice between axis * pi and -axis * pi.
        EXPECT_LT(maxDiff(fromMatrix.rvec, rodrigues), 1e-12);
        EXPECT_LT(maxDiff(fromMatrix.getRotationMatrix(CV_64F), R), 1e-6);
        PoseRT fromQuaternion;
        fromQuaternion.setQuaternion(q.x(), q.y(), q.z(), q.w());
        EXPECT_LT(maxDiff(fromQuaternion.getRotationMatrix(CV_64F), R), 1e-6);
        // Vectors are compared only where the sign is unambiguous. The angle 3.0 is itself
        // excluded, so 2.5 is the largest one checked, with a bound of 2.5e-6; angles up to 1 use
        // 1e-6.
        if (aa.angle < 3.0) {
            EXPECT_LT(maxDiff(fromQuaternion.rvec, p.rvec), 1e-6 * std::max(1.0, aa.angle));
        }

        const PoseRT fromProjective(p.getProjectiveMatrix(CV_64F));
        EXPECT_LT(maxDiff(fromProjective.getProjectiveMatrix(CV_64F), p.getProjectiveMatrix(CV_64F)), 1e-6);
    }
}

TEST(PoseRT, QuaternionQuotedValues) {
    const PoseRT quarterTurn = pose(vec3(0, 0, CV_PI / 2), vec3(0, 0, 0));
    // A quaternion holds half the angle, so a turn of pi / 2 gives the sine and cosine of pi / 4,
    // both about 0.7071.
    const double s = std::sin(CV_PI / 4), c = std::cos(CV_PI / 4);
    EXPECT_LT(maxDiff(quarterTurn.getQuaternion(), (cv::Mat_<double>(4, 1) << 0, 0, s, c)), 1e-15);

    // The expected vector is that of the normalised quaternion. For (1, 0, 0, 2) the length is
    // sqrt(5), the scalar part becomes about 0.894 and the angle 2 * acos(0.894), about 0.927 rad.
    // The negated identity must give zero and not a full turn of 2 * pi.
    struct Case {
        const char* name;
        double x, y, z, w;
        cv::Mat rvec;
    } cases[] = {
        {"quarter turn", 0, 0, s, c, vec3(0, 0, CV_PI / 2)},
        {"identity", 0, 0, 0, 1, vec3(0, 0, 0)},
        {"negated identity", 0, 0, 0, -1, vec3(0, 0, 0)},
        // Not of unit length: normalised, not silently turned into the zero rotation.
        {"long", 1, 0, 0, 2, vec3(2 * std::acos(2 / std::sqrt(5.0)), 0, 0)},
        {"short", 0, 0, s / 2, c / 2, vec3(0, 0, CV_PI / 2)},
    };
    for (const Case& k : cases) {
        // Starting from a nonzero pose shows that setQuaternion replaces the old rotation, even
        // with zero, and leaves the translation untouched.
        PoseRT p = pose(vec3(1, 1, 1), vec3(4, 5, 6));
        p.setQuaternion(k.x, k.y, k.z, k.w);
        EXPECT_LT(maxDiff(p.rvec, k.rvec), 1e-12) << k.name << " " << p.rvec;
        EXPECT_EQ(maxDiff(p.tvec, vec3(4, 5, 6)), 0.0) << k.name;
    }
    PoseRT p;
    // A zero quaternion cannot be normalised and a NaN has no usable length, so both must be
    // reported instead of being stored.
    EXPECT_CHECK_FAILURE(p.setQuaternion(0, 0, 0, 0), "has no rotation");
    EXPECT_CHECK_FAILURE(p.setQuaternion(NAN, 0, 0, 1), "has no rotation");
}

TEST(PoseRT, GettersShareCopiesDoNot) {
    PoseRT p;
    p.getRvec().at<double>(0) = 0.5;
    p.getTvec().at<double>(2) = 7;
    EXPECT_EQ(p.rvec.at<double>(0), 0.5);
    EXPECT_EQ(p.tvec.at<double>(2), 7.0);

    // Copying a cv::Mat shares its buffer, so a memberwise copy of PoseRT would let this write
    // change p. Copy construction and assignment must both duplicate the data.
    PoseRT copy(p);
    copy.rvec.at<double>(0) = 1.5;
    PoseRT assigned;
    assigned = p;
    assigned.tvec.at<double>(2) = 9;
    // Self-assignment must keep the contents; the value 9 is checked below.
    assigned = assigned;
    EXPECT_EQ(p.rvec.at<double>(0), 0.5);
    EXPECT_EQ(p.tvec.at<double>(2), 7.0);
    EXPECT_EQ(assigned.tvec.at<double>(2), 9.0);
}

TEST(PoseRT, VectorSetters) {
    PoseRT p;
    // Float input is widened to double. These values are exact in binary, so the comparison below
    // can demand zero difference.
    p.setRvec(cv::Mat(cv::Matx31f(0.25f, 0.5f, 1.0f)));
    p.setTvec(cv::Mat(cv::Matx31f(1, 2, 3)));
    EXPECT_EQ(p.rvec.type(), CV_64FC1);
    EXPECT_EQ(p.tvec.type(), CV_64FC1);
    EXPECT_EQ(maxDiff(p.rvec, vec3(0.25, 0.5, 1)), 0.0);
    p.setRvec(1, 2, 3);
    p.setTvec(4, 5, 6);
    EXPECT_EQ(maxDiff(p.rvec, vec3(1, 2, 3)), 0.0);
    EXPECT_EQ(maxDiff(p.tvec, vec3(4, 5, 6)), 0.0);

    // Each bad input breaks one condition only: row has a valid type but the wrong shape, ints the
    // right shape but an integer type.
    const cv::Mat row = cv::Mat::zeros(1, 3, CV_64F), ints = cv::Mat::zeros(3, 1, CV_32S);
    EXPECT_CV_ASSERT(p.setRvec(row), "_rvec.rows == dim && _rvec.cols == 1");
    EXPECT_CV_ASSERT(p.setRvec(ints), "_rvec.type() == " + kDouble + " || _rvec.type() == " + kFloat);
    EXPECT_CV_ASSERT(p.setTvec(row), "_tvec.rows == dim && _tvec.cols == 1");
    EXPECT_CV_ASSERT(p.setTvec(ints), "_tvec.type() == " + kDouble + " || _tvec.type() == " + kFloat);
}

TEST(PoseRT, RotationTranslationConstructor) {
    cv::Mat R;
    cv::Rodrigues(vec3(0.2, 0.3, -0.1), R);
    cv::Mat R32;
    R.convertTo(R32, CV_32F);
    // The constructor accepts float matrices, so its orthogonality check must tolerate
    // single-precision rounding.
    const PoseRT fromFloat(R32, cv::Mat(cv::Matx31f(1, 2, 3)));
    EXPECT_LT(maxDiff(fromFloat.rvec, vec3(0.2, 0.3, -0.1)), 1e-6);
    EXPECT_EQ(fromFloat.tvec.type(), CV_64FC1);
    // The rotation argument may also be a 3x1 vector. The exact match means it is stored as given,
    // without a detour through a matrix.
    const PoseRT fromVector(vec3(0.2, 0.3, -0.1), vec3(1, 2, 3));
    EXPECT_EQ(maxDiff(fromVector.rvec, vec3(0.2, 0.3, -0.1)), 0.0);

    // The clone keeps R valid for the later cases, because writing through col() changes the
    // underlying data.
    cv::Mat stretched = R.clone();
    stretched.col(1) *= 1.1;
    // A reflection has orthonormal columns, so only the determinant check, here -1, can reject it.
    const cv::Mat reflection = cv::Mat::diag(vec3(1, 1, -1));
    const cv::Mat t = vec3(0, 0, 0);
    EXPECT_CV_ASSERT(PoseRT(stretched, t), "isRotationMatrixOrthogonal(rotation)");
    EXPECT_CV_ASSERT(PoseRT(reflection, t), "cv::determinant(rotation) > 0");
    // A 2x2 rotation is neither a matrix nor a vector form, and ends in an assertion whose text is
    // just false.
    EXPECT_CV_ASSERT(PoseRT(cv::Mat::eye(2, 2, CV_64F), t), "false");
    // A default cv::Mat reports type 0, so an empty argument fails the type check.
    EXPECT_CV_ASSERT(PoseRT(cv::Mat(), t), "rotation.type() == " + kDouble);
    EXPECT_CV_ASSERT(PoseRT(R, cv::Mat()), "translation.type() == " + kDouble);
    EXPECT_CV_ASSERT(PoseRT(R, cv::Mat::zeros(1, 3, CV_64F)), "translation.rows == dim && translation.cols == 1");
}

TEST(PoseRT, MatrixSetters) {
    cv::Mat R;
    cv::Rodrigues(vec3(0, 0.5, 0), R);
    PoseRT p = pose(vec3(0, 0, 0), vec3(1, 2, 3));
    p.setRotation(R);
    EXPECT_LT(maxDiff(p.rvec, vec3(0, 0.5, 0)), 1e-12);
    EXPECT_EQ(maxDiff(p.tvec, vec3(1, 2, 3)), 0.0);

    cv::Mat R32;
    R.convertTo(R32, CV_32F);
    // Unlike the constructor, setRotation accepts double matrices only.
    EXPECT_CV_ASSERT(p.setRotation(R32), "rotation.type() == " + kDouble);
    EXPECT_CV_ASSERT(p.setRotation(vec3(0, 0, 0)), "rotation.rows == 3 && rotation.cols == 3");
    // Scaling by 1.01 makes R * R^T equal 1.0201 * I, which the orthogonality tolerance must not
    // let through.
    EXPECT_CV_ASSERT(p.setRotation(cv::Mat::eye(3, 3, CV_64F) * 1.01), "isRotationMatrixOrthogonal(rotation)");
    EXPECT_CV_ASSERT(p.setRotation(cv::Mat::diag(vec3(-1, 1, 1))), "cv::determinant(rotation) > 0");
    EXPECT_CV_ASSERT(p.setProjectiveMatrix(cv::Mat()), "!rt.empty()");
    EXPECT_CV_ASSERT(PoseRT(cv::Mat()), "!rt.empty()");
    EXPECT_CV_ASSERT(p.setProjectiveMatrix(cv::Mat::eye(3, 3, CV_64F)),
                     "projectiveMatrix.rows == 4 && projectiveMatrix.cols == 4");
}

TEST(PoseRT, DerivedPoses) {
    // The y component changes sign in both vectors; x and z stay exactly as they were.
    const PoseRT p = pose(vec3(1, 2, 3), vec3(4, 5, 6)).invertYDirection();
    EXPECT_EQ(maxDiff(p.rvec, vec3(1, -2, 3)), 0.0);
    EXPECT_EQ(maxDiff(p.tvec, vec3(4, -5, 6)), 0.0);

    // obj2cam is conjugation: the same motion seen through q.
    const PoseRT a = pose(vec3(0.3, -0.1, 0.2), vec3(1, 0, -1)), q = pose(vec3(-0.5, 0.4, 0.1), vec3(0, 2, 3));
    const PoseRT expected = q * a * q.inv();
    EXPECT_LT(maxDiff(a.obj2cam(q).getProjectiveMatrix(CV_64F), expected.getProjectiveMatrix(CV_64F)), 1e-12);
    // The overload taking a 4x4 matrix must agree with the one taking a pose. Conjugation keeps
    // the angle of a, about 0.374 rad, so comparing rotation vectors is unambiguous here.
    EXPECT_LT(maxDiff(a.obj2cam(q.getProjectiveMatrix(CV_64F)).rvec, expected.rvec), 1e-12);
}

TEST(PoseRT, Distances) {
    const PoseRT a = pose(vec3(0, 0, 0.3), vec3(1, 0, 0)), identity;
    double rotation = -1, translation = -1;
    PoseRT::computeDistance(a, a, rotation, translation);
    EXPECT_LT(rotation, 1e-12);
    EXPECT_LT(translation, 1e-12);
    PoseRT::computeDistance(a, identity, rotation, translation);
    EXPECT_NEAR(rotation, 0.3, 1e-12);
    EXPECT_NEAR(translation, 1.0, 1e-12);
    PoseRT::computeDistance(a, identity, rotation, translation, cv::Mat::eye(4, 4, CV_64F));
    EXPECT_NEAR(translation, 1.0, 1e-12);
    // A basis that translates changes where the relative rotation's axis passes.
    PoseRT::computeDistance(a, identity, rotation, translation, pose(vec3(0, 0, 0), vec3(0, 1, 0)).getProjectiveMatrix());
    // A basis that is a pure shift leaves the angle alone and alters only the translation
    // distance.
    EXPECT_NEAR(rotation, 0.3, 1e-12);
    EXPECT_GT(std::fabs(translation - 1.0), 1e-3);

    const PoseRT b = pose(vec3(0.1, 0.2, 0), vec3(0, 1, 2)), c = pose(vec3(-0.3, 0, 0.4), vec3(2, 0, 0));
    double objectRotation, objectTranslation;
    PoseRT::computeDistance(b, c, rotation, translation);
    PoseRT::computeObjectDistance(b, c, objectRotation, objectTranslation);
    EXPECT_NEAR(objectRotation, rotation, 1e-12);
    // The object distance is the length of b.inv() * c's translation. That is the difference (2,
    // -1, -2) turned by a rotation, so its length is 3. The angle is the same in both measures.
    EXPECT_NEAR(objectTranslation, cv::norm((b.inv() * c).tvec), 1e-12);
}

TEST(PoseRT, RandomPoseHasTheGivenMagnitudes) {
    std::srand(11);
    for (int i = 0; i < 20; ++i) {
        const PoseRT p = PoseRT::generateRandomPose(0.7, 2.5);
        EXPECT_NEAR(cv::norm(p.rvec), 0.7, 1e-12);
        EXPECT_NEAR(cv::norm(p.tvec), 2.5, 1e-12);
    }
}

TEST(PoseRT, MeanPose) {
    // Starts away from identity so that an empty list is seen to reset the output.
    PoseRT mean = pose(vec3(1, 0, 0), vec3(1, 1, 1));
    PoseRT::computeMeanPose({}, mean);
    EXPECT_TRUE(mean.isIdentityPose(1e-15));

    const PoseRT single = pose(vec3(0.2, -0.4, 0.1), vec3(3, 2, 1));
    PoseRT::computeMeanPose({single}, mean);
    EXPECT_LT(maxDiff(mean.rvec, single.rvec), 1e-12);
    EXPECT_EQ(maxDiff(mean.tvec, single.tvec), 0.0);

    // Equal turns of 1.2 rad in opposite directions about one unit axis cancel, and the
    // translations average to (0.5, 1, 2).
    std::vector<PoseRT> opposite = {pose(vec3(0.6, 0.8, 0) * 1.2, vec3(1, 0, 0)),
                                    pose(vec3(0.6, 0.8, 0) * -1.2, vec3(0, 2, 4))};
    // All inputs must be read before the output is written, or the first pose would be lost
    // midway.
    PoseRT::computeMeanPose(opposite, opposite[0]);  // the output may be one of the inputs
    EXPECT_LT(cv::norm(opposite[0].rvec), 1e-12);
    EXPECT_LT(maxDiff(opposite[0].tvec, vec3(0.5, 1, 2)), 1e-15);
}

TEST(PoseRT, MeanOfSpreadRotationsIsAProperRotation) {
    // Half turns about x (twice), y (three times) and z (four times) average to
    // diag(-5, -3, -1) / 9, whose orthogonal factor is -I, a reflection; the nearest
    // rotation is the half turn about z.
    std::vector<PoseRT> poses;
    for (int i = 0; i < 2; ++i) poses.push_back(pose(vec3(CV_PI, 0, 0), vec3(0, 0, 0)));
    for (int i = 0; i < 3; ++i) poses.push_back(pose(vec3(0, CV_PI, 0), vec3(0, 0, 0)));
    for (int i = 0; i < 4; ++i) poses.push_back(pose(vec3(0, 0, CV_PI), vec3(0, 0, 0)));
    PoseRT mean;
    PoseRT::computeMeanPose(poses, mean);
    // The entry of smallest magnitude, -1/9 on z, is the one whose sign gives way. The matrix is
    // compared because a half turn about z has two rotation vectors.
    EXPECT_LT(maxDiff(mean.getRotationMatrix(CV_64F), cv::Mat::diag(vec3(-1, -1, 1))), 1e-9);
}

class PoseRTStorage : public TempDirTest {};

TEST_F(PoseRTStorage, RoundTripsThroughYamlAndXml) {
    const PoseRT p = pose(vec3(0.1, -0.2, 0.3), vec3(1.5, 2.5, -3.5));
    for (const char* name : {"pose.yml", "pose.xml"}) {
        const std::string path = tmp.file(name);
        p.write(path);
        PoseRT back;
        back.read(path);
        // Zero difference requires both formats to store doubles with enough digits to restore
        // them exactly.
        EXPECT_EQ(maxDiff(back.rvec, p.rvec), 0.0) << name;
        EXPECT_EQ(maxDiff(back.tvec, p.tvec), 0.0) << name;

        cv::FileStorage fs(path, cv::FileStorage::READ);  // the layout other readers see
        cv::Mat rvec;
        fs["rvec"] >> rvec;
        EXPECT_EQ(maxDiff(rvec, p.rvec), 0.0) << name;
    }
}

TEST_F(PoseRTStorage, WritesIntoTheCurrentMap) {
    const std::string path = tmp.file("nested.yml");
    {
        // The inner scope closes the storage, which finishes the file before it is opened for
        // reading. The pose adds its keys to the map opened with the brace, so it is read back
        // from that node.
        cv::FileStorage fs(path, cv::FileStorage::WRITE);
        fs << "first" << "{";
        pose(vec3(0, 0, 1), vec3(1, 0, 0)).write(fs);
        fs << "}";
    }
    cv::FileStorage fs(path, cv::FileStorage::READ);
    PoseRT back;
    back.read(fs["first"]);
    EXPECT_EQ(maxDiff(back.rvec, vec3(0, 0, 1)), 0.0);
    cv::FileStorage closed;
    back.write(closed);  // ignored
}

TEST_F(PoseRTStorage, ReadsAProjectiveMatrixOrConvertsStoredVectors) {
    const PoseRT p = pose(vec3(0, 0.4, 0), vec3(1, 2, 3));
    {
        cv::FileStorage fs(tmp.file("projective.yml"), cv::FileStorage::WRITE);
        fs << "pose" << p.getProjectiveMatrix(CV_64F);
        cv::FileStorage rows(tmp.file("rows.yml"), cv::FileStorage::WRITE);
        rows << "rvec" << cv::Mat(cv::Matx13f(0, 0.4f, 0)) << "tvec" << cv::Mat(cv::Matx13f(1, 2, 3));
    }
    PoseRT back;
    // The same object is read twice, so the second file must replace what the first one set.
    back.read(tmp.file("projective.yml"));
    EXPECT_LT(maxDiff(back.rvec, p.rvec), 1e-12);
    back.read(tmp.file("rows.yml"));
    EXPECT_EQ(back.rvec.size(), cv::Size(1, 3));
    EXPECT_EQ(back.rvec.type(), CV_64FC1);
    // 0.4f differs from 0.4 by about 6e-9, hence a looser bound than for the double matrix.
    EXPECT_LT(maxDiff(back.rvec, p.rvec), 1e-7);
}

TEST_F(PoseRTStorage, Failures) {
    {
        cv::FileStorage fs(tmp.file("rvec_only.yml"), cv::FileStorage::WRITE);
        fs << "rvec" << vec3(1, 2, 3);
        cv::FileStorage wrong(tmp.file("wrong.yml"), cv::FileStorage::WRITE);
        wrong << "rvec" << cv::Mat::zeros(2, 2, CV_64F) << "tvec" << vec3(1, 2, 3);
    }
    PoseRT p = pose(vec3(0, 0, 0), vec3(4, 5, 6));
    EXPECT_CHECK_FAILURE(p.read(tmp.file("rvec_only.yml")), "Check failed: !rvec.empty() && !tvec.empty() ");
    // A failed read is not rolled back: rvec already holds the file's values and tvec is empty, so
    // the former pose is gone.
    EXPECT_EQ(maxDiff(p.rvec, vec3(1, 2, 3)), 0.0);
    EXPECT_TRUE(p.tvec.empty());
    EXPECT_CHECK_FAILURE(p.read(tmp.file("wrong.yml")), "rvec must hold 3 values");

    const std::string missing = tmp.file("missing.yml");
    EXPECT_CHECK_FAILURE(p.read(missing), "Check failed: fs.isOpened() cannot open the file " + missing);
    // The parent folders do not exist and write does not create them, so opening the file fails
    // and the message carries the path.
    const std::string unwritable = tmp.file("no/such/folder/pose.yml");
    EXPECT_CHECK_FAILURE(PoseRT().write(unwritable), "Check failed: fs.isOpened() " + unwritable);
}

TEST(PoseRT, TextForm) {
    std::ostringstream text;
    text << PoseRT();
    // The rotation vector comes first, then a space and the translation, both in OpenCV's default
    // matrix format.
    EXPECT_EQ(text.str(), "[0;\n 0;\n 0] [0;\n 0;\n 0]");
}

}  // namespace
