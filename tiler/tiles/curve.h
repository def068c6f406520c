// Connecting curves between two segment ends around a tile corner.
#pragma once

#include <opencv2/core.hpp>

#include <vector>

using Curve = std::vector<cv::Point2f>;

// Curve from P to Q around corner K, bulging towards the reference point R:
// a 51-point quarter ellipse when neither end lies on K, a 101-point clamped
// cubic B-spline when exactly one does, and the single point K when both do.
Curve connect_curve(cv::Point2f P, cv::Point2f Q, cv::Point2f K, cv::Point2f R);

// Control polygon of the B-spline case (exactly one of P, Q on K): five
// points from P to Q, the second (or fourth) on the chord 45 % of the way
// from the corner end, the others offset towards R.
std::vector<cv::Point2f> spline_control_points(cv::Point2f P, cv::Point2f Q, cv::Point2f K,
                                               cv::Point2f R);
