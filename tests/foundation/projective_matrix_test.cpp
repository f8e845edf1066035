/*
 * Checks angle conversions and the building, splitting and combining of 4x4 rigid transforms held
 * in OpenCV matrices. Transforms are built from a rotation and a translation, passed through the
 * function under test and compared with known numbers, mostly by norm. Rejected inputs are
 * recognised by the text of the failed assertion, so rewording a condition in the tested code
 * breaks these tests even if its behaviour stays the same.
 */
#include "foundation/angles.h"
#include "foundation/projective_matrix.h"

#include "support/cv_assert.h"

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

namespace {

// The preprocessor's expansion of CV_64FC1 as it appears in assertion messages; it evaluates to 6
// + (0 << 3) = 6. It has to match the OpenCV headers character for character.
const char* const kDouble = "(((6) & ((1 << 3) - 1)) + (((1)-1) << 3))";

std::string isDouble(const std::string& expression) { return expression + " == " + kDouble; }

cv::Mat vec3(double x, double y, double z) { return (cv::Mat_<double>(3, 1) << x, y, z); }

cv::Mat rigid(double angle, double tx, double ty, double tz) {
    cv::Mat P;
    createProjectiveMatrix(vec3(0, 0, angle), vec3(tx, ty, tz), P);
    return P;
}

TEST(Angles, QuotedValuesAreExact) {
    EXPECT_EQ(rad2deg(static_cast<float>(CV_PI)), 180.0f);
    EXPECT_EQ(deg2rad(180.0f), static_cast<float>(CV_PI));
    // Both results follow (size - 1) / 2 / tan(fov / 2): 320 / tan 45° = 320 and 240 / tan 30° =
    // 415.692.
    EXPECT_EQ(fov2focal(90.0f, 641), 320.0f);
    EXPECT_EQ(fov2focal(60.0f, 481), 415.6921691894531f);
}

TEST(Angles, RadiansScaleInSinglePrecisionFirst) {
    // 0.1f * 180 rounds in float before the double division; the plain double formula differs.
    const float x = 0.1f;
    const float expected = static_cast<float>(static_cast<double>(x * 180.0f) / CV_PI);
    EXPECT_EQ(rad2deg(x), expected);
    EXPECT_NEAR(rad2deg(x), 5.729578f, 1e-5f);
}

TEST(ProjectiveMatrix, BuildsFromRotationVectorOrMatrix) {
    const cv::Mat expected = (cv::Mat_<double>(4, 4) << 0, -1, 0, 1, 1, 0, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1);
    cv::Mat fromVector, fromMatrix, R;
    createProjectiveMatrix(vec3(0, 0, CV_PI / 2), vec3(1, 2, 3), fromVector);
    cv::Rodrigues(vec3(0, 0, CV_PI / 2), R);
    createProjectiveMatrix(R, vec3(1, 2, 3), fromMatrix);
    // cos(CV_PI / 2) is about 6e-17 in double rather than 0, hence a tolerance instead of
    // equality.
    EXPECT_LT(cv::norm(fromVector, expected, cv::NORM_INF), 1e-15);
    EXPECT_LT(cv::norm(fromMatrix, expected, cv::NORM_INF), 1e-15);
    EXPECT_EQ(fromVector.type(), CV_64FC1);
}

TEST(ProjectiveMatrix, ReusesAnOutputOfTheRightShape) {
    // The fill of 7 would show up in any element left unwritten, the bottom row included.
    cv::Mat P(4, 4, CV_64F, cv::Scalar(7));
    const uchar* storage = P.data;
    createProjectiveMatrix(vec3(0, 0, 0), (cv::Mat_<double>(1, 3) << 4, 5, 6), P);  // a row translation too
    EXPECT_EQ(P.data, storage);
    const cv::Mat expected = (cv::Mat_<double>(4, 4) << 1, 0, 0, 4, 0, 1, 0, 5, 0, 0, 1, 6, 0, 0, 0, 1);
    EXPECT_EQ(cv::norm(P, expected, cv::NORM_INF), 0.0);
}

TEST(ProjectiveMatrix, RejectsSinglePrecisionInputs) {
    cv::Mat P;
    EXPECT_CV_ASSERT(createProjectiveMatrix(cv::Mat::zeros(3, 1, CV_32F), vec3(0, 0, 0), P), isDouble("R.type()"));
    EXPECT_CV_ASSERT(createProjectiveMatrix(vec3(0, 0, 0), cv::Mat::zeros(3, 1, CV_32F), P), isDouble("t.type()"));
}

TEST(ProjectiveMatrix, SplitsIntoDoubleVectors) {
    cv::Mat P = rigid(0.3, 1, 2, 3), P32, rvec, tvec;
    P.convertTo(P32, CV_32F);
    // The 1e-6 tolerance below is wide enough for the rounding that the float copy brings in.
    for (const cv::Mat& input : {P, P32}) {
        getRvecTvec(input, rvec, tvec);
        EXPECT_EQ(rvec.type(), CV_64FC1);
        EXPECT_EQ(tvec.type(), CV_64FC1);
        EXPECT_NEAR(cv::norm(rvec, vec3(0, 0, 0.3)), 0.0, 1e-6);
        EXPECT_NEAR(cv::norm(tvec, vec3(1, 2, 3)), 0.0, 1e-6);
    }
}

TEST(ProjectiveMatrix, SplitFailures) {
    cv::Mat rvec, tvec;
    cv::Mat scaled = rigid(0.3, 0, 0, 0);
    // The ROI shares storage with scaled, so this changes its rotation block in place. Each
    // diagonal entry of R^T R becomes 1.01^2 = 1.0201, far beyond the orthogonality tolerance.
    scaled(cv::Rect(0, 0, 3, 3)) *= 1.01;
    cv::Mat reflection = cv::Mat::eye(4, 4, CV_64F);
    reflection.at<double>(2, 2) = -1;
    struct Case {
        const char* name;
        cv::Mat input;
        std::string text;
    } cases[] = {
        {"bytes", cv::Mat::eye(4, 4, CV_8U), isDouble("rotationMatrix.type()")},
        {"3x4", cv::Mat::eye(3, 4, CV_64F), "projectiveMatrix.rows == 4 && projectiveMatrix.cols == 4"},
        {"scaled", scaled, "isRotationMatrixOrthogonal(rotation)"},
        // Rodrigues of a reflection gives a vector of some other rotation.
        {"reflection", reflection, "cv::determinant(rotation) > 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_CV_ASSERT(getRvecTvec(c.input, rvec, tvec), c.text);
    }
}

TEST(ProjectiveMatrix, OrthogonalityTest) {
    cv::Mat reflection = cv::Mat::eye(3, 3, CV_64F);
    reflection.at<double>(2, 2) = -1;
    // For a factor s the deviation is sqrt(3) * (s^2 - 1): 1.0001 gives 1.732 * 0.0002 = 0.00035.
    // A reflection passes because its R^T R is still I, which is why getRvecTvec has to test the
    // determinant as well.
    struct Case {
        const char* name;
        cv::Mat R;
        bool orthogonal;
    } cases[] = {
        {"identity", cv::Mat::eye(3, 3, CV_64F), true},
        {"x1.0001", cv::Mat::eye(3, 3, CV_64F) * 1.0001, true},  // norm 0.00035
        {"x1.001", cv::Mat::eye(3, 3, CV_64F) * 1.001, false},   // norm 0.0035
        {"reflection", reflection, true},
    };
    for (const Case& c : cases) EXPECT_EQ(isRotationMatrixOrthogonal(c.R), c.orthogonal) << c.name;

    EXPECT_CV_ASSERT(isRotationMatrixOrthogonal(cv::Mat::eye(2, 3, CV_64F)), "rotationMatrix.rows == dim");
    EXPECT_CV_ASSERT(isRotationMatrixOrthogonal(cv::Mat::eye(3, 2, CV_64F)), "rotationMatrix.cols == dim");
    EXPECT_CV_ASSERT(isRotationMatrixOrthogonal(cv::Mat::eye(3, 3, CV_32F)), isDouble("rotationMatrix.type()"));
}

TEST(ProjectiveMatrix, ThresholdIsTheFloatOfOneThousandth) {
    // Deviation exactly between 0.001 and 0.001f: a diagonal entry of 1 + e gives ||R^T R - I|| = 2e + e^2.
    const double target = (0.001 + static_cast<double>(0.001f)) / 2;
    // Solves (1 + e)^2 = 1 + target. The float 0.001f lies about 4.7e-11 above 0.001, so target
    // exceeds 0.001 by some 2.4e-11 and a double threshold would reject this matrix.
    const double e = std::sqrt(1 + target) - 1;
    cv::Mat R = cv::Mat::eye(3, 3, CV_64F);
    R.at<double>(0, 0) = 1 + e;
    EXPECT_TRUE(isRotationMatrixOrthogonal(R));
}

TEST(ProjectiveMatrix, ChangeOfBasis) {
    cv::Mat R, N;
    cv::Rodrigues(vec3(0.1, -0.2, 0.3), R);
    createProjectiveMatrix(R, vec3(1, 2, 3), N);

    cv::Mat result;
    // With M as identity the change of basis drops out and the result is N itself.
    getTransformationMatrix(cv::Mat::eye(4, 4, CV_64F), R, vec3(1, 2, 3), result);
    EXPECT_LT(cv::norm(result, N, cv::NORM_INF), 1e-12);

    // The motion in M's frame moves M X to M N X.
    const cv::Mat M = rigid(0.7, -1, 0.5, 2);
    cv::Mat viaM, viaParts;
    getTransformationMatrix(M, R, vec3(1, 2, 3), viaM);
    // Same M as above, given as rotation vector and translation rather than as a matrix.
    getTransformationMatrix(vec3(0, 0, 0.7), vec3(-1, 0.5, 2), R, vec3(1, 2, 3), viaParts);
    EXPECT_LT(cv::norm(viaM, viaParts, cv::NORM_INF), 1e-12);
    const cv::Mat X = (cv::Mat_<double>(4, 1) << 0.3, -0.4, 1.5, 1);
    // The result is M N M^-1, so multiplying by M on the right leaves M N.
    EXPECT_LT(cv::norm(cv::Mat(viaM * M * X), cv::Mat(M * N * X), cv::NORM_INF), 1e-12);
}

TEST(ProjectiveMatrix, RotationTranslationKeepTheElementType) {
    cv::Mat P32, R, t;
    rigid(0.3, 1, 2, 3).convertTo(P32, CV_32F);
    getRotationTranslation(P32, R, t);
    EXPECT_EQ(R.type(), CV_32FC1);
    EXPECT_EQ(R.size(), cv::Size(3, 3));
    // cv::Size takes the width first, so this is a 3x1 column.
    EXPECT_EQ(t.size(), cv::Size(1, 3));
    EXPECT_EQ(t.at<float>(2), 3.0f);
    P32.at<float>(0, 3) = 9;  // copies, not views
    EXPECT_EQ(t.at<float>(0), 1.0f);
}

}  // namespace
