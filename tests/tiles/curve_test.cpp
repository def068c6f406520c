/*
 * Checks the curves that join a point P on one side of a tile to a point Q on another around their
 * common corner K. connect_curve takes one of three forms: a quarter ellipse when neither end lies
 * on K, a B-spline when one does, and a single point when both do. In the first two forms the
 * curve must start at P and finish at Q, whichever way it is built inside.
 */
#include "tiles/curve.h"

#include "built_in_tiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {

const cv::Point2f centre(57.5f, 57.5f);

TEST(Curve, QuarterEllipseRunsFromPToQ)
{
    struct Case {
        std::string caption;
        cv::Point2f P, Q, K;
        // The ellipse is centred on K. In the first case rx = 35.75 - 20 = 15.75 and ry = 53.75 -
        // 20 = 33.75; in the second the curve lies left of K, so rx = 61.25 - 95 = -33.75.
        float rx, ry; // signed semi-axes
    };
    const std::vector<Case> cases = {
        {"top-left corner, P above K (list reversed)", {20, 53.75f}, {35.75f, 20}, {20, 20},
         15.75f, 33.75f},
        {"top-right corner, P beside K (kept)", {61.25f, 20}, {95, 35.75f}, {95, 20}, -33.75f,
         15.75f},
    };
    for (const Case& c : cases) {
        const Curve curve = connect_curve(c.P, c.Q, c.K, centre);
        ASSERT_EQ(51u, curve.size()) << " in case " << c.caption;
        expect_point(c.P, curve.front(), c.caption);
        expect_point(c.Q, curve.back(), c.caption);
        for (const cv::Point2f& p : curve) {
            // Dividing by signed axes makes u and v negative on the wrong side of K, which the
            // squared sum alone would not show.
            const double u = (p.x - c.K.x) / c.rx;
            const double v = (p.y - c.K.y) / c.ry;
            EXPECT_NEAR(1.0, u * u + v * v, 1e-5) << " in case " << c.caption;
            // Signed axes keep the curve in the tile's quadrant of K.
            EXPECT_GE(u, -1e-6) << " in case " << c.caption;
            EXPECT_GE(v, -1e-6) << " in case " << c.caption;
        }
    }
}

TEST(Curve, BothEndsOnTheCornerGiveTheCorner)
{
    const Curve curve = connect_curve({20, 20}, {20, 20}, {20, 20}, centre);
    ASSERT_EQ(1u, curve.size());
    EXPECT_EQ(cv::Point2f(20, 20), curve[0]);
}

TEST(Curve, OneEndOnTheCornerGivesABSpline)
{
    struct Case {
        std::string caption;
        cv::Point2f P, Q, K, R;
        std::vector<cv::Point2f> controls; // expected control polygon
    };
    // m lies on the chord 0.45 of the way from the corner end; the offset
    // L = |m - X| moves away from X towards R.
    const std::vector<Case> cases = {
        {"P on corner, horizontal chord", {20, 20}, {55, 20}, {20, 20}, centre,
         {{20, 20}, {35.75f, 20}, {35.75f, 39.25f}, {55, 39.25f}, {55, 20}}},
        {"Q on corner, horizontal chord", {55, 20}, {20, 20}, {20, 20}, centre,
         {{55, 20}, {55, 39.25f}, {35.75f, 39.25f}, {35.75f, 20}, {20, 20}}},
        {"P on corner, vertical chord", {20, 20}, {20, 60}, {20, 20}, centre,
         {{20, 20}, {20, 38}, {42, 38}, {42, 60}, {20, 60}}},
        {"reference above the chord keeps the upward offset", {20, 20}, {55, 20}, {20, 20},
         {57.5f, -50},
         {{20, 20}, {35.75f, 20}, {35.75f, 0.75f}, {55, 0.75f}, {55, 20}}},
    };
    for (const Case& c : cases) {
        // In the first case the chord is 35 long, so m is at x = 20 + 0.45 * 35 = 35.75 and L = 55
        // - 35.75 = 19.25. The two offset controls therefore lie at y = 20 + 19.25 = 39.25, or at
        // 0.75 when the reference point is above the chord.
        const std::vector<cv::Point2f> controls = spline_control_points(c.P, c.Q, c.K, c.R);
        ASSERT_EQ(5u, controls.size()) << " in case " << c.caption;
        for (int i = 0; i < 5; ++i)
            expect_point(c.controls[i], controls[i], c.caption + ", control " + std::to_string(i));

        const Curve curve = connect_curve(c.P, c.Q, c.K, c.R);
        ASSERT_EQ(101u, curve.size()) << " in case " << c.caption;
        expect_point(c.P, curve.front(), c.caption);
        expect_point(c.Q, curve.back(), c.caption, 1e-3f);
        // At the inner knot the clamped basis is (0, 1/4, 1/2, 1/4, 0).
        const cv::Point2f middle = 0.25f * c.controls[1] + 0.5f * c.controls[2] +
                                   0.25f * c.controls[3];
        // For the first case the weights give x = 8.9375 + 17.875 + 13.75 = 40.5625 and y = 5 +
        // 19.625 + 9.8125 = 34.4375.
        expect_point(middle, curve[50], c.caption + ", t = 0.5", 1e-3f);
        // The curve stays inside the box of its control polygon.
        float x0 = c.controls[0].x, x1 = x0, y0 = c.controls[0].y, y1 = y0;
        for (const cv::Point2f& q : c.controls) {
            x0 = std::min(x0, q.x), x1 = std::max(x1, q.x);
            y0 = std::min(y0, q.y), y1 = std::max(y1, q.y);
        }
        for (const cv::Point2f& p : curve) {
            EXPECT_TRUE(p.x >= x0 - 1e-3f && p.x <= x1 + 1e-3f && p.y >= y0 - 1e-3f &&
                        p.y <= y1 + 1e-3f)
                << p << " in case " << c.caption;
        }
    }
}

} // namespace
