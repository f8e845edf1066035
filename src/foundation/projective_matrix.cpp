#include "foundation/projective_matrix.h"

#include "foundation/check.h"
#include "foundation/cv_assert.h"

#include <opencv2/calib3d.hpp>

void createProjectiveMatrix(const cv::Mat& R, const cv::Mat& t, cv::Mat& projectiveMatrix) {
    CV_Assert(R.type() == CV_64FC1);
    CV_Assert(t.type() == CV_64FC1);
    CV_Assert(t.total() == 3);
    projectiveMatrix.create(4, 4, CV_64F);
    projectiveMatrix.row(3).setTo(0.0);
    projectiveMatrix.at<double>(3, 3) = 1.0;
    cv::Mat roi_R = projectiveMatrix(cv::Rect(0, 0, 3, 3));
    if (R.rows == 3 && R.cols == 3) {
        R.copyTo(roi_R);
    } else {
        cv::Rodrigues(R, roi_R);
    }
    CV_Assert(roi_R.rows == 3 && roi_R.cols == 3);
    // A 1x3 translation is accepted as the same three values.
    t.reshape(1, 3).copyTo(projectiveMatrix(cv::Rect(3, 0, 1, 3)));
}

void getRvecTvec(const cv::Mat& input, cv::Mat& rvec, cv::Mat& tvec) {
    cv::Mat projectiveMatrix = input;
    if (input.type() == CV_32FC1) input.convertTo(projectiveMatrix, CV_64F);
    CV_Assert(projectiveMatrix.rows == 4 && projectiveMatrix.cols == 4);
    const cv::Mat rotation = projectiveMatrix(cv::Rect(0, 0, 3, 3));
    CV_Assert(isRotationMatrixOrthogonal(rotation));
    CV_Assert(cv::determinant(rotation) > 0);
    cv::Rodrigues(rotation, rvec);
    projectiveMatrix(cv::Rect(3, 0, 1, 3)).copyTo(tvec);
    CV_Assert(rvec.rows == 3 && rvec.cols == 1);
    CV_Assert(tvec.rows == 3 && tvec.cols == 1);
    CV_Assert(rvec.type() == CV_64FC1 && tvec.type() == CV_64FC1);
}

bool isRotationMatrixOrthogonal(const cv::Mat& rotationMatrix) {
    const int dim = 3;
    CV_Assert(rotationMatrix.rows == dim);
    CV_Assert(rotationMatrix.cols == dim);
    CV_Assert(rotationMatrix.type() == CV_64FC1);
    const double threshold = 0.001f;
    const cv::Mat deviation = rotationMatrix.t() * rotationMatrix - cv::Mat::eye(dim, dim, CV_64F);
    return cv::norm(deviation, cv::NORM_L2) < threshold;
}

void getTransformationMatrix(const cv::Mat& M, const cv::Mat& R, const cv::Mat& t, cv::Mat& result) {
    cv::Mat N;
    createProjectiveMatrix(R, t, N);
    result = M * N * M.inv(cv::DECOMP_SVD);
}

void getTransformationMatrix(const cv::Mat& R1, const cv::Mat& t1, const cv::Mat& R2, const cv::Mat& t2,
                             cv::Mat& result) {
    cv::Mat M;
    createProjectiveMatrix(R1, t1, M);
    getTransformationMatrix(M, R2, t2, result);
}

void getRotationTranslation(const cv::Mat& projectiveMatrix, cv::Mat& R, cv::Mat& t) {
    R = projectiveMatrix(cv::Rect(0, 0, 3, 3)).clone();
    t = projectiveMatrix(cv::Rect(3, 0, 1, 3)).clone();
}
