// 4x4 projective matrices of rigid motions and the orthogonality test of rotations.
//
// A projective matrix is 4x4 CV_64FC1: the rotation in the upper-left 3x3 block, the
// translation in rows 0-2 of column 3 and (0, 0, 0, 1) as the last row; it maps X to R X + t.
// Rotation matrices are 3x3 CV_64FC1, rotation vectors (Rodrigues, radians) and translations
// 3x1 CV_64FC1. Violated preconditions raise cv::Exception (code -215); outputs already
// written stay written.
#pragma once

#include <opencv2/core.hpp>

// Builds the projective matrix of (R, t). R is a 3x3 rotation matrix or, in any other shape,
// a rotation vector; t holds three values. Both must be CV_64FC1. An output that already is
// 4x4 CV_64F keeps its storage.
void createProjectiveMatrix(const cv::Mat& R, const cv::Mat& t, cv::Mat& projectiveMatrix);

// Splits a 4x4 projective matrix (CV_64FC1, or CV_32FC1 converted first) into a 3x1 rotation
// vector and a 3x1 translation, both CV_64FC1. The rotation block must pass
// isRotationMatrixOrthogonal and be a proper rotation (determinant > 0): Rodrigues of a
// reflection would give a wrong vector. The last row is not examined.
void getRvecTvec(const cv::Mat& projectiveMatrix, cv::Mat& rvec, cv::Mat& tvec);

// True when the L2 norm of R^T R - I is below 0.001f. R must be 3x3 CV_64FC1. Reflections
// (determinant -1) pass: this tests orthogonality only.
bool isRotationMatrixOrthogonal(const cv::Mat& rotationMatrix);

// result = M N M^-1 with N the projective matrix of (R, t) and M a 4x4 CV_64FC1 matrix
// (SVD-based inverse): the motion N re-expressed in the frame that M maps into.
void getTransformationMatrix(const cv::Mat& M, const cv::Mat& R, const cv::Mat& t, cv::Mat& result);

// The same with M the projective matrix of (R1, t1).
void getTransformationMatrix(const cv::Mat& R1, const cv::Mat& t1, const cv::Mat& R2, const cv::Mat& t2,
                             cv::Mat& result);

// Copies of the upper-left 3x3 block and of rows 0-2 of column 3, in the input's element
// type. Nothing is checked.
void getRotationTranslation(const cv::Mat& projectiveMatrix, cv::Mat& R, cv::Mat& t);
