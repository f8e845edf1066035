// Rigid transform held as a Rodrigues rotation vector and a translation.
#pragma once

#include <opencv2/core.hpp>

#include <ostream>
#include <string>
#include <vector>

// Maps X to R X + t, R being the rotation matrix of `rvec` (OpenCV's Rodrigues) and t `tvec`.
// Poses compose right to left: `a * b` applies b first. Both members are 3x1 CV_64F after
// every constructor and setter. Copies are deep; getRvec()/getTvec() share storage.
// Contract violations raise cv::Exception (-215) or fail a check (korvilan::CheckFailure);
// a member already replaced stays replaced.
class PoseRT {
public:
    static constexpr int dim = 3;

    cv::Mat rvec;  // 3x1 CV_64F rotation vector: unit axis times angle in radians
    cv::Mat tvec;  // 3x1 CV_64F translation

    // The identity: both vectors freshly allocated zeros.
    PoseRT();
    // From a non-empty 4x4 projective matrix (CV_64F or CV_32F), see setProjectiveMatrix.
    explicit PoseRT(const cv::Mat& projectiveMatrix);
    // `rotation` is a 3x3 proper rotation matrix or a 3x1 rotation vector, `translation`
    // 3x1; both of any single-channel depth (converted to CV_64F first).
    PoseRT(const cv::Mat& rotation, const cv::Mat& translation);
    PoseRT(const PoseRT& other);
    PoseRT& operator=(const PoseRT& other);
    ~PoseRT();

    // Headers sharing the pose's storage: writing through them changes the pose.
    cv::Mat getRvec() const;
    cv::Mat getTvec() const;
    // The 3x3 rotation matrix, converted to `type` (e.g. CV_32F) when that differs.
    cv::Mat getRotationMatrix(int type = CV_64F) const;
    // The 4x4 projective matrix, built in double and converted to `type` when that differs.
    cv::Mat getProjectiveMatrix(int type = CV_64F) const;
    // A new 4x1 CV_64F unit quaternion (x, y, z, w), scalar last.
    cv::Mat getQuaternion() const;

    // 3x1 CV_64F (cloned) or CV_32F (converted into the member's storage).
    void setRvec(const cv::Mat& _rvec);
    void setTvec(const cv::Mat& _tvec);
    void setRvec(double x, double y, double z);
    void setTvec(double x, double y, double z);
    // A 3x3 CV_64F proper rotation matrix; tvec is unchanged.
    void setRotation(const cv::Mat& rotation);
    // A non-empty 4x4 CV_64F or CV_32F matrix with a proper rotation block.
    void setProjectiveMatrix(const cv::Mat& rt);
    // The rotation of quaternion (x, y, z, w), scalar last; tvec is unchanged. A quaternion
    // that is not of unit length is normalised first; a zero or non-finite one fails a check.
    void setQuaternion(double x, double y, double z, double w);

    // This pose applied after `other`: rotation R_a R_b, translation R_a t_b + t_a.
    PoseRT operator*(const PoseRT& other) const;
    // The inverse transform (SVD-based inversion of the projective matrix).
    PoseRT inv() const;
    // The pose of projective matrix m P m^-1 (m 4x4 CV_64F): this motion in the frame m maps into.
    PoseRT obj2cam(const cv::Mat& m) const;
    PoseRT obj2cam(const PoseRT& other) const;
    // A copy with the second components of rvec and tvec negated.
    PoseRT invertYDirection() const;
    // Both vector norms strictly below eps.
    bool isIdentityPose(double eps) const;

    // Angle of the relative rotation (radians) and length of the relative translation of
    // D = P1 P2^-1; a non-empty 4x4 CV_64F `basis` re-expresses D as basis^-1 D basis first.
    static void computeDistance(const PoseRT& pose1, const PoseRT& pose2, double& rotationDistance,
                                double& translationDistance, const cv::Mat& basis = cv::Mat());
    // The same norms for pose1.inv() * pose2, the relative pose in the object frame.
    static void computeObjectDistance(const PoseRT& pose1, const PoseRT& pose2, double& rotationDistance,
                                      double& translationDistance);
    // Rotation by exactly `rotationAngle` about a random axis and translation of exactly
    // `translationLength` in a random direction, drawn from the C library's rand(). Not
    // thread-safe, never seeds the generator.
    static PoseRT generateRandomPose(double rotationAngle, double translationLength);
    // Mean translation and the rotation nearest to the mean rotation matrix (SVD). The
    // identity for an empty list. `meanPose` may be one of `poses`.
    static void computeMeanPose(const std::vector<PoseRT>& poses, PoseRT& meanPose);

    // OpenCV file storage (YAML or XML by extension): entries "rvec" and "tvec".
    // write(fs) writes into the current map of an open storage and ignores a closed one.
    void write(const std::string& filename) const;
    void write(cv::FileStorage& fs) const;
    // Reads "pose" (a 4x4 projective matrix) when present, else "rvec" and "tvec"; both must
    // end non-empty and hold three values each (stored as any single-channel depth).
    void read(const std::string& filename);
    void read(const cv::FileNode& node);
};

// rvec, one space, tvec in OpenCV's default matrix format; no line end.
std::ostream& operator<<(std::ostream& os, const PoseRT& pose);
