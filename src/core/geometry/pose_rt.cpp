// Mean rotation: the projected arithmetic mean, Moakher. Means and averaging in the group of
// rotations. SIAM J. Matrix Anal. Appl. 24(1), 2002; proper-rotation fix as in Kabsch, 1976.
#include "core/geometry/pose_rt.h"

#include "core/stored_matrix.h"
#include "foundation/check.h"
#include "foundation/cv_assert.h"
#include "foundation/projective_matrix.h"
#include "foundation/regular_files.h"

#include <opencv2/calib3d.hpp>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

// Stored vectors may be rows or columns of any depth; members are 3x1 CV_64F.
cv::Mat toVector3d(const cv::Mat& stored, const char* name) {
    // Counting elements rather than testing the shape lets a 1x3 row and a 3x1 column through
    // alike.
    CHECK(stored.total() == 3 && stored.channels() == 1) << name << " must hold 3 values, got " << stored.rows
                                                          << "x" << stored.cols << "x" << stored.channels();
    cv::Mat result;
    // reshape only rewrites the header, turning 1x3 into 3x1; convertTo then fills a separate
    // buffer, so the result shares nothing with `stored`.
    stored.reshape(1, 3).convertTo(result, CV_64F);
    return result;
}

// A direction from two uniform draws: phi over [0, 2 pi], theta over [0, pi].
cv::Mat randomDirection() {
    const double phi = std::rand() / 2147483647.0 * 2.0 * CV_PI;
    const double theta = std::rand() / 2147483647.0 * CV_PI;
    // The squares of the components sum to 1, so a caller that scales the vector sets its length
    // exactly.
    return (cv::Mat_<double>(3, 1) << std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
            std::cos(theta));
}

}  // namespace

PoseRT::PoseRT() : rvec(cv::Mat::zeros(dim, 1, CV_64F)), tvec(cv::Mat::zeros(dim, 1, CV_64F)) {}

PoseRT::PoseRT(const cv::Mat& projectiveMatrix) : PoseRT() { setProjectiveMatrix(projectiveMatrix); }

PoseRT::PoseRT(const cv::Mat& _rotation, const cv::Mat& _translation) {
    cv::Mat rotation, translation;
    _rotation.convertTo(rotation, CV_64F);
    _translation.convertTo(translation, CV_64F);
    // convertTo changes the depth but keeps the channel count, so this line is what turns away
    // multi-channel input.
    CV_Assert(rotation.type() == CV_64FC1);
    CV_Assert(translation.type() == CV_64FC1);
    CV_Assert(translation.rows == dim && translation.cols == 1);
    tvec = translation.clone();
    if (rotation.rows == 3 && rotation.cols == 3) {
        CV_Assert(isRotationMatrixOrthogonal(rotation));
        // Orthogonality alone also admits reflections such as diag(1, 1, -1), which no rotation
        // vector can express.
        CV_Assert(cv::determinant(rotation) > 0);
        cv::Rodrigues(rotation, rvec);
    } else if (rotation.rows == dim && rotation.cols == 1) {
        // A vector is kept as given, even with an angle above pi, whereas a matrix comes back from
        // Rodrigues with an angle in 0..pi.
        rvec = rotation.clone();
    } else {
        CV_Assert(false);
    }
}

// Copying a cv::Mat shares its buffer; without clone, an in-place edit of the copy, as in
// invertYDirection, would change the source too.
PoseRT::PoseRT(const PoseRT& other) : rvec(other.rvec.clone()), tvec(other.tvec.clone()) {}

PoseRT& PoseRT::operator=(const PoseRT& other) {
    if (this != &other) {
        // The members move to new buffers, so headers taken earlier from getRvec or getTvec keep
        // the old values.
        rvec = other.rvec.clone();
        tvec = other.tvec.clone();
    }
    return *this;
}

PoseRT::~PoseRT() = default;

cv::Mat PoseRT::getRvec() const { return rvec; }

cv::Mat PoseRT::getTvec() const { return tvec; }

cv::Mat PoseRT::getRotationMatrix(int type) const {
    cv::Mat rotation;
    cv::Rodrigues(rvec, rotation);
    if (rotation.type() != type) rotation.convertTo(rotation, type);
    return rotation;
}

cv::Mat PoseRT::getProjectiveMatrix(int type) const {
    cv::Mat projective;
    createProjectiveMatrix(rvec, tvec, projective);
    if (projective.type() != type) projective.convertTo(projective, type);
    return projective;
}

cv::Mat PoseRT::getQuaternion() const {
    const double theta = cv::norm(rvec);
    cv::Mat q = (cv::Mat_<double>(4, 1) << 0.0, 0.0, 0.0, 1.0);
    if (theta < 1e-7) return q;
    const double s = std::sin(theta / 2.0);
    // The vector part is the unit axis rvec / theta times sin(theta / 2), which the early return
    // keeps from dividing by zero. For rvec (0, 0, pi), s is 1 and the result is (0, 0, 1, 0).
    for (int i = 0; i < 3; ++i) q.at<double>(i) = rvec.at<double>(i) * s / theta;
    q.at<double>(3) = std::cos(theta / 2.0);
    return q;
}

void PoseRT::setRvec(const cv::Mat& _rvec) {
    CV_Assert(_rvec.rows == dim && _rvec.cols == 1);
    CV_Assert(_rvec.type() == CV_64FC1 || _rvec.type() == CV_32FC1);
    if (_rvec.type() == CV_64FC1) {
        rvec = _rvec.clone();
    } else {
        _rvec.convertTo(rvec, CV_64F);
    }
    CV_Assert(rvec.type() == CV_64FC1);
}

void PoseRT::setTvec(const cv::Mat& _tvec) {
    CV_Assert(_tvec.rows == dim && _tvec.cols == 1);
    CV_Assert(_tvec.type() == CV_64FC1 || _tvec.type() == CV_32FC1);
    if (_tvec.type() == CV_64FC1) {
        tvec = _tvec.clone();
    } else {
        _tvec.convertTo(tvec, CV_64F);
    }
    CV_Assert(tvec.type() == CV_64FC1);
}

void PoseRT::setRvec(double x, double y, double z) { rvec = (cv::Mat_<double>(3, 1) << x, y, z); }

void PoseRT::setTvec(double x, double y, double z) { tvec = (cv::Mat_<double>(3, 1) << x, y, z); }

void PoseRT::setRotation(const cv::Mat& rotation) {
    CV_Assert(rotation.rows == 3 && rotation.cols == 3);
    CV_Assert(rotation.type() == CV_64FC1);
    CV_Assert(isRotationMatrixOrthogonal(rotation));
    CV_Assert(cv::determinant(rotation) > 0);
    // Reached only after all checks have passed, so a rejected matrix leaves the pose as it was.
    cv::Rodrigues(rotation, rvec);
}

void PoseRT::setProjectiveMatrix(const cv::Mat& rt) {
    CV_Assert(!rt.empty());
    getRvecTvec(rt, rvec, tvec);
}

void PoseRT::setQuaternion(double x, double y, double z, double w) {
    // Quaternions read from files are often slightly off unit length, and acos of a w
    // beyond 1 would silently give the zero rotation.
    const double length = std::sqrt(x * x + y * y + z * z + w * w);
    CHECK(std::isfinite(length) && length > 0.0)
        << "quaternion (" << x << ", " << y << ", " << z << ", " << w << ") has no rotation";
    if (length != 1.0) {
        x /= length;
        y /= length;
        z /= length;
        w /= length;
    }
    // Rounding in the division can still leave w a hair outside -1..1, where acos gives NaN, hence
    // the clamp.
    const double half = std::acos(std::min(1.0, std::max(-1.0, w)));
    const double angle = 2.0 * half;
    rvec = (cv::Mat_<double>(3, 1) << x, y, z);
    const double s = std::sin(angle / 2.0);
    // (x, y, z) has length s, so angle / s stretches it to the rotation angle. For (0, 0, 0.7071,
    // 0.7071) the angle is 1.5708, the factor 2.2214 and z becomes 1.5708. When s vanishes the
    // angle is near 0 or 2 pi, both the identity.
    rvec *= std::fabs(s) > 1e-7 ? angle / s : 0.0;
}

PoseRT PoseRT::operator*(const PoseRT& other) const {
    PoseRT result;
    // composeRT applies its first pair first, so `other` must lead. With this a quarter turn about
    // z and `other` a shift by (1, 0, 0), the translation is (0, 1, 0); swapped, it would stay (1,
    // 0, 0).
    cv::composeRT(other.rvec, other.tvec, rvec, tvec, result.rvec, result.tvec);
    return result;
}

PoseRT PoseRT::inv() const { return PoseRT(getProjectiveMatrix(CV_64F).inv(cv::DECOMP_SVD)); }

PoseRT PoseRT::obj2cam(const cv::Mat& m) const {
    // Read from the right: into the pose's own frame, through the motion, and back. With m a shift
    // by (1, 0, 0) and a pure quarter turn about z, the translation becomes (1, -1, 0).
    const cv::Mat projective = m * getProjectiveMatrix(CV_64F) * m.inv(cv::DECOMP_SVD);
    return PoseRT(projective);
}

PoseRT PoseRT::obj2cam(const PoseRT& other) const { return obj2cam(other.getProjectiveMatrix(CV_64F)); }

PoseRT PoseRT::invertYDirection() const {
    PoseRT result(*this);
    result.rvec.at<double>(1) = -result.rvec.at<double>(1);
    result.tvec.at<double>(1) = -result.tvec.at<double>(1);
    return result;
}

// One eps bounds both radians and translation units; as the comparison is strict, an eps of 0
// rejects even the exact identity.
bool PoseRT::isIdentityPose(double eps) const { return cv::norm(rvec) < eps && cv::norm(tvec) < eps; }

void PoseRT::computeDistance(const PoseRT& pose1, const PoseRT& pose2, double& rotationDistance,
                             double& translationDistance, const cv::Mat& basis) {
    cv::Mat relative = pose1.getProjectiveMatrix(CV_64F) * pose2.getProjectiveMatrix(CV_64F).inv(cv::DECOMP_SVD);
    // A rigid basis leaves the rotation angle as it is and can change only the translation length.
    if (!basis.empty()) relative = basis.inv(cv::DECOMP_SVD) * relative * basis;
    cv::Mat r, t;
    getRvecTvec(relative, r, t);
    rotationDistance = cv::norm(r);
    translationDistance = cv::norm(t);
}

void PoseRT::computeObjectDistance(const PoseRT& pose1, const PoseRT& pose2, double& rotationDistance,
                                   double& translationDistance) {
    // The order matters for the translation. If both poses have translation (1, 0, 0) and only
    // pose1 adds a half turn about z, this yields 0 while computeDistance yields 2.
    const PoseRT relative = pose1.inv() * pose2;
    rotationDistance = cv::norm(relative.rvec);
    translationDistance = cv::norm(relative.tvec);
}

PoseRT PoseRT::generateRandomPose(double rotationAngle, double translationLength) {
    PoseRT pose;
    // The rotation axis is drawn before the translation direction, two rand() calls each, so
    // reordering these lines changes the poses a given seed produces.
    pose.rvec = randomDirection() * rotationAngle;
    pose.tvec = randomDirection() * translationLength;
    return pose;
}

void PoseRT::computeMeanPose(const std::vector<PoseRT>& poses, PoseRT& meanPose) {
    if (poses.empty()) {
        meanPose = PoseRT();
        return;
    }
    const double n = static_cast<double>(poses.size());
    cv::Mat translationSum = cv::Mat::zeros(3, 1, CV_64F);
    for (const PoseRT& pose : poses) translationSum += pose.tvec;
    const cv::Mat meanTranslation = translationSum / n;

    cv::Mat rotationSum = cv::Mat::zeros(3, 3, CV_64F);
    // Matrices are averaged because rotation vectors jump at pi: turns of 179 and -179 degrees
    // about z would average to no turn as vectors, but give 180 degrees here.
    for (const PoseRT& pose : poses) rotationSum += pose.getRotationMatrix(CV_64F);
    const cv::Mat meanRotation = rotationSum / n;

    cv::Mat w, u, vt;
    cv::SVD::compute(meanRotation, w, u, vt, cv::SVD::FULL_UV);
    // Leaving out the singular values restores orthogonality. Turns of 0 and 90 degrees about z
    // average to a matrix that shrinks the xy plane by 0.7071; the product is the 45 degree turn.
    cv::Mat rotation = u * vt;
    // U V^T may be a reflection when the rotations are spread widely; the nearest proper
    // rotation flips the direction of the smallest singular value (Kabsch).
    if (cv::determinant(rotation) < 0) {
        // OpenCV sorts singular values in descending order, so the last column belongs to the
        // smallest. col() is a view, so the scaling below changes `u` itself.
        cv::Mat lastColumn = u.col(2);
        lastColumn *= -1.0;
        rotation = u * vt;
    }
    PoseRT result;
    result.tvec = meanTranslation;
    result.setRotation(rotation);
    // Assigned only once every input has been read and setRotation has passed, so `meanPose` may
    // alias an element and stays untouched on failure.
    meanPose = result;
}

void PoseRT::write(const std::string& filename) const {
    cv::FileStorage fs(filename, cv::FileStorage::WRITE);
    CHECK(fs.isOpened()) << filename;
    write(fs);
    fs.release();
}

void PoseRT::write(cv::FileStorage& fs) const {
    if (!fs.isOpened()) return;
    fs << "rvec" << rvec << "tvec" << tvec;
}

void PoseRT::read(const std::string& filename) {
    const cv::FileStorage fs = openStorageForReading(filename);
    CHECK(fs.isOpened()) << "cannot open the file " << filename;
    // The node refers to data held by `fs`, which therefore has to stay alive until the read
    // returns.
    read(fs.root());
}

void PoseRT::read(const cv::FileNode& node) {
    if (node.isMap() && !node["pose"].empty()) {
        cv::Mat projective;
        readStoredMatrix(node["pose"], projective);
        setProjectiveMatrix(projective);
    } else if (node.isMap()) {
        readStoredMatrix(node["rvec"], rvec);
        readStoredMatrix(node["tvec"], tvec);
    } else {
        // Clearing the members makes the check below fail for a node that is not a map, instead of
        // silently keeping the previous pose.
        rvec.release();
        tvec.release();
    }
    CHECK(!rvec.empty() && !tvec.empty());
    rvec = toVector3d(rvec, "rvec");
    tvec = toVector3d(tvec, "tvec");
}

std::ostream& operator<<(std::ostream& os, const PoseRT& pose) { return os << pose.rvec << " " << pose.tvec; }
